// The strict JSON reader and the data packet decoder against QJsonDocument: whatever
// the reader takes, Qt takes too, with the same value; a packet decoded is written and
// decoded back to itself.
#include "services/appserver/DataPacket.h"
#include "services/appserver/JsonReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    TJsonReader in(text);
    QJsonValue value;
    if (in.ReadValue(value) && in.Finish()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            std::abort(); // the reader took what Qt refuses
        const QJsonValue expected = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        // Compared as Qt writes them: an integer the reader keeps as such equals Qt's double.
        if (QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)
            != QJsonDocument(QJsonArray{expected}).toJson(QJsonDocument::Compact))
            std::abort();
    }

    QString why;
    const std::optional<TDataPacket> packet = TDataPacket::FromJsonBytes(text, &why);
    if (packet) {
        QJsonParseError error;
        QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError)
            std::abort();
        const std::optional<TDataPacket> again = TDataPacket::FromJsonBytes(packet->ToJsonBytes(), &why);
        if (!again || *again != *packet)
            std::abort();
    } else if (why.isEmpty()) {
        std::abort(); // refused without saying why
    }
    return 0;
}
