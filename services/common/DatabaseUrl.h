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
// The URL as it may be shown: never a password, also not one in a URL too malformed to
// parse, nor a password parameter's value.
QString DatabaseUrlForDisplay(const QString &url);
// The same, with the reason in English for command lines and logs.
std::optional<TDatabaseUrl> ParseDatabaseUrl(const QString &url, QString *error);
