#pragma once

#include "db/Database.h"
#include "services/appserver/DataPacket.h"

#include <QDate>

#include <functional>
#include <optional>

// Takes the branch's generation lock inside the transaction open on `db` (its counter
// row, made when missing: FOR UPDATE on PostgreSQL; on SQLite the write transaction
// holds the database already) and gives the branch's last requisition number.
// `lockWait` runs once, before waiting, when another transaction holds the lock.
int LockBranch(QSqlDatabase &db, TDialect dialect, const QString &branch, const std::function<void()> &lockWait = {});

// The two methods of the server object, on one database connection and its statement
// cache. Bad input and "nothing to generate" raise TRpcError with an application error
// and a Portuguese text; database failures raise TDatabaseError.
class TRequisitions
{
public:
    TRequisitions(QSqlDatabase db, TDialect dialect, TStatementCache &statements);

    // By-reference texts come back in canonical form (flag "T" or empty, list re-written).
    // The packet comes in its JSON form (TDataPacket::ToJsonBytes): on PostgreSQL it is
    // written straight from libpq's result.
    QByteArray GetPesqProgServ(const QString &branch, QString &allAirlines, QString &airlineList,
                                const QString &startText, const QString &endText);
    // A non-empty `requestKey` is `keyOwner`'s ("usuario:LOGIN", or "endereco:ADDRESS"
    // for a call without a login): one of its runs already made for the same call
    // answers from that run, its requisitions or the same refusal, and one made for
    // another call refuses; nothing more is generated. Another owner's same key is a key
    // of its own. The run records the `client`'s address and the `user`'s login (none:
    // empty). `lockWait` runs once, before the call waits, when another transaction
    // holds the branch's lock.
    TDataPacket GeraRequiProd(const QString &branch, QString &allAirlines, QString &airlineList,
                              QString &allSchedules, QString &scheduleList, const QDate &start, const QDate &end,
                              const QString &client, const QString &user, const QString &requestKey,
                              const QString &keyOwner, const std::function<void()> &lockWait = {});

private:
    struct TSelection
    {
        QString where; // conditions on PROGSERV p
        QVariantList values;
        qsizetype airlines = 0, schedules = 0; // keys of the lists that apply
    };
    // `checkBranch` false: the caller looks the branch up itself (RequireBranch) when it
    // needs to; a bad flag or list still says an unknown branch first.
    TSelection Select(const QString &branch, bool checkBranch, QString &allAirlines, QString &airlineList,
                      QString *allSchedules, QString *scheduleList, const QDate &start, const QDate &end);
    // A generation's call as its run records it.
    struct TRequest
    {
        QString parameters; // PARAMETROS
        bool whole = true;  // no list cut in `parameters`
        // Null without a request key; the fingerprint is the SHA-256 of the whole call.
        QVariant key = QVariant(QMetaType(QMetaType::QString));
        QVariant owner = QVariant(QMetaType(QMetaType::QString));
        QVariant fingerprint = QVariant(QMetaType(QMetaType::QString));
    };
    void RequireBranch(const QString &branch);
    // False when a run of the same key was there already.
    bool RecordRun(const QString &client, const QVariant &user, const QString &branch, const TRequest &request,
                   const QString &outcome, int count);
    TDataPacket MadeBy(qint64 runId);
    // The answer of the run the request's key made, when it made one: its requisitions,
    // else a refusal (another call, reversed, nothing found).
    std::optional<TDataPacket> AnswerOfKey(const TRequest &request);

    QSqlDatabase m_db;
    TDialect m_dialect;
    TStatementCache &m_statements;
};
