#include "server/QueryPacket.h"

#include "server/RpcError.h"
#include "services/common/DateText.h"

#include <QSqlRecord>

QDateTime DateTimeFromDatabase(const QVariant &value)
{
    // From the text: a large packet has many of them, and both databases give ISO text.
    const QString text = value.toString();
    const std::optional<QDateTime> when = ReadIsoDateTime(QStringView(text), u' ');
    if (!when)
        throw TRpcError(RpcCode::InternalError, QStringLiteral("The database gave \"%1\" for a date.").arg(text.left(40)));
    return *when;
}

TDataPacket PacketOf(QSqlQuery &q, const QList<TPacketField> &fields)
{
    const QSqlRecord record = q.record();
    QList<int> columns;
    for (const TPacketField &field : fields) {
        columns << record.indexOf(field.name);
        if (columns.last() < 0)
            throw TRpcError(RpcCode::InternalError, QStringLiteral("The query has no column %1.").arg(field.name));
    }
    TDataPacket packet;
    packet.fields = fields;
    while (q.next()) {
        TPacketRow &row = packet.rows.emplaceBack();
        row.reserve(fields.size());
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const QVariant value = q.value(columns[i]);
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
