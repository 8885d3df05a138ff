#pragma once

#include "services/appserver/DataPacket.h"

#include <QJsonArray>
#include <QJsonValue>

#include <optional>

// The result wrapper of a server method: {"ok": true, "packet": <data packet>} or
// {"ok": false, "message": "<the server's text>"}. The client's result check unpacks it.
namespace ResultWrapper {

QJsonObject Success(const TDataPacket &packet);
// The server's form, Success(packet) with "args" (the arguments as it read them), as
// compact JSON text written straight.
QByteArray SuccessText(const TDataPacket &packet, const QJsonArray &args);
QJsonObject Failure(const QString &message);

struct TUnwrapped
{
    std::optional<TDataPacket> packet; // set on success
    QString message;                   // the server's text when it reports a failure
    QString malformed;                 // why, when the wrapper itself is not valid
};

TUnwrapped Unwrap(const QJsonValue &result);

} // namespace ResultWrapper
