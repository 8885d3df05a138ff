#pragma once

#include "services/appserver/DataPacket.h"

#include <QJsonArray>
#include <QJsonValue>

#include <optional>

class TJsonReader;

// A server method's result as the client reads it from the result wrapper.
struct TServerResult
{
    std::optional<TDataPacket> packet; // set on success
    QString message;                   // the server's text when it reports a failure
    QString malformed;                 // why, when the wrapper itself is not valid
    QJsonArray args;                   // "args": the arguments as the server read them
};

// The result wrapper of a server method: {"ok": true, "packet": <data packet>} or
// {"ok": false, "message": "<the server's text>"}. The client's result check unpacks it.
namespace ResultWrapper {

QJsonObject Success(const TDataPacket &packet);
// The server's form, Success(packet) with "args" (the arguments as it read them), as
// compact JSON text written straight.
QByteArray SuccessText(const TDataPacket &packet, const QJsonArray &args);
// The same around a packet already in its JSON form (TDataPacket::ToJsonBytes).
QByteArray SuccessText(const QByteArray &packetJson, const QJsonArray &args);
QJsonObject Failure(const QString &message);

// Reads the wrapper at the reader's cursor, its packet decoded straight from the bytes.
// The value is consumed whatever it holds; a syntax error leaves the reader failed.
TServerResult Unwrap(TJsonReader &in);

} // namespace ResultWrapper
