#include "server/Requisitions.h"

#include "server/QueryPacket.h"
#include "services/appserver/ListText.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/RpcError.h"
#include "services/appserver/ServerObject.h"
#include "services/common/DateText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// The statements of the two methods, in the order they run. %N are the pieces that
// differ between the databases (db/'s Sql:: helpers) and the selection's conditions on
// PROGSERV p; every value is a bound parameter. A column that fills a packet field is
// named after it.
namespace Statement {

// Offered: schedules with at least one map no run has taken yet.
const QString Candidates = QStringLiteral(R"sql(
    SELECT 'N' AS IDMARCADO, p.CHAVE AS CHAVE, c.SGCIA AS SGCIA, p.NRPROGSERV AS NRPROGSERV,
           %1 AS DTDECOLINI, %2 AS DTDECOLFIN
    FROM PROGSERV p JOIN COMPANHIA c ON c.CDCIA = p.CDCIA
    WHERE %3 AND EXISTS (SELECT 1 FROM MAPAPROD m WHERE m.IDPROGSERV = p.IDPROGSERV AND NOT EXISTS (
        SELECT 1 FROM MAPATOMADO t WHERE t.IDPROGSERV = m.IDPROGSERV AND t.NRMAPA = m.NRMAPA))
    ORDER BY c.SGCIA, p.NRPROGSERV)sql");

const QString IsBranch = QStringLiteral(R"sql(SELECT 1 FROM FILIAL WHERE CDFILIAL = ?)sql");

// A call of the same key that ran meanwhile has recorded it already.
const QString RecordRun = QStringLiteral(R"sql(
    INSERT INTO GERACAO (DTGERACAO, CLIENTE, USUARIO, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, CHAVEPEDIDO,
                         DONOPEDIDO, HASHPEDIDO)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (DONOPEDIDO, CHAVEPEDIDO) DO NOTHING)sql");

// The branch's counter row is the lock: generations of one branch run one after the
// other, and each sees the lines the one before it took. %1: FOR UPDATE on PostgreSQL,
// first with SKIP LOCKED, which gives no row while another transaction holds it.
const QString AddCounter = QStringLiteral(R"sql(INSERT INTO NUMERADOR (CDFILIAL, ULTIMO) VALUES (?, 0) ON CONFLICT DO NOTHING)sql");
const QString LockCounter = QStringLiteral(R"sql(SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = ?%1)sql");

// The run its owner's request key already made, read under the branch's lock: a call of
// the same key waits for the one before it and then finds its run, what it was asked,
// and when it was reversed since (%1: the reversal's time as text).
const QString RunOfKey = QStringLiteral(R"sql(
    SELECT g.IDGERACAO, g.RESULTADO, %1, g.HASHPEDIDO, g.PARAMETROS
    FROM GERACAO g LEFT JOIN GERACAO e ON e.IDESTORNADA = g.IDGERACAO
    WHERE g.DONOPEDIDO = ? AND g.CHAVEPEDIDO = ?)sql");

// No row when a call of the same owner and key on another branch, under another lock,
// has recorded its run meanwhile: PostgreSQL waits for that call's end at the index.
const QString StartRun = QStringLiteral(R"sql(
    INSERT INTO GERACAO (DTGERACAO, CLIENTE, USUARIO, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, CHAVEPEDIDO,
                         DONOPEDIDO, HASHPEDIDO)
    VALUES (?, ?, ?, ?, ?, 'OK', 0, ?, ?, ?) ON CONFLICT (DONOPEDIDO, CHAVEPEDIDO) DO NOTHING RETURNING IDGERACAO)sql");

// Take the selected schedules' maps that no run has taken, then sum the lines of exactly
// those maps per group (airline, sector, production date, shift) and product: headers
// and items come from that one table. A map already taken
// is left out by MAPATOMADO's key: a NOT EXISTS against the table being filled would
// rescan, for every map, the rows the same statement has added so far.
const QString TakeMaps = QStringLiteral(R"sql(
    INSERT INTO MAPATOMADO (IDPROGSERV, NRMAPA, IDGERACAO)
    SELECT h.IDPROGSERV, h.NRMAPA, CAST(? AS BIGINT) FROM PROGSERV p JOIN MAPA h ON h.IDPROGSERV = p.IDPROGSERV
    WHERE %1 ON CONFLICT DO NOTHING)sql");

// PostgreSQL plans the sums by how many maps it thinks the run took; MAPATOMADO's
// statistics cannot know the run's own rows, and a plan for a few maps sorts all the
// lines instead of hashing them. So the take also keeps the maps in a temporary table
// of the run's own, analysed before the sums (another session's ANALYZE of MAPATOMADO
// would wait for it, and it for them).
const QString CreateTaken = QStringLiteral(R"sql(CREATE TEMP TABLE TOMADO (IDPROGSERV BIGINT, NRMAPA INTEGER) ON COMMIT DROP)sql");
const QString KeepTaken = QStringLiteral(R"sql(
    WITH t AS (%1 RETURNING IDPROGSERV, NRMAPA) INSERT INTO TOMADO SELECT IDPROGSERV, NRMAPA FROM t)sql");
const QString AnalyzeTaken = QStringLiteral(R"sql(ANALYZE TOMADO)sql");
// The maps the run took, as the sums read them.
const QString TakenPostgreSQL = QStringLiteral(R"sql(TOMADO)sql");
const QString TakenSQLite = QStringLiteral(R"sql((SELECT IDPROGSERV, NRMAPA FROM MAPATOMADO WHERE IDGERACAO = ?))sql");

// SQLite keeps a temporary table until the connection closes; PostgreSQL drops it at
// the commit (%2).
const QString DropSums = QStringLiteral(R"sql(DROP TABLE IF EXISTS temp.SOMA)sql");
const QString CreateSums = QStringLiteral(R"sql(
    CREATE TEMP TABLE SOMA (CDCIA VARCHAR(4), CDSETOR VARCHAR(4), DTPRODUCAO %1,
                            NRTURNO VARCHAR(2), CDPRODUTO VARCHAR(10), QTPRODUTO BIGINT)%2)sql");

// Products join after the sums, on a few rows instead of on every line. %1: the maps
// the run took.
const QString Sum = QStringLiteral(R"sql(
    INSERT INTO SOMA
    SELECT g.CDCIA, pr.CDSETOR, g.DTPRODUCAO, g.NRTURNO, g.CDPRODUTO, g.QTPRODUTO
    FROM (SELECT p.CDCIA, m.DTPRODUCAO, m.NRTURNO, m.CDPRODUTO, SUM(m.QTPRODUTO) AS QTPRODUTO
          FROM %1 t JOIN PROGSERV p ON p.IDPROGSERV = t.IDPROGSERV
          JOIN MAPAPROD m ON m.IDPROGSERV = t.IDPROGSERV AND m.NRMAPA = t.NRMAPA
          GROUP BY p.CDCIA, m.DTPRODUCAO, m.NRTURNO, m.CDPRODUTO) g
    JOIN PRODUTO pr ON pr.CDPRODUTO = g.CDPRODUTO)sql");

const QString Groups = QStringLiteral(R"sql(SELECT DISTINCT CDCIA, CDSETOR, DTPRODUCAO, NRTURNO FROM SOMA)sql");
const QString CountGroups = QStringLiteral(R"sql(SELECT COUNT(*) FROM (%1) g)sql");

// The requisition number of a group: the branch, then its six-digit sequence.
const QString NumberPostgreSQL = QStringLiteral(R"sql(CAST(? AS text) || lpad(CAST(CAST(? AS integer) + N AS text), 6, '0'))sql");
const QString NumberSQLite = QStringLiteral(R"sql(? || printf('%06d', ? + N))sql");

// The groups are numbered in their order, each once: a rank over every summed row costs
// a window over all of them. %1: the number, %2: the groups.
const QString Headers = QStringLiteral(R"sql(
    INSERT INTO REQUIPROD (NRREQUIPROD, IDGERACAO, CDFILIAL, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO, DTREQUIPRD)
    SELECT %1, ?, ?, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO, ?
    FROM (SELECT CDCIA, CDSETOR, DTPRODUCAO, NRTURNO, ROW_NUMBER() OVER (ORDER BY CDCIA, CDSETOR, DTPRODUCAO, NRTURNO) AS N
          FROM (%2) d) g)sql");
// Each sum to its group's header, by the run's unique key on the group.
const QString Items = QStringLiteral(R"sql(
    INSERT INTO ITREQUIPROD (NRREQUIPROD, CDPRODUTO, QTPRODUTO)
    SELECT r.NRREQUIPROD, s.CDPRODUTO, s.QTPRODUTO FROM SOMA s
    JOIN REQUIPROD r ON r.IDGERACAO = ? AND r.CDCIA = s.CDCIA AND r.CDSETOR = s.CDSETOR
                    AND r.DTPRODUCAO = s.DTPRODUCAO AND r.NRTURNO = s.NRTURNO)sql");

const QString CountRun = QStringLiteral(R"sql(UPDATE GERACAO SET QTREQUIPROD = ? WHERE IDGERACAO = ?)sql");
const QString AdvanceCounter = QStringLiteral(R"sql(UPDATE NUMERADOR SET ULTIMO = ? WHERE CDFILIAL = ?)sql");

const QString Made = QStringLiteral(R"sql(
    SELECT r.CDCIA AS CDCIA, c.SGCIA AS SGCIA, r.NRREQUIPROD AS NRREQUIPROD, r.CDSETOR AS CDSETOR,
           s.NMSETOR AS NMSETOR, %1 AS DTPRODUCAO, %2 AS DTREQUIPRD, r.NRTURNO AS NRTURNO, t.DSTURNO AS DSTURNO
    FROM REQUIPROD r JOIN COMPANHIA c ON c.CDCIA = r.CDCIA
    JOIN SETOR s ON s.CDSETOR = r.CDSETOR JOIN TURNO t ON t.NRTURNO = r.NRTURNO
    WHERE r.IDGERACAO = ? ORDER BY r.NRREQUIPROD)sql");

} // namespace Statement

