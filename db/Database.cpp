#include "db/Database.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QThread>

#include <atomic>

namespace {

[[noreturn]] void Fail(const QString &what, const QSqlError &error)
{
    throw TDatabaseError(what + QStringLiteral(": ") + error.text());
}

// Binds the values of a prepared query, in order, and runs it.
void Run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        query.bindValue(int(i), values[i]);
    if (!query.exec())
        Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
}

// Four times what the automatic checkpoint lets the WAL grow to (1,000 pages of 4 KiB).
constexpr qint64 WalSizeLimit = 16 << 20;

} // namespace

QSqlDatabase OpenDatabase(const TDatabaseUrl &url, const QString &name, int statementTimeoutMs, int connectTimeoutSeconds)
{
    QSqlDatabase db;
    if (url.dialect == TDialect::SQLite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(url.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(statementTimeoutMs > 0 ? statementTimeoutMs : 60000));
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host);
        db.setPort(url.port);
        db.setUserName(url.user);
        db.setDatabaseName(url.database);
        db.setConnectOptions(QStringLiteral("application_name=appserver;connect_timeout=%1").arg(connectTimeoutSeconds));
    }
    if (!db.open())
        Fail(QStringLiteral("Cannot open the database %1").arg(url.Describe()), db.lastError());
    if (url.dialect == TDialect::SQLite) {
        // WAL lets readers go on while a generation writes; foreign keys are off by default.
        Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"));
        // A WAL that grew with a large write is cut back to this when it starts over, so
        // that the disk holds no more than a few checkpoints' worth after it.
        Exec(db, QStringLiteral("PRAGMA journal_size_limit=%1").arg(WalSizeLimit));
    } else if (statementTimeoutMs > 0) {
        Exec(db, QStringLiteral("SET statement_timeout = %1").arg(statementTimeoutMs));
    }
    return db;
}

void CheckpointWal(QSqlDatabase &db)
{
    // Without the busy wait: with a reader or a writer in the way it copies what it can,
    // as a passive checkpoint does, and leaves the rest to the next one.
    QSqlQuery q(db);
    const int timeoutMs = q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next() ? q.value(0).toInt() : 0;
    q.finish();
    ::Exec(db, QStringLiteral("PRAGMA busy_timeout = 0"));
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    q.finish();
    ::Exec(db, QStringLiteral("PRAGMA busy_timeout = %1").arg(timeoutMs));
}

QSqlQuery Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (values.isEmpty()) {
        if (!query.exec(sql))
            Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
        return query;
    }
    if (!query.prepare(sql))
        Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
    Run(query, sql, values);
    return query;
}

TTransaction::TTransaction(QSqlDatabase &db, TDialect dialect, const std::function<void()> &lockWait)
    : m_db(db)
{
    if (lockWait && dialect == TDialect::SQLite) {
        // Tried once without the busy wait: SQLITE_BUSY (5, in the low byte of the
        // extended codes) says another writer holds the lock.
        QSqlQuery q(m_db);
        const int timeoutMs = q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next() ? q.value(0).toInt() : 0;
        q.finish();
        ::Exec(m_db, QStringLiteral("PRAGMA busy_timeout = 0"));
        const bool began = q.exec(Sql::Begin(dialect));
        const int code = q.lastError().nativeErrorCode().toInt();
        ::Exec(m_db, QStringLiteral("PRAGMA busy_timeout = %1").arg(timeoutMs));
        if (began)
            return;
        if ((code & 0xff) == 5)
            lockWait();
    }
    ::Exec(m_db, Sql::Begin(dialect));
}

TTransaction::~TTransaction()
{
    if (m_open)
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
}

void TTransaction::Commit()
{
    ::Exec(m_db, QStringLiteral("COMMIT"));
    m_open = false;
}

void TTransaction::Rollback()
{
    m_open = false;
    ::Exec(m_db, QStringLiteral("ROLLBACK"));
}

QSqlQuery &TStatementCache::Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    auto at = m_queries.find(sql);
    if (at == m_queries.end()) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            Fail(QStringLiteral("SQL failed (%1)").arg(sql.simplified().left(60)), query.lastError());
        at = m_queries.emplace(sql, std::move(query)).first;
    }
    Run(at->second, sql, values);
    return at->second;
}

