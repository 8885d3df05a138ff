#pragma once

#include <QString>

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

// Why a URL was refused; each program words it in its users' language.
struct TDatabaseUrlError
{
    enum Kind { NotAUrl, NoPath, Password, BadPort, UnknownParameter, NoDatabase };
    Kind kind = NotAUrl;
    QString detail; // the port or parameter in question
};

std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &url, TDatabaseUrlError *error);
// A database setting as any message may quote it, read or not: without what would be a
// password in any form libpq reads (a URL's user part or query, key=value pairs). Every
// message that quotes the setting's own text goes through it.
QString DatabaseUrlWithoutPassword(const QString &text);
// The same, with the reason in English for command lines and logs.
std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &url, QString *error);