[[noreturn]] void Refuse(const QString &message)
{
    throw TRpcError(RpcCode::ApplicationError, message);
}

QString DayText(const QDate &date)
{
    return date.toString(Qt::ISODate); // yyyy-MM-dd; a pattern would go through the locale
}

QString StampText(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString CheckFlag(const QString &flag, const QString &what)
{
    const QString f = flag.trimmed().toUpper();
    if (!f.isEmpty() && f != QLatin1String("T"))
        Refuse(QStringLiteral("Indicador de %1 inválido: \"%2\" (use \"T\" para todas ou vazio para a lista).").arg(what, flag));
    return f;
}

QStringList CheckList(const QString &text, const QString &what)
{
    QString error;
    const std::optional<QStringList> keys = ListText::Parse(text, &error);
    if (!keys)
        Refuse(QStringLiteral("Lista de %1 inválida: %2").arg(what, error));
    if (keys->isEmpty())
        Refuse(QStringLiteral("A lista de %1 está vazia.").arg(what));
    return *keys;
}

// A selection is picked from what GetPesqProgServ offered, and no branch has this many
// schedules on offer at once; a longer list is no real selection, and is refused before
// anything is read or written, whatever its flag.
constexpr qsizetype MaxListKeys = 50000;
// That many of the longest keys (CHAVE, 15 characters), quoted, with their commas.
constexpr qsizetype MaxListChars = MaxListKeys * 18;
// What a run record keeps of a list: its start, cut at a key.
constexpr qsizetype StoredListChars = 2000;

void CheckSize(const QString &list, const QString &what)
{
    if (list.size() > MaxListChars)
        Refuse(QStringLiteral("Lista de %1 longa demais: %2 caracteres (no máximo %3).").arg(what).arg(list.size()).arg(MaxListChars));
}

QString StoredList(const QString &list)
{
    if (list.size() <= StoredListChars)
        return list;
    return list.left(list.lastIndexOf(QLatin1String("','"), StoredListChars - 2) + 1);
}

QString JsonList(const QStringList &keys)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
}

} // namespace

