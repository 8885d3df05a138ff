#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <optional>

enum class TDialect { SQLite, PostgreSQL };

// Where the data lives: sqlite:PATH, or postgresql://USER@HOST:PORT/DB with an optional
// ?host=/socket/dir&port=N (a Unix-socket host). Passwords are not taken from the URL:
// libpq reads them from PGPASSFILE/~/.pgpass or PGPASSWORD.
struct TDatabaseUrl
{
    TDialect dialect = TDialect::SQLite;
    QString path; // SQLite file
    QString user;
    QString host;
    int port = 5432;
    QString database;

    QString Describe() const;
};

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &url, QString *error);

// Opens a connection under `name`; throws TRpcError (internal error) with the reason.
QSqlDatabase OpenDatabase(const TDatabaseUrl &url, const QString &name, int statementTimeoutMs = 0);

// Creates or upgrades the schema to the newest version, in one transaction per step,
// safe when several servers start at once. upToVersion stops at an older version (the
// upgrade tests start from one).
void Migrate(QSqlDatabase &db, TDialect dialect, int upToVersion = 0);
int SchemaVersion(QSqlDatabase &db);

// Runs a statement with positional values; throws TRpcError (internal error) with the
// driver's text on failure.
QSqlQuery Exec(QSqlDatabase &db, const QString &sql, const QVariantList &values = {});

// SQL pieces that differ between the two databases.
namespace Sql {
QString Timestamp(TDialect d);                        // column type of a date-time
QString Date(TDialect d);                             // column type of a date
QString Identity(TDialect d);                         // auto-numbered primary key
QString InJsonList(TDialect d);                       // "(SELECT ... FROM <json array ?>)"
QString AsText(TDialect d, const QString &column);    // a date(-time) column as ISO text
QString Begin(TDialect d);                            // start a writing transaction
} // namespace Sql

// Inserts rows with multi-row VALUES statements (a few hundred rows each).
void BulkInsert(QSqlDatabase &db, const QString &table, const QStringList &columns, const QList<QVariantList> &rows);
