#pragma once

#include <QString>

namespace ServerObject {

// The server object every call names as its method's prefix.
inline const QString Name = QStringLiteral("QRV31500.rdmGerReqProd");

// An error text carries a key of the client's message table after this mark.
inline const QString KeyMarker = QStringLiteral("*?");

// A generation that found no map to take: its key, and the error text that carries it.
inline const QString NoMapsKey = QStringLiteral("ProgrSemMapa");
inline const QString NoMapsMarker = KeyMarker + NoMapsKey;

} // namespace ServerObject
