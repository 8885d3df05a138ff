/*
 * Pages through a branch's generation runs, their requisitions and their items, and undoes a run.
 * Each listing checks its text arguments, runs one statement limited to a page, and looks up
 * whether the branch, run or requisition exists only when the page comes back empty, so a page
 * with rows costs a single statement. The next page starts after the key of the last row already
 * given, not at an offset. The reversal runs in one transaction under the branch's lock: it
 * deletes what the run made and adds a GERACAO row pointing at it through IDESTORNADA, which the
 * listings then join to the run.
 */
#include "server/History.h"

#include "server/QueryPacket.h"
#include "server/Requisitions.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/PageSizes.h"
#include "services/appserver/RpcError.h"
#include "services/common/DateText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The statements of the history, each a page in the order of its key, read along an
// index: GERACAO (CDFILIAL, DTGERACAO), REQUIPROD by run, ITREQUIPROD's key. %N are the
// pieces that differ between the databases; every value is a bound parameter. A column
// that fills a packet field is named after it.
namespace Statement {

// A run with its reversal, when it has one. %1, %2: the run's and its reversal's time
// as text.
const QString RunColumns = QStringLiteral(R"sql(
    SELECT g.IDGERACAO AS IDGERACAO, %1 AS DTGERACAO, g.CLIENTE AS CLIENTE, g.USUARIO AS USUARIO,
           g.RESULTADO AS RESULTADO, g.QTREQUIPROD AS QTREQUIPROD, g.PARAMETROS AS PARAMETROS,
           %2 AS DTESTORNO, e.CLIENTE AS CLIENTEESTORNO, e.USUARIO AS USUARIOESTORNO
    FROM GERACAO g LEFT JOIN GERACAO e ON e.IDESTORNADA = g.IDGERACAO)sql");

// Generation runs only: a reversal is a run of its own, shown beside the run it undid.
// %3: the page's place; %4: its size.
const QString Runs = RunColumns + QStringLiteral(R"sql(
    WHERE g.CDFILIAL = ? AND g.DTGERACAO >= ? AND g.DTGERACAO <= ? AND g.IDESTORNADA IS NULL%3
    ORDER BY g.DTGERACAO DESC, g.IDGERACAO DESC LIMIT %4)sql");
// After the run `a` of the page before, newest first; the run's own time bounds the
// index range, the number orders runs of one second.
const QString RunsAfter = QStringLiteral(R"sql(
      AND g.DTGERACAO <= (SELECT a.DTGERACAO FROM GERACAO a WHERE a.IDGERACAO = ? AND a.CDFILIAL = ?)
      AND (g.DTGERACAO < (SELECT a.DTGERACAO FROM GERACAO a WHERE a.IDGERACAO = ? AND a.CDFILIAL = ?)
           OR g.IDGERACAO < ?))sql");

// %1, %2: the production and requisition dates as text; %3: the page's size.
const QString RunRequisitions = QStringLiteral(R"sql(
    SELECT r.CDCIA AS CDCIA, c.SGCIA AS SGCIA, r.NRREQUIPROD AS NRREQUIPROD, r.CDSETOR AS CDSETOR,
           s.NMSETOR AS NMSETOR, %1 AS DTPRODUCAO, %2 AS DTREQUIPRD, r.NRTURNO AS NRTURNO, t.DSTURNO AS DSTURNO,
           (SELECT COUNT(*) FROM ITREQUIPROD i WHERE i.NRREQUIPROD = r.NRREQUIPROD) AS QTITENS
    FROM REQUIPROD r JOIN COMPANHIA c ON c.CDCIA = r.CDCIA
    JOIN SETOR s ON s.CDSETOR = r.CDSETOR JOIN TURNO t ON t.NRTURNO = r.NRTURNO
    WHERE r.IDGERACAO = ? AND r.CDFILIAL = ? AND r.NRREQUIPROD > ? ORDER BY r.NRREQUIPROD LIMIT %3)sql");

// %1: the page's size.
const QString RequisitionItems = QStringLiteral(R"sql(
    SELECT i.CDPRODUTO AS CDPRODUTO, p.NMPRODUTO AS NMPRODUTO, i.QTPRODUTO AS QTPRODUTO
    FROM REQUIPROD r JOIN ITREQUIPROD i ON i.NRREQUIPROD = r.NRREQUIPROD JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO
    WHERE r.NRREQUIPROD = ? AND r.CDFILIAL = ? AND i.CDPRODUTO > ? ORDER BY i.CDPRODUTO LIMIT %1)sql");

// After the pair (requisition, product); %1: the page's size.
const QString RunItems = QStringLiteral(R"sql(
    SELECT i.NRREQUIPROD AS NRREQUIPROD, i.CDPRODUTO AS CDPRODUTO, p.NMPRODUTO AS NMPRODUTO, i.QTPRODUTO AS QTPRODUTO
    FROM REQUIPROD r JOIN ITREQUIPROD i ON i.NRREQUIPROD = r.NRREQUIPROD JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO
    WHERE r.IDGERACAO = ? AND r.CDFILIAL = ? AND r.NRREQUIPROD >= ? AND (r.NRREQUIPROD > ? OR i.CDPRODUTO > ?)
    ORDER BY i.NRREQUIPROD, i.CDPRODUTO LIMIT %1)sql");

// Filters neither by branch nor by kind of run, so it is only for a number that ToReverse has
// already accepted.
const QString Run = RunColumns + QStringLiteral(R"sql( WHERE g.IDGERACAO = ?)sql");

// A generation run of the branch and, when it was reversed, when (%1: as text).
const QString ToReverse = QStringLiteral(R"sql(
    SELECT g.RESULTADO, %1 FROM GERACAO g LEFT JOIN GERACAO e ON e.IDESTORNADA = g.IDGERACAO
    WHERE g.IDGERACAO = ? AND g.CDFILIAL = ? AND g.IDESTORNADA IS NULL)sql");
// Finds the reversal through the run it undid, for the case where RecordReversal inserted nothing.
const QString ReversedAt = QStringLiteral(R"sql(SELECT %1 FROM GERACAO e WHERE e.IDESTORNADA = ?)sql");

// The run's items, requisitions and taken maps; the counter stays, so numbers are never
// given twice.
const QString RemoveItems = QStringLiteral(R"sql(
    DELETE FROM ITREQUIPROD WHERE NRREQUIPROD IN (SELECT NRREQUIPROD FROM REQUIPROD WHERE IDGERACAO = ?))sql");
// Goes after RemoveItems, which finds the items through these rows. The number of rows it deletes
// becomes the reversal's QTREQUIPROD.
const QString RemoveRequisitions = QStringLiteral(R"sql(DELETE FROM REQUIPROD WHERE IDGERACAO = ?)sql");
const QString FreeMaps = QStringLiteral(R"sql(DELETE FROM MAPATOMADO WHERE IDGERACAO = ?)sql");

// The reversal's own record; the unique index on IDESTORNADA lets one in.
const QString RecordReversal = QStringLiteral(R"sql(
    INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, USUARIO, IDESTORNADA)
    VALUES (?, ?, ?, ?, 'ESTORNO', ?, ?, ?) ON CONFLICT DO NOTHING)sql");

