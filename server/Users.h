#pragma once

#include "db/Database.h"
#include "services/appserver/RpcError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

// Who a call comes from, as its login token told.
struct TCaller
{
    QString login;
    QStringList branches; // the branches the user may use; empty: every one
    QString tokenHash;

    bool MayUse(const QString &branch) const { return branches.isEmpty() || branches.contains(branch); }
};

// What a login gives the client.
struct TSession
{
    QString token;
    QDateTime expires; // wall clock held as Qt::UTC, as the packets hold date-times
    QString name;
};

// A login refused: the client is told no more than its code and message, the server's
// log also why (an unknown user, a wrong password, ...).
class TLoginRefused : public TRpcError
{
public:
    TLoginRefused(int code, const QString &message, const QString &reason)
        : TRpcError(code, message)
        , m_reason(reason)
    {
    }
    const QString &Reason() const { return m_reason; }

private:
    QString m_reason;
};

// Makes libsodium ready (its random source), once; false when it cannot be.
bool InitPasswordHashing();
// The password as an Argon2id string (crypto_pwhash_str, interactive limits), salt included.
QString HashPassword(const QByteArray &password);

// Logins, their tokens and the failed attempts, on one database connection and its
// statement cache. Refusals raise TRpcError with a Portuguese text; database failures
// raise TDatabaseError. A token is kept only as its hex SHA-256, so that the table
// gives no one a way in, and in the database only, so that any server process accepts it.
class TUsers
{
public:
    TUsers(QSqlDatabase db, TDialect dialect, TStatementCache &statements);

    // Checks an active user's password and opens a session of `minutes`. Every attempt
    // whose password is checked is recorded with the caller's `address`; after too many
    // failures in the last minute the password is not even checked, and such attempts
    // are counted per minute, login and address.
    TSession Login(const QString &login, const QByteArray &password, const QString &address, int minutes);
    // The token's user and branches; SessionInvalid when it is unknown, expired or its
    // user disabled.
    TCaller Check(const QString &token);
    // A new session for the caller's user; the caller's token ends.
    TSession Renew(const TCaller &caller, int minutes);

private:
    TSession Open(const QString &login, const QString &name, int minutes);
    // Whose failures of the last minute, if any, are over their bound: the login's or
    // the address's.
    enum class TBound { Under, Login, Address };
    TBound OverTheBound(const QString &login, const QString &address, const QDateTime &now);
    // An attempt refused unheard: counted in memory, written with the others (empty
    // login: refused for the address).
    void CountRefused(const QString &login, const QString &address, const QDateTime &now);
    // The counts not yet written, at most once a second per process.
    void WriteRefused();
    void DropOld();

    QSqlDatabase m_db;
    TDialect m_dialect;
    TStatementCache &m_statements;
};
