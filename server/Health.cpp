#include "server/Health.h"

#include "server/Metrics.h"

int SchemaVersion(QSqlDatabase db, TStatementCache &statements)
{
    QSqlQuery &q = statements.Exec(db, QStringLiteral("SELECT MAX(VERSAO) FROM SCHEMA_VERSAO"), {});
    if (!q.next())
        throw TDatabaseError(QStringLiteral("SCHEMA_VERSAO gave no row"));
    return q.value(0).toInt();
}

TDataPacket HealthPacket(std::optional<int> schemaVersion)
{
    const TMetrics &metrics = TMetrics::Instance();
    const qint64 workers = metrics.Workers(), busy = metrics.WorkersBusy();
    TDataPacket packet;
    packet.fields = {{QStringLiteral("BANCO"), TPacketFieldType::String, 20},
                     {QStringLiteral("VERSAOESQUEMA"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("OCUPADOS"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("LIVRES"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("FILA"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("CONEXOES"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("SEGUNDOSATIVO"), TPacketFieldType::Integer, 0}};
    packet.rows = {{schemaVersion ? QStringLiteral("ok") : QStringLiteral("indisponível"),
                    schemaVersion ? QVariant(qint64(*schemaVersion)) : QVariant(),
                    busy, std::max<qint64>(0, workers - busy), qint64(metrics.Queued()), qint64(metrics.Connections()),
                    qint64(metrics.UptimeSeconds())}};
    return packet;
}
