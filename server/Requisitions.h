#pragma once

#include "db/Database.h"
#include "services/appserver/DataPacket.h"

#include <QDate>

#include <functional>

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
    // A non-empty `requestKey` that a run already carries answers from that run: its
    // requisitions, or the same refusal; nothing more is generated. The run records the
    // `client`'s address and the `user`'s login (none: empty). `lockWait` runs once,
    // before the call waits, when another transaction holds the branch's lock.
    TDataPacket GeraRequiProd(const QString &branch, QString &allAirlines, QString &airlineList,
                              QString &allSchedules, QString &scheduleList, const QDate &start, const QDate &end,
                              const QString &client, const QString &user, const QString &requestKey,
                              const std::function<void()> &lockWait = {});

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
    void RequireBranch(const QString &branch);
    void RecordRun(const QString &client, const QVariant &user, const QString &branch, const QString &parameters,
                   const QString &outcome, int count, const QVariant &requestKey);
    TDataPacket MadeBy(qint64 runId);

    QSqlDatabase m_db;
    TDialect m_dialect;
    TStatementCache &m_statements;
};