int LockBranch(QSqlDatabase &db, TDialect dialect, const QString &branch, const std::function<void()> &lockWait)
{
    const bool pg = dialect == TDialect::PostgreSQL;
    Exec(db, Statement::AddCounter, {branch});
    QSqlQuery counter = Exec(db, Statement::LockCounter.arg(pg ? QStringLiteral(" FOR UPDATE SKIP LOCKED") : QString()), {branch});
    bool locked = counter.next();
    if (!locked && pg) {
        counter.finish();
        if (lockWait)
            lockWait();
        counter = Exec(db, Statement::LockCounter.arg(QStringLiteral(" FOR UPDATE")), {branch});
        locked = counter.next();
    }
    const int last = locked ? counter.value(0).toInt() : 0;
    counter.finish();
    return last;
}

TRequisitions::TRequisitions(QSqlDatabase db, TDialect dialect, TStatementCache &statements)
    : m_db(std::move(db))
    , m_dialect(dialect)
    , m_statements(statements)
{
}

void TRequisitions::RequireBranch(const QString &branch)
{
    QSqlQuery &known = m_statements.Exec(m_db, Statement::IsBranch, {branch});
    const bool isKnown = known.next();
    // A statement left open would keep SQLite's read snapshot into the generation's write.
    known.finish();
    if (!isKnown)
        Refuse(QStringLiteral("Filial não cadastrada: \"%1\".").arg(branch));
}

