#pragma once

#include "db/Database.h"
#include "services/appserver/DataPacket.h"

#include <QDate>

// The history of a branch's runs, read a page at a time (each page continues after the
// last key of the one before), and the reversal of a run. On one database connection
// and its statement cache, as TRequisitions. Bad input and refusals raise TRpcError with
// a Portuguese text; database failures raise TDatabaseError.
class THistory
{
public:
    THistory(QSqlDatabase db, TDialect dialect, TStatementCache &statements);

    // Ids and numbers are decimal texts, as they travel; `after` empty for the first page.
    TDataPacket Runs(const QString &branch, const QDate &start, const QDate &end, const QString &after);
    TDataPacket RunRequisitions(const QString &branch, const QString &runId, const QString &after);
    TDataPacket RequisitionItems(const QString &branch, const QString &requisition, const QString &after);
    TDataPacket RunItems(const QString &branch, const QString &runId, const QString &afterRequisition,
                         const QString &afterProduct);

    // Undoes a run that made requisitions, under the branch's generation lock and in one
    // transaction: its requisitions and items go, its maps are free again, the counter
    // stays; a run of its own (RESULTADO ESTORNO) records the reversal. `user` is the
    // caller's login, empty without one. Answers the run as it now stands.
    TDataPacket Reverse(const QString &branch, const QString &runId, const QString &client, const QString &user);

private:
    void RequireBranch(const QString &branch);
    void RequireRun(const QString &branch, qint64 runId);
    TDataPacket RunsOf(QSqlQuery &q);

    QSqlDatabase m_db;
    TDialect m_dialect;
    TStatementCache &m_statements;
};