// What an empty page looks up to tell "nothing (more)" from a wrong argument.
const QString IsBranch = QStringLiteral(R"sql(SELECT 1 FROM FILIAL WHERE CDFILIAL = ?)sql");
// The number of a reversal counts as not found here, just as the listing leaves reversals out.
const QString IsRun = QStringLiteral(R"sql(SELECT 1 FROM GERACAO WHERE IDGERACAO = ? AND CDFILIAL = ? AND IDESTORNADA IS NULL)sql");
// A requisition of another branch gives no row, the same as one that does not exist.
const QString IsRequisition = QStringLiteral(R"sql(SELECT 1 FROM REQUIPROD WHERE NRREQUIPROD = ? AND CDFILIAL = ?)sql");

} // namespace Statement

// For a well-formed call that the data or the rules do not allow; the message reaches the caller
// as an application error.
[[noreturn]] void Refuse(const QString &message)
{
    throw TRpcError(RpcCode::ApplicationError, message);
}

// For an argument that cannot be right whatever the database holds, so it is raised before any
// statement uses the value.
[[noreturn]] void Malformed(const QString &message)
{
    throw TRpcError(RpcCode::InvalidParams, message);
}

// A run's number as it travels: decimal digits, within the key's range.
qint64 RunNumber(const QString &text, const QString &what)
{
    // Eighteen digits reach at most 999999999999999999, below the qint64 limit of about 9.22e18,
    // so the conversion cannot overflow. Signs, spaces and non-ASCII digits are refused; leading
    // zeros pass, so "0041" is run 41.
    const bool digits = !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!digits)
        Malformed(QStringLiteral("%1 inválido: \"%2\" (esperado o número da geração, em dígitos decimais).").arg(what, text.left(40)));
    return text.toLongLong();
}