TRequisitions::TSelection TRequisitions::Select(const QString &branch, bool checkBranch, QString &allAirlines,
                                                QString &airlineList, QString *allSchedules, QString *scheduleList,
                                                const QDate &start, const QDate &end)
{
    const bool wellFormed = branch.size() == 4 && std::all_of(branch.begin(), branch.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
    });
    if (!wellFormed)
        Refuse(QStringLiteral("Filial inválida: \"%1\" (esperados 4 letras maiúsculas ou dígitos).").arg(branch));
    if (start > end)
        Refuse(QStringLiteral("Data final deve ser maior ou igual à data inicial."));
    CheckSize(airlineList, QStringLiteral("companhias"));
    if (scheduleList)
        CheckSize(*scheduleList, QStringLiteral("programações"));
    if (checkBranch)
        RequireBranch(branch);

    TSelection s;
    // Up to the last microsecond of the last day, not before the next day: the day after
    // 31/12/9999 has no text the databases read.
    s.where = QStringLiteral("p.CDFILIAL = ? AND p.DTDECOLINI >= ? AND p.DTDECOLINI <= ?");
    s.values = {branch, DayText(start), DayText(end) + QStringLiteral(" 23:59:59.999999")};
    try {
        allAirlines = CheckFlag(allAirlines, QStringLiteral("companhias"));
        if (allAirlines.isEmpty()) {
            const QStringList keys = CheckList(airlineList, QStringLiteral("companhias"));
            if (keys.size() > MaxListKeys)
                Refuse(QStringLiteral("Lista de companhias longa demais: %1 chaves (no máximo %2).").arg(keys.size()).arg(MaxListKeys));
            s.airlines = keys.size();
            airlineList = ListText::Format(keys);
            s.where += QStringLiteral(" AND p.CDCIA IN ") + Sql::InJsonList(m_dialect);
            s.values << JsonList(keys);
        }
        if (allSchedules) {
            *allSchedules = CheckFlag(*allSchedules, QStringLiteral("programações"));
            if (allSchedules->isEmpty()) {
                const QStringList keys = CheckList(*scheduleList, QStringLiteral("programações"));
                if (keys.size() > MaxListKeys)
                    Refuse(QStringLiteral("Lista de programações longa demais: %1 chaves (no máximo %2).").arg(keys.size()).arg(MaxListKeys));
                s.schedules = keys.size();
                *scheduleList = ListText::Format(keys);
                s.where += QStringLiteral(" AND p.CHAVE IN ") + Sql::InJsonList(m_dialect);
                s.values << JsonList(keys);
            }
        }
    } catch (const TRpcError &) {
        // An unknown branch is still the first thing said.
        if (!checkBranch)
            RequireBranch(branch);
        throw;
    }
    return s;
}

