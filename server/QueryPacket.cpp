/*
 * Turns query results into packets in two ways: through Qt's query into typed values, or from a
 * libpq result straight into JSON. Both first find the column of each field by name, then go
 * through the rows in the order of the fields, so the SELECT may list its columns in another
 * order. A missing column or an unreadable date ends the call with an internal error, and no
 * partial packet is returned.
 */
#include "server/QueryPacket.h"

#include "services/appserver/RpcError.h"
#include "services/common/DateText.h"

#include <QSqlRecord>

namespace {

[[noreturn]] void NotADate(const QString &text)
{
    // The text is cut to 40 characters to keep the message short.
    throw TRpcError(RpcCode::InternalError, QStringLiteral("The database gave \"%1\" for a date.").arg(text.left(40)));
}

[[noreturn]] void NoColumn(const QString &name)
{
    throw TRpcError(RpcCode::InternalError, QStringLiteral("The query has no column %1.").arg(name));
}

} // namespace

QDateTime DateTimeFromDatabase(const QVariant &value)
{
    // From the text: a large packet has many of them, and both databases give ISO text.
    const QString text = value.toString();
    const std::optional<QDateTime> when = ReadIsoDateTime(QStringView(text), u' ');
    if (!when)
        NotADate(text);
    return *when;
}

TDataPacket PacketOf(QSqlQuery &q, const QList<TPacketField> &fields)
{
    const QSqlRecord record = q.record();
    QList<int> columns;
    for (const TPacketField &field : fields) {
        // Looked up once, ahead of the rows: a missing column is reported even when the result is
        // empty, and no row pays for a search by name.
        columns << record.indexOf(field.name);
        if (columns.last() < 0)
            NoColumn(field.name);
    }
    TDataPacket packet;
    packet.fields = fields;
    // Starts after the query's current row, so a row the caller has already stepped onto is not in
    // the packet.
    while (q.next()) {
        TPacketRow &row = packet.rows.emplaceBack();
        row.reserve(fields.size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant value = q.value(columns[i]);
            // Tested before the conversions, which would make a NULL integer 0 and refuse a NULL
            // date.
            if (value.isNull())
                row.emplaceBack();
            else if (fields[i].type == TPacketFieldType::DateTime)
                row.append(DateTimeFromDatabase(value));
            else if (fields[i].type == TPacketFieldType::Integer)
                row.append(value.toLongLong());
            else
                row.append(value.toString());
        }
    }
    return packet;
}

QByteArray PacketJsonOf(const PGresult *result, const QList<TPacketField> &fields)
{
    QList<int> columns;
    for (const TPacketField &field : fields) {
        // PQfnumber folds an unquoted name to lower case, as PostgreSQL names the columns.
        columns << PQfnumber(result, field.name.toUtf8().constData());
        if (columns.last() < 0)
            NoColumn(field.name);
    }
    const int rows = PQntuples(result);
    TPacketJsonWriter out(fields, rows);
    for (int r = 0; r < rows; ++r) {
        out.NextRow();
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const int c = columns[i];
            // A view into the result's own memory, not a copy; it holds only while `result` is not
            // cleared.
            const QByteArrayView text(PQgetvalue(result, r, c), PQgetlength(result, r, c));
            // libpq gives an empty text for a NULL too, so only this call tells the two apart.
            if (PQgetisnull(result, r, c)) {
                out.Value(QVariant());
                continue;
            }
            switch (fields[i].type) {
            case TPacketFieldType::String:
            case TPacketFieldType::FixedChar: out.Utf8Text(text); break;
            case TPacketFieldType::DateTime:
                if (!out.DateTimeText(text, u' '))
                    NotADate(QString::fromUtf8(text));
                break;
            case TPacketFieldType::Integer: out.Value(text.toLongLong()); break;
            case TPacketFieldType::Float: out.Value(text.toDouble()); break;
            }
        }
    }
    return out.Take();
}
