#pragma once

#include "db/DatabaseError.h"
#include "services/common/DatabaseUrl.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <libpq-fe.h>

#include <functional>
#include <memory>
#include <unordered_map>

// Opens a connection under `name`; throws TDatabaseError with the reason. A PostgreSQL
// server is waited for `connectTimeoutSeconds` at most (libpq takes 2 at least).
QSqlDatabase OpenDatabase(const TDatabaseUrl &url, const QString &name, int statementTimeoutMs = 0, int connectTimeoutSeconds = 10);

// SQLite: copies the WAL into the database and empties the file when no reader or writer
// is in the way at this instant; never waits for them.
void CheckpointWal(QSqlDatabase &db);

// Runs a statement with positional values; throws TDatabaseError with the driver's text
// on failure.
QSqlQuery Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

// A writing transaction (Sql::Begin) that is rolled back unless it was committed, on
// every way out of the scope that holds it. On SQLite, where the write lock is taken at
// the start, `lockWait` (when given) runs once before the start waits for another
// writer that holds it.
class TTransaction
{
public:
    TTransaction(QSqlDatabase &db, TDialect dialect, const std::function<void()> &lockWait = {});
    ~TTransaction();
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;

    void Commit();
    void Rollback();

private:
    QSqlDatabase &m_db;
    bool m_open = true;
};

// The statements of one long-lived connection (a server worker's), each prepared on its
// first run and then only bound and run again: for the small queries of a call, parsing
// and planning cost more than running them. Clear() before the connection closes.
class TStatementCache
{
public:
    // As Exec; the query is the cache's, good until the same SQL runs again.
    QSqlQuery &Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values);
    // PostgreSQL only: the statement through libpq on the connection's own PGconn,
    // prepared there once, its result whole and as text. Qt's driver sends a prepared
    // statement's EXECUTE with the values written into its text and takes a forward-only
    // result a row at a time; for a read of thousands of rows that cost a fifth to a
    // third more than the query itself. Throws TDatabaseError as Exec does.
    using TPgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;
    TPgResult ExecPostgreSQL(QSqlDatabase &db, const QString &sql, const QVariantList &values);
    // Ends every result set, so that no statement holds a read transaction open between calls.
    void Finish();
    void Clear()
    {
        m_queries.clear();
        m_prepared.clear();
    }

private:
    std::unordered_map<QString, QSqlQuery> m_queries;
    std::unordered_map<QString, QByteArray> m_prepared; // SQL: its name on the PGconn
};

// SQL pieces that differ between the two databases.
namespace Sql {
QString Timestamp(TDialect d);                        // column type of a date-time
QString Date(TDialect d);                             // column type of a date
QString BigInt(TDialect d);                           // 64-bit integer column, fit for row-id keys
QString Identity(TDialect d);                         // auto-numbered primary key
QString InJsonList(TDialect d);                       // "(SELECT ... FROM <json array ?>)"
QString AsText(TDialect d, const QString &column);    // a date(-time) column as ISO text
QString Begin(TDialect d);                            // start a writing transaction
} // namespace Sql

// Inserts rows with multi-row VALUES statements (a few hundred rows each).
void BulkInsert(QSqlDatabase &db, const QString &table, const QStringList &columns, const QList<QVariantList> &rows);