// A requisition number: the branch code and its sequence, at most ten letters or digits.
void CheckRequisition(const QString &text, const QString &what)
{
    // Lower case is refused, not converted. Empty text is refused too, so callers that take it as
    // "first page" test for it before calling.
    const bool valid = !text.isEmpty() && text.size() <= 10 && std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
    });
    if (!valid)
        Malformed(QStringLiteral("%1 inválido: \"%2\" (esperado o número da requisição).").arg(what, text.left(40)));
}

// Limits the length only: empty text passes, as the start of the first page, and any character is
// accepted because the code is only ever bound as a parameter.
void CheckProduct(const QString &text, const QString &what)
{
    if (text.size() > 10)
        Malformed(QStringLiteral("%1 inválido: \"%2\" (o código do produto tem no máximo 10 caracteres).").arg(what, text.left(40)));
}

QString DayText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// Whole seconds, with no fraction or time zone. Two runs may therefore carry the same time, which
// is why the listing also orders by IDGERACAO.
QString StampText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Serves both ways Reverse can find an earlier reversal: seen before anything is deleted, or met
// when its own record is not inserted.
[[noreturn]] void AlreadyReversed(qint64 runId, const QVariant &when)
{
    Refuse(QStringLiteral("A geração %1 já foi estornada em %2.")
               .arg(runId)
               .arg(DateTimeFromDatabase(when).toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
}

// Keeps NULL apart from empty text: toString alone would turn the missing reversal of the LEFT
// JOIN into an empty string.
QVariant TextOrNull(const QVariant &value)
{
    return value.isNull() ? QVariant() : QVariant(value.toString());
}

// What a run was asked, from the JSON GeraRequiProd keeps: each value that is missing,
// of another type or too long for its field is null, so that an old or hand-written
// record still lists.
QVariant Flag(const QJsonObject &asked, QLatin1StringView key)
{
    const QJsonValue v = asked.value(key);
    if (!v.isString() || v.toString().size() > 1)
        return {};
    return v.toString();
}

QVariant List(const QJsonObject &asked, QLatin1StringView key)
{
    const QJsonValue v = asked.value(key);
    // A list that is too long becomes null instead of being cut, since a shortened list would look
    // like a complete one.
    if (!v.isString() || v.toString().size() > 2000)
        return {};
    return v.toString();
}

QVariant Count(const QJsonObject &asked, QLatin1StringView key)
{
    const QJsonValue v = asked.value(key);
    // The range is tested before the cast, because converting a double outside qint64's range is
    // undefined. The last test drops fractions: 2.5 casts to 2, differs and gives null, while 3.0
    // gives 3.
    const double n = v.toDouble(-1);
    if (!v.isDouble() || n < 0 || n > 1e9 || n != double(qint64(n)))
        return {};
    return qint64(n);
}

QVariant Day(const QJsonObject &asked, QLatin1StringView key)
{
    // Exactly ten characters are wanted, a date alone: "2024-03-05" is kept, while
    // "2024-03-05T10:00:00" gives null.
    const QString text = asked.value(key).toString();
    const std::optional<QDateTime> day = ReadIsoDateTime(QStringView(text));
    if (!day || text.size() != 10)
        return {};
    return *day;
}

} // namespace

// QSqlDatabase is a handle, so the copy works on the caller's connection and must be used on the
// thread that opened it.
THistory::THistory(QSqlDatabase db, TDialect dialect, TStatementCache &statements)
    : m_db(std::move(db))
    , m_dialect(dialect)
    , m_statements(statements)
{
}

void THistory::RequireBranch(const QString &branch)
{
    QSqlQuery &known = m_statements.Exec(m_db, Statement::IsBranch, {branch});
    // The answer is read before finish(), which drops the result. Finishing matters because the
    // query stays in the cache, and on SQLite an unfinished SELECT keeps its read lock.
    const bool isKnown = known.next();
    known.finish();
    if (!isKnown)
        Refuse(QStringLiteral("Filial não cadastrada: \"%1\".").arg(branch.left(40)));
}

// The branch is checked first, so that an unknown branch is named as such and not reported as a
// missing run.
void THistory::RequireRun(const QString &branch, qint64 runId)
{
    RequireBranch(branch);
    QSqlQuery &known = m_statements.Exec(m_db, Statement::IsRun, {runId, branch});
    const bool isKnown = known.next();
    known.finish();
    if (!isKnown)
        Refuse(QStringLiteral("A geração %1 não existe na filial %2.").arg(runId).arg(branch));
}

// Reads the columns by their position in RunColumns: 0 to 5 describe the run, 6 is the JSON of its
// parameters, spread over eight fields, and 7 to 9 are the reversal's. A change to that SELECT, or
// to PacketFields::Runs, must be matched here.
TDataPacket THistory::RunsOf(QSqlQuery &q)
{
    TDataPacket packet;
    packet.fields = PacketFields::Runs();
    while (q.next()) {
        // Text that is not a JSON object yields an empty object, so all eight fields become null
        // and the run is still listed.
        const QJsonObject asked = QJsonDocument::fromJson(q.value(6).toString().toUtf8()).object();
        const QVariant reversed = q.value(7);
        packet.rows.append({q.value(0).toLongLong(), DateTimeFromDatabase(q.value(1)), q.value(2).toString(),
                            TextOrNull(q.value(3)), q.value(4).toString(), q.value(5).toLongLong(),
                            Flag(asked, QLatin1StringView("todasCia")), List(asked, QLatin1StringView("listaCia")),
                            Count(asked, QLatin1StringView("qtCia")), Flag(asked, QLatin1StringView("todasProg")),
                            List(asked, QLatin1StringView("listaProg")), Count(asked, QLatin1StringView("qtProg")),
                            Day(asked, QLatin1StringView("inicio")), Day(asked, QLatin1StringView("fim")),
                            reversed.isNull() ? QVariant() : QVariant(DateTimeFromDatabase(reversed)),
                            TextOrNull(q.value(8)), TextOrNull(q.value(9))});
    }
    return packet;
}

TDataPacket THistory::Runs(const QString &branch, const QDate &start, const QDate &end, const QString &after)
{
    // Equal dates are accepted and cover that single day.
    if (start > end)
        Refuse(QStringLiteral("Data final deve ser maior ou igual à data inicial."));
    const qint64 afterRun = after.isEmpty() ? 0 : RunNumber(after, QStringLiteral("Início da página"));
    // Up to the last microsecond of the last day, as the schedules' period.
    QVariantList values{branch, DayText(start), DayText(end) + QStringLiteral(" 23:59:59.999999")};
    // Five values for the five placeholders of RunsAfter, in their order, following the three of
    // the main condition. If the last page ended at run 41 of 10:00:05, run 40 of the same second
    // comes next, run 42 of that second is skipped as already given, and any run of an earlier
    // second qualifies whatever its number.
    if (!after.isEmpty())
        values << afterRun << branch << afterRun << branch << afterRun;
    // The first arg call fills %1 to %3 together; the second then fills %4, the lowest marker
    // left.
    QSqlQuery &q = m_statements.Exec(m_db,
                                     Statement::Runs.arg(Sql::AsText(m_dialect, QStringLiteral("g.DTGERACAO")),
                                                         Sql::AsText(m_dialect, QStringLiteral("e.DTGERACAO")),
                                                         after.isEmpty() ? QString() : Statement::RunsAfter)
                                         .arg(PageSize::Runs),
                                     values);
    const TDataPacket packet = RunsOf(q);
    q.finish();
    // A page start that is not a run of the branch makes the subselects NULL, so no row matches.
    // RequireRun then turns that into a refusal, while a real run at the end of the list gives a
    // plain empty page.
    if (packet.rows.isEmpty()) {
        if (after.isEmpty())
            RequireBranch(branch);
        else
            RequireRun(branch, afterRun);
    }
    return packet;
}

TDataPacket THistory::RunRequisitions(const QString &branch, const QString &runId, const QString &after)
{
    const qint64 run = RunNumber(runId, QStringLiteral("Número da geração"));
    if (!after.isEmpty())
        CheckRequisition(after, QStringLiteral("Início da página"));
    QSqlQuery &q = m_statements.Exec(m_db,
                                     Statement::RunRequisitions
                                         .arg(Sql::AsText(m_dialect, QStringLiteral("r.DTPRODUCAO")),
                                              Sql::AsText(m_dialect, QStringLiteral("r.DTREQUIPRD")))
                                         .arg(PageSize::RunRequisitions),
                                     {run, branch, after});
    const TDataPacket packet = PacketOf(q, PacketFields::RunRequisitions());
    q.finish();
    // A reversed run has no requisitions left but still exists, so it answers with an empty page
    // and not a refusal.
    if (packet.rows.isEmpty())
        RequireRun(branch, run);
    return packet;
}

TDataPacket THistory::RequisitionItems(const QString &branch, const QString &requisition, const QString &after)
{
    CheckRequisition(requisition, QStringLiteral("Número da requisição"));
    CheckProduct(after, QStringLiteral("Início da página"));
    QSqlQuery &q = m_statements.Exec(m_db, Statement::RequisitionItems.arg(PageSize::RequisitionItems), {requisition, branch, after});
    const TDataPacket packet = PacketOf(q, PacketFields::RequisitionItems());
    q.finish();
    // An empty page is right when `after` was the last product. Once its run is reversed the
    // requisition itself is gone, and asking for it is refused.
    if (packet.rows.isEmpty()) {
        RequireBranch(branch);
        QSqlQuery &known = m_statements.Exec(m_db, Statement::IsRequisition, {requisition, branch});
        const bool isKnown = known.next();
        known.finish();
        if (!isKnown)
            Refuse(QStringLiteral("A requisição %1 não existe na filial %2.").arg(requisition, branch));
    }
    return packet;
}

TDataPacket THistory::RunItems(const QString &branch, const QString &runId, const QString &afterRequisition,
                               const QString &afterProduct)
{
    const qint64 run = RunNumber(runId, QStringLiteral("Número da geração"));
    // A page starts after a pair, ordered by requisition and then product, so a product alone
    // marks no place. A requisition without a product starts at that requisition's first item.
    if (!afterRequisition.isEmpty())
        CheckRequisition(afterRequisition, QStringLiteral("Requisição do início da página"));
    else if (!afterProduct.isEmpty())
        Malformed(QStringLiteral("O produto do início da página vem com a sua requisição."));
    CheckProduct(afterProduct, QStringLiteral("Produto do início da página"));
    // The requisition is bound twice: once to bound the range, once to tell later requisitions
    // from the same one. After ("A2", "P5") come the products of A2 above P5, then everything in
    // the requisitions after A2.
    QSqlQuery &q = m_statements.Exec(m_db, Statement::RunItems.arg(PageSize::RunItems),
                                     {run, branch, afterRequisition, afterRequisition, afterProduct});
    const TDataPacket packet = PacketOf(q, PacketFields::RunItems());
    q.finish();
    if (packet.rows.isEmpty())
        RequireRun(branch, run);
    return packet;
}

TDataPacket THistory::Reverse(const QString &branch, const QString &runId, const QString &client, const QString &user)
{
    const qint64 run = RunNumber(runId, QStringLiteral("Número da geração"));
    const QString reversedAt = Sql::AsText(m_dialect, QStringLiteral("e.DTGERACAO"));
    // Done before the transaction, so an unknown branch is refused without taking a lock.
    RequireBranch(branch);

    TTransaction transaction(m_db, m_dialect);
    // The lock comes before the run is read, so that what is read still holds when the deletes
    // run: generations and reversals of one branch wait for each other here.
    LockBranch(m_db, m_dialect, branch);

    QSqlQuery found = Exec(m_db, Statement::ToReverse.arg(reversedAt), {run, branch});
    if (!found.next())
        Refuse(QStringLiteral("A geração %1 não existe na filial %2.").arg(run).arg(branch));
    const bool made = found.value(0).toString() == QLatin1String("OK");
    const QVariant reversed = found.value(1);
    found.finish();
    // Tested before the result, so that a run already undone is answered with the time of its
    // reversal.
    if (!reversed.isNull())
        AlreadyReversed(run, reversed);
    if (!made)
        Refuse(QStringLiteral("A geração %1 não gerou requisições.").arg(run));

    // The items go first: they are found through the run's requisitions, and once those rows are
    // deleted nothing links the items to the run.
    Exec(m_db, Statement::RemoveItems, {run});
    const int removed = Exec(m_db, Statement::RemoveRequisitions, {run}).numRowsAffected();
    Exec(m_db, Statement::FreeMaps, {run});
    // For run 41 of branch "01" this gives {"estornada":41,"filial":"01"}.
    const QString parameters = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("filial"), branch}, {QStringLiteral("estornada"), run}})
            .toJson(QJsonDocument::Compact));
    // Without a login the column gets NULL, not empty text; the null carries the string type so
    // that it is bound as text.
    const QVariant login = user.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(user);
    // Seven values for eight columns, as RESULTADO is the literal 'ESTORNO' in the statement. A
    // conflict shows as zero rows and not as an error, which on PostgreSQL would leave the
    // transaction unusable.
    const int recorded = Exec(m_db, Statement::RecordReversal,
                              {StampText(QDateTime::currentDateTime()), client.left(100), branch, parameters, removed,
                               login, run})
                             .numRowsAffected();
    if (recorded == 0) {
        // Another reversal got in first, past the lock: nothing of this one stays.
        transaction.Rollback();
        // Read after the rollback, so the row found can only be the other reversal's.
        QSqlQuery other = Exec(m_db, Statement::ReversedAt.arg(reversedAt), {run});
        const QVariant when = other.next() ? other.value(0) : QVariant();
        other.finish();
        if (when.isNull())
            throw TRpcError(RpcCode::InternalError, QStringLiteral("The reversal of run %1 was neither recorded nor found.").arg(run));
        AlreadyReversed(run, when);
    }
    // Reads the run again inside the transaction, so the LEFT JOIN already finds the new reversal
    // and the caller gets the row as the listing will show it.
    QSqlQuery now = Exec(m_db,
                         Statement::Run.arg(Sql::AsText(m_dialect, QStringLiteral("g.DTGERACAO")), reversedAt),
                         {run});
    const TDataPacket packet = RunsOf(now);
    now.finish();
    transaction.Commit();
    return packet;
}
