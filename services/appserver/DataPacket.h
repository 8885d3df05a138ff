#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class TJsonReader;

// The data packet: field definitions and rows, what a server method returns and a
// client dataset loads whole. Client and server share it, so it lives here, free of
// any widget.
enum class TPacketFieldType { String, FixedChar, DateTime, Integer, Float };

struct TPacketField
{
    QString name;
    TPacketFieldType type = TPacketFieldType::String;
    int size = 0; // characters, for String and FixedChar

    friend bool operator==(const TPacketField &, const TPacketField &) = default;
};

// A value is a QString (String, FixedChar), a QDateTime (DateTime), a qint64
// (Integer), a double (Float), or a null QVariant. Date-times are wall-clock values
// without a zone; decoded ones are held as Qt::UTC so that no zone rules are applied
// (building local-time values costs more than all the rest of a packet's decoding).
using TPacketRow = QList<QVariant>;

class TDataPacket
{
public:
    QList<TPacketField> fields;
    QList<TPacketRow> rows;

    int IndexOf(const QString &fieldName) const;

    // The JSON form: {"fields": [{"name", "type", "size"}...], "rows": [[...]...]};
    // types "string", "fixedchar", "datetime", "integer", "float"; date-times as ISO 8601
    // text without a zone ("2026-12-18T00:00:00"); nulls as null.
    QJsonObject ToJson() const;
    QByteArray ToJsonBytes() const;

    // Strict: a packet that breaks the form above gives no packet and says why.
    static std::optional<TDataPacket> FromJsonBytes(const QByteArray &bytes, QString *error);
    // The packet at the reader's cursor, which is at an object: read whole, also when it
    // breaks the form, so the reader goes on after it. A syntax error leaves the reader
    // failed (and no packet).
    static std::optional<TDataPacket> Read(TJsonReader &in, QString *error);

    friend bool operator==(const TDataPacket &, const TDataPacket &) = default;
};

QString PacketFieldTypeName(TPacketFieldType type);

// Writes the JSON form, the bytes ToJsonBytes gives, a value at a time: a packet made
// straight from a database's text needs no QVariant per cell nor rows held twice.
class TPacketJsonWriter
{
public:
    explicit TPacketJsonWriter(const QList<TPacketField> &fields, qsizetype expectedRows = 0);

    // Starts the next row; its values follow, one for each field in order.
    void NextRow();
    // A value of the next field's type, or a null QVariant.
    void Value(const QVariant &value);
    // A String or FixedChar value from its UTF-8 bytes.
    void Utf8Text(QByteArrayView text);
    // A DateTime value from its ISO text as ReadIsoDateTime takes it, `separator` before
    // the time; false (nothing written) when the text is no date-time.
    bool DateTimeText(QByteArrayView text, char16_t separator);
    // The packet, its rows closed; the writer is spent.
    QByteArray Take();

private:
    // The separator before the next field's value; that field's type.
    TPacketFieldType NextField();

    QList<TPacketField> m_fields;
    qsizetype m_rows = 0;
    qsizetype m_column = 0;
    QByteArray m_out;
};
