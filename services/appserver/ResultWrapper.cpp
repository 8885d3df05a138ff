#include "services/appserver/ResultWrapper.h"

#include <QJsonDocument>

namespace ResultWrapper {

QJsonObject Success(const TDataPacket &packet)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("packet"), packet.ToJson()}};
}

QByteArray SuccessText(const TDataPacket &packet, const QJsonArray &args)
{
    // The keys in the order QJsonDocument writes them, so the text is the same as the
    // document form's.
    return "{\"args\":" + QJsonDocument(args).toJson(QJsonDocument::Compact) + ",\"ok\":true,\"packet\":"
           + packet.ToJsonBytes() + '}';
}

QJsonObject Failure(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
}

TUnwrapped Unwrap(const QJsonValue &result)
{
    TUnwrapped out;
    const QJsonObject wrapper = result.toObject();
    const QJsonValue ok = wrapper.value(QLatin1String("ok"));
    if (!result.isObject() || !ok.isBool()) {
        out.malformed = QStringLiteral("Resposta do servidor inválida: o resultado não traz o campo \"ok\".");
        return out;
    }
    if (!ok.toBool()) {
        const QJsonValue message = wrapper.value(QLatin1String("message"));
        if (!message.isString())
            out.malformed = QStringLiteral("Resposta do servidor inválida: a falha não traz \"message\".");
        else
            out.message = message.toString();
        return out;
    }
    const QJsonValue packet = wrapper.value(QLatin1String("packet"));
    if (!packet.isObject()) {
        out.malformed = QStringLiteral("Resposta do servidor inválida: o resultado não traz \"packet\".");
        return out;
    }
    QString error;
    out.packet = TDataPacket::FromJson(packet.toObject(), &error);
    if (!out.packet)
        out.malformed = QStringLiteral("Resposta do servidor inválida: ") + error;
    return out;
}

} // namespace ResultWrapper