QByteArray TRequisitions::GetPesqProgServ(const QString &branch, QString &allAirlines, QString &airlineList,
                                          const QString &startText, const QString &endText)
{
    const std::optional<QDate> start = ReadEditDate(startText);
    if (!start)
        Refuse(QStringLiteral("Data inicial inválida: \"%1\" (esperado dd/mm/aaaa).").arg(startText));
    const std::optional<QDate> end = ReadEditDate(endText);
    if (!end)
        Refuse(QStringLiteral("Data final inválida: \"%1\" (esperado dd/mm/aaaa).").arg(endText));
    // The branch is looked up only when no schedule is found: a schedule's branch is one
    // FILIAL holds, and a lookup of its own costs the call another read of the database.
    const TSelection s = Select(branch, false, allAirlines, airlineList, nullptr, nullptr, *start, *end);

    const QString sql = Statement::Candidates.arg(Sql::AsText(m_dialect, QStringLiteral("p.DTDECOLINI")),
                                                  Sql::AsText(m_dialect, QStringLiteral("p.DTDECOLFIN")), s.where);
    QByteArray packet;
    bool found = false;
    if (m_dialect == TDialect::PostgreSQL) {
        const TStatementCache::TPgResult result = m_statements.ExecPostgreSQL(m_db, sql, s.values);
        packet = PacketJsonOf(result.get(), PacketFields::ScheduleCandidates());
        found = PQntuples(result.get()) > 0;
    } else {
        const TDataPacket rows = PacketOf(m_statements.Exec(m_db, sql, s.values), PacketFields::ScheduleCandidates());
        packet = rows.ToJsonBytes();
        found = !rows.rows.isEmpty();
    }
    if (!found)
        RequireBranch(branch);
    return packet;
}

bool TRequisitions::RecordRun(const QString &client, const QVariant &user, const QString &branch, const TRequest &request,
                              const QString &outcome, int count)
{
    QSqlQuery recorded = Exec(m_db, Statement::RecordRun,
                              {StampText(QDateTime::currentDateTime()), client.left(100), user, branch, request.parameters,
                               outcome, count, request.key, request.owner, request.fingerprint});
    return recorded.numRowsAffected() > 0;
}

TDataPacket TRequisitions::MadeBy(qint64 runId)
{
    QSqlQuery made = Exec(m_db,
                          Statement::Made.arg(Sql::AsText(m_dialect, QStringLiteral("r.DTPRODUCAO")),
                                              Sql::AsText(m_dialect, QStringLiteral("r.DTREQUIPRD"))),
                          {runId});
    const TDataPacket packet = PacketOf(made, PacketFields::Requisitions());
    made.finish();
    return packet;
}

