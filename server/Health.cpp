#include "server/Health.h"

#include "db/Database.h"
#include "server/Metrics.h"

#include <QSqlQuery>

namespace {

// libpq waits at least two seconds for a connection; a check's statement gets one.
constexpr int ConnectTimeoutSeconds = 2;
constexpr int StatementTimeoutMs = 1000;

const QString ConnectionName = QStringLiteral("health-probe");

int SchemaVersion(QSqlDatabase &db)
{
    QSqlQuery q = Exec(db, QStringLiteral("SELECT MAX(VERSAO) FROM SCHEMA_VERSAO"));
    if (!q.next())
        throw TDatabaseError(QStringLiteral("SCHEMA_VERSAO gave no row"));
    return q.value(0).toInt();
}

} // namespace

THealthProbe::THealthProbe(const TDatabaseUrl &url)
    : m_url(url)
{
    m_thread.reset(QThread::create([this] { Run(); }));
    m_thread->start();
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_checked; });
}

THealthProbe::~THealthProbe()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread->wait();
}

void THealthProbe::Run()
{
    bool open = false;
    auto close = [&] {
        {
            QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(ConnectionName);
        open = false;
    };
    // One attempt: the connection, opened when there is none, and the schema version.
    auto attempt = [&]() -> std::optional<int> {
        try {
            if (!open) {
                QSqlDatabase db = OpenDatabase(m_url, ConnectionName, StatementTimeoutMs, ConnectTimeoutSeconds);
                open = true;
                // Told apart from the connections that answer calls in pg_stat_activity.
                if (m_url.dialect == TDialect::PostgreSQL)
                    Exec(db, QStringLiteral("SET application_name = 'appserver-health'"));
            }
            QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
            return SchemaVersion(db);
        } catch (const TDatabaseError &) {
            // A PostgreSQL connection the server dropped is opened anew. A SQLite file is
            // kept open: opening its path again would make an empty database there.
            if (m_url.dialect == TDialect::PostgreSQL || !open)
                close();
            return std::nullopt;
        }
    };
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        // A connection lost since the last check (a restart, an idle kill) is not yet an
        // outage: a new one is tried at once.
        const bool wasOpen = open;
        std::optional<int> version = attempt();
        if (!version && wasOpen && !open)
            version = attempt();
        TMetrics::Instance().DatabaseChecked(version);
        lock.lock();
        m_checked = true;
        m_wake.notify_all();
        m_wake.wait_for(lock, std::chrono::milliseconds(IntervalMs), [this] { return m_stopping; });
    }
    lock.unlock();
    close();
}

TDataPacket HealthPacket()
{
    const TMetrics &metrics = TMetrics::Instance();
    const qint64 workers = metrics.Workers(), busy = metrics.WorkersBusy();
    const std::optional<int> schemaVersion = metrics.DatabaseSchemaVersion();
    const qint64 checkAge = metrics.DatabaseCheckAgeMs();
    TDataPacket packet;
    packet.fields = {{QStringLiteral("BANCO"), TPacketFieldType::String, 20},
                     {QStringLiteral("VERSAOESQUEMA"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("OCUPADOS"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("LIVRES"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("FILA"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("CONEXOES"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("SEGUNDOSATIVO"), TPacketFieldType::Integer, 0},
                     {QStringLiteral("MSVERIFICACAO"), TPacketFieldType::Integer, 0}};
    packet.rows = {{schemaVersion ? QStringLiteral("ok") : QStringLiteral("indisponível"),
                    schemaVersion ? QVariant(qint64(*schemaVersion)) : QVariant(),
                    busy, std::max<qint64>(0, workers - busy), qint64(metrics.Queued()), qint64(metrics.Connections()),
                    qint64(metrics.UptimeSeconds()), checkAge >= 0 ? QVariant(checkAge) : QVariant()}};
    return packet;
}