namespace {

// "?" placeholders, as Qt takes them, in PostgreSQL's "$1" form; a "?" inside quotes is
// text.
QByteArray Numbered(const QString &sql)
{
    const QByteArray in = sql.toUtf8();
    QByteArray out;
    out.reserve(in.size() + 16);
    bool quoted = false;
    int n = 0;
    for (const char c : in) {
        if (c == '\'')
            quoted = !quoted;
        if (c == '?' && !quoted)
            out += '$' + QByteArray::number(++n);
        else
            out += c;
    }
    return out;
}

[[noreturn]] void FailPostgreSQL(const QString &sql, PGconn *conn, const PGresult *result)
{
    const char *text = result ? PQresultErrorMessage(result) : PQerrorMessage(conn);
    throw TDatabaseError(QStringLiteral("SQL failed (%1): %2").arg(sql.simplified().left(60), QString::fromUtf8(text).trimmed()));
}

} // namespace

TStatementCache::TPgResult TStatementCache::ExecPostgreSQL(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    const QVariant handle = db.driver()->handle();
    // Qt's driver names the type by libpq's struct.
    PGconn *conn = qstrcmp(handle.typeName(), "pg_conn*") == 0 ? *static_cast<PGconn *const *>(handle.constData()) : nullptr;
    if (!conn)
        throw TDatabaseError(QStringLiteral("SQL failed (%1): not a PostgreSQL connection").arg(sql.simplified().left(60)));
    auto at = m_prepared.find(sql);
    if (at == m_prepared.end()) {
        // Apart from the names Qt's driver gives its own statements on the same PGconn.
        static std::atomic<int> next{0};
        const QByteArray name = "gerreq_" + QByteArray::number(++next);
        const TPgResult prepared(PQprepare(conn, name.constData(), Numbered(sql).constData(), int(values.size()), nullptr), PQclear);
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
            FailPostgreSQL(sql, conn, prepared.get());
        at = m_prepared.emplace(sql, name).first;
    }
    QByteArrayList texts;
    std::vector<const char *> params;
    texts.reserve(values.size());
    params.reserve(size_t(values.size()));
    for (const QVariant &value : values) {
        texts << value.toString().toUtf8();
        params.push_back(value.isNull() ? nullptr : texts.last().constData());
    }
    TPgResult result(PQexecPrepared(conn, at->second.constData(), int(params.size()), params.data(), nullptr, nullptr, 0), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        FailPostgreSQL(sql, conn, result.get());
    return result;
}

void TStatementCache::Finish()
{
    for (auto &[sql, query] : m_queries)
        query.finish();
}

namespace Sql {

QString Timestamp(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMP");
}

QString Date(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("TEXT") : QStringLiteral("DATE");
}

QString BigInt(TDialect d)
{
    // SQLite's INTEGER is 64-bit and is what a key that references a row id must be.
    return d == TDialect::SQLite ? QStringLiteral("INTEGER") : QStringLiteral("BIGINT");
}

QString Identity(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("INTEGER PRIMARY KEY")
                                 : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
}

QString InJsonList(TDialect d)
{
    return d == TDialect::SQLite ? QStringLiteral("(SELECT value FROM json_each(?))")
                                 : QStringLiteral("(SELECT json_array_elements_text(CAST(? AS json)))");
}

QString AsText(TDialect d, const QString &column)
{
    return d == TDialect::SQLite ? column : QStringLiteral("to_char(%1, 'YYYY-MM-DD HH24:MI:SS')").arg(column);
}

QString Begin(TDialect d)
{
    // SQLite: take the write lock at once, so two writers never both read and then collide.
    return d == TDialect::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN");
}

} // namespace Sql

void BulkInsert(QSqlDatabase &db, const QString &table, const QStringList &columns, const QList<QVariantList> &rows)
{
    const qsizetype perStatement = std::max<qsizetype>(1, 900 / columns.size());
    const QString tuple = QLatin1Char('(') + QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    for (qsizetype at = 0; at < rows.size(); at += perStatement) {
        const qsizetype n = std::min(perStatement, rows.size() - at);
        QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES ").arg(table, columns.join(QLatin1Char(',')));
        QVariantList values;
        values.reserve(n * columns.size());
        for (qsizetype i = 0; i < n; ++i) {
            if (i)
                sql += QLatin1Char(',');
            sql += tuple;
            values += rows[at + i];
        }
        Exec(db, sql, values);
    }
}
