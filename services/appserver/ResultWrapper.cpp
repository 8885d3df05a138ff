/*
 * Writes and reads the envelope around a data packet. Success and Failure build it as a JSON
 * object, while the SuccessText overloads put the text together by hand: the one taking a packet
 * serializes it and hands the bytes to the other. Unwrap goes the other way in one pass over the
 * reader. It gathers the members as they come and decides only afterwards whether they make a
 * packet, a server's message or a malformed wrapper.
 */
#include "services/appserver/ResultWrapper.h"

#include "services/appserver/JsonReader.h"

#include <QJsonDocument>

namespace ResultWrapper {

QJsonObject Success(const TDataPacket &packet)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("packet"), packet.ToJson()}};
}

QByteArray SuccessText(const TDataPacket &packet, const QJsonArray &args)
{
    return SuccessText(packet.ToJsonBytes(), args);
}

// The packet's bytes are pasted in as they stand, so they must already be one whole JSON value.
QByteArray SuccessText(const QByteArray &packetJson, const QJsonArray &args)
{
    // The keys in the order QJsonDocument writes them, so the text is the same as the
    // document form's.
    return "{\"args\":" + QJsonDocument(args).toJson(QJsonDocument::Compact) + ",\"ok\":true,\"packet\":"
           + packetJson + '}';
}

QJsonObject Failure(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
}

TServerResult Unwrap(TJsonReader &in)
{
    TServerResult out;
    const QString noOk = QStringLiteral("Resposta do servidor inválida: o resultado não traz o campo \"ok\".");
    if (!in.BeginObject()) {
        in.Skip();
        out.malformed = noOk;
        return out;
    }
    // As read from the document: a member of another kind counts as missing, the last of
    // equal keys wins. The packet is decoded where it stands, before "ok" is known.
    std::optional<bool> ok;
    std::optional<QString> message;
    // Tells a packet that is missing from one that is there but could not be decoded, whose reason
    // is in packetWhy.
    bool packetObject = false;
    std::optional<TDataPacket> packet;
    QString packetWhy;
    QString key;
    while (in.NextMember(key)) {
        const TJsonReader::Kind kind = in.Peek();
        if (key == QLatin1StringView("ok") && kind == TJsonReader::Kind::Bool) {
            bool value = false;
            in.ReadBool(value);
            ok = value;
        } else if (key == QLatin1StringView("message") && kind == TJsonReader::Kind::String) {
            in.ReadString(message.emplace());
        } else if (key == QLatin1StringView("packet") && kind == TJsonReader::Kind::Object) {
            packetObject = true;
            packet = TDataPacket::Read(in, &packetWhy);
        } else if (key == QLatin1StringView("args") && kind == TJsonReader::Kind::Array) {
            QJsonValue args;
            in.ReadValue(args);
            out.args = args.toArray();
        } else {
            // A later member of the wrong kind undoes an earlier good one: {"ok":true,"ok":1} ends
            // with no "ok".
            if (key == QLatin1StringView("ok"))
                ok.reset();
            else if (key == QLatin1StringView("message"))
                message.reset();
            else if (key == QLatin1StringView("packet"))
                packetObject = false;
            else if (key == QLatin1StringView("args"))
                out.args = QJsonArray();
            in.Skip();
        }
    }
    // "ok" is judged before the packet, so a failure that has its message is reported even beside
    // a broken packet.
    if (!ok)
        out.malformed = noOk;
    else if (!*ok && !message)
        out.malformed = QStringLiteral("Resposta do servidor inválida: a falha não traz \"message\".");
    else if (!*ok)
        out.message = *message;
    else if (!packetObject)
        out.malformed = QStringLiteral("Resposta do servidor inválida: o resultado não traz \"packet\".");
    else if (!packet)
        out.malformed = QStringLiteral("Resposta do servidor inválida: ") + packetWhy;
    else
        out.packet = std::move(packet);
    return out;
}

} // namespace ResultWrapper
