#pragma once

#include <QString>

namespace ServerObject {

// The server object every call names as its method's prefix.
inline const QString Name = QStringLiteral("QRV31500.rdmGerReqProd");

// A generation that found no map to take: the key of the client's message table, and
// the error text that carries it ("*?" marks a key).
inline const QString NoMapsKey = QStringLiteral("ProgrSemMapa");
inline const QString NoMapsMarker = QStringLiteral("*?") + NoMapsKey;

} // namespace ServerObject