std::optional<TDataPacket> TRequisitions::AnswerOfKey(const TRequest &request)
{
    if (request.key.isNull())
        return std::nullopt;
    QSqlQuery earlier = Exec(m_db, Statement::RunOfKey.arg(Sql::AsText(m_dialect, QStringLiteral("e.DTGERACAO"))),
                             {request.owner, request.key});
    if (!earlier.next())
        return std::nullopt;
    const qint64 earlierId = earlier.value(0).toLongLong();
    const bool made = earlier.value(1).toString() == QLatin1String("OK");
    const QVariant reversed = earlier.value(2);
    const QVariant fingerprint = earlier.value(3);
    const QString parameters = earlier.value(4).toString();
    earlier.finish();
    // A run made before keys had their fingerprint is known by what it recorded, which
    // holds the whole call only when no list was cut.
    const bool same = fingerprint.isNull() ? request.whole && parameters == request.parameters
                                           : fingerprint.toString() == request.fingerprint.toString();
    if (!same)
        Refuse(QStringLiteral("A chave deste pedido já foi usada na geração %1, com outros parâmetros (filial, período, "
                              "companhias ou programações); nada foi gerado.")
                   .arg(earlierId));
    // Its requisitions are gone, and generating again would not be what was asked.
    if (!reversed.isNull())
        Refuse(QStringLiteral("A geração %1 deste pedido foi estornada em %2; nada foi gerado.")
                   .arg(earlierId)
                   .arg(DateTimeFromDatabase(reversed).toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
    if (!made)
        Refuse(ServerObject::NoMapsMarker);
    return MadeBy(earlierId);
}

TDataPacket TRequisitions::GeraRequiProd(const QString &branch, QString &allAirlines, QString &airlineList,
                                         QString &allSchedules, QString &scheduleList, const QDate &start,
                                         const QDate &end, const QString &client, const QString &user,
                                         const QString &requestKey, const QString &keyOwner,
                                         const std::function<void()> &lockWait)
{
    const TSelection s = Select(branch, true, allAirlines, airlineList, &allSchedules, &scheduleList, start, end);
    const QString airlines = allAirlines.isEmpty() ? airlineList : QString();
    const QString schedules = allSchedules.isEmpty() ? scheduleList : QString();
    TRequest request;
    // What was asked, in a bounded form: a list the flag sets aside is not kept, a long
    // one only its start, beside its number of keys.
    request.parameters = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("filial"), branch},
                                  {QStringLiteral("todasCia"), allAirlines},
                                  {QStringLiteral("listaCia"), StoredList(airlines)},
                                  {QStringLiteral("qtCia"), s.airlines},
                                  {QStringLiteral("todasProg"), allSchedules},
                                  {QStringLiteral("listaProg"), StoredList(schedules)},
                                  {QStringLiteral("qtProg"), s.schedules},
                                  {QStringLiteral("inicio"), DayText(start)},
                                  {QStringLiteral("fim"), DayText(end)}})
            .toJson(QJsonDocument::Compact));
    request.whole = airlines.size() <= StoredListChars && schedules.size() <= StoredListChars;
    if (!requestKey.isEmpty()) {
        request.key = requestKey;
        request.owner = keyOwner.left(100);
        // The whole call in its canonical form, each list whole.
        const QByteArray call = QJsonDocument(QJsonArray{branch, allAirlines, airlines, allSchedules, schedules, DayText(start),
                                                         DayText(end)})
                                    .toJson(QJsonDocument::Compact);
        request.fingerprint = QString::fromLatin1(QCryptographicHash::hash(call, QCryptographicHash::Sha256).toHex());
    }
    const QString stamp = StampText(QDateTime::currentDateTime());
    const bool pg = m_dialect == TDialect::PostgreSQL;

    TTransaction transaction(m_db, m_dialect, lockWait);
    const int last = LockBranch(m_db, m_dialect, branch, lockWait);

    const QVariant userValue = user.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(user);
    if (const std::optional<TDataPacket> answer = AnswerOfKey(request)) {
        transaction.Commit();
        return *answer;
    }

    QSqlQuery run = Exec(m_db, Statement::StartRun,
                         {stamp, client.left(100), userValue, branch, request.parameters, request.key, request.owner,
                          request.fingerprint});
    if (!run.next()) {
        // The same owner's key on another branch won the index: answered as a call of
        // the key after it, from its run.
        run.finish();
        const std::optional<TDataPacket> answer = AnswerOfKey(request);
        if (!answer)
            throw TRpcError(RpcCode::InternalError, QStringLiteral("The run record gave no number."));
        transaction.Commit();
        return *answer;
    }
    const qint64 runId = run.value(0).toLongLong();
    run.finish();

    const QString take = Statement::TakeMaps.arg(s.where);
    if (pg) {
        Exec(m_db, Statement::CreateTaken);
        Exec(m_db, Statement::KeepTaken.arg(take), QVariantList{runId} + s.values);
        Exec(m_db, Statement::AnalyzeTaken);
    } else {
        Exec(m_db, take, QVariantList{runId} + s.values);
        Exec(m_db, Statement::DropSums);
    }
    Exec(m_db, Statement::CreateSums.arg(Sql::Date(m_dialect), pg ? QStringLiteral(" ON COMMIT DROP") : QString()));
    if (pg)
        Exec(m_db, Statement::Sum.arg(Statement::TakenPostgreSQL));
    else
        Exec(m_db, Statement::Sum.arg(Statement::TakenSQLite), {runId});
    QSqlQuery counted = Exec(m_db, Statement::CountGroups.arg(Statement::Groups));
    const int count = counted.next() ? counted.value(0).toInt() : 0;
    counted.finish();
    if (count == 0) {
        transaction.Rollback();
        // A call of the same key that recorded its run meanwhile answers for this one too.
        if (!RecordRun(client, userValue, branch, request, ServerObject::NoMapsKey, 0)) {
            if (const std::optional<TDataPacket> answer = AnswerOfKey(request))
                return *answer;
        }
        Refuse(ServerObject::NoMapsMarker);
    }
    if (last + count > 999999)
        Refuse(QStringLiteral("A numeração de requisições da filial %1 está esgotada.").arg(branch));
    const QString number = pg ? Statement::NumberPostgreSQL : Statement::NumberSQLite;
    Exec(m_db, Statement::Headers.arg(number, Statement::Groups), {branch, last, runId, branch, stamp});
    Exec(m_db, Statement::Items, {runId});
    Exec(m_db, Statement::CountRun, {count, runId});
    Exec(m_db, Statement::AdvanceCounter, {last + count, branch});

    const TDataPacket packet = MadeBy(runId);
    transaction.Commit();
    return packet;
}
