#include "server/Requisitions.h"

#include "db/Errors.h"
#include "services/appserver/ListText.h"
#include "services/appserver/PacketFields.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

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

// The number written in `count` digits at `at`; 0, which is no year, month or day, when
// one of them is not a digit.
int Digits(const QString &text, qsizetype at, qsizetype count)
{
    int n = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const unsigned digit = unsigned(text[i].unicode()) - u'0';
        if (digit > 9)
            return 0;
        n = n * 10 + int(digit);
    }
    return n;
}

// Date-times come back as ISO text ("yyyy-MM-dd" or "yyyy-MM-dd HH:mm:ss") from both
// databases; read by hand, as a large packet has many of them. Wall-clock values, held
// as Qt::UTC as the packets hold them: local time would look up the zone rules for each.
QDateTime FromText(const QVariant &value)
{
    const QString text = value.toString();
    if (text.size() < 10)
        return {};
    const QDate date(Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2));
    if (text.size() < 19)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    return QDateTime(date, QTime(Digits(text, 11, 2), Digits(text, 14, 2), Digits(text, 17, 2)), Qt::UTC);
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

QString JsonList(const QStringList &keys)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(keys)).toJson(QJsonDocument::Compact));
}

} // namespace

TRequisitions::TRequisitions(QSqlDatabase db, TDialect dialect, TStatementCache &statements)
    : m_db(std::move(db))
    , m_dialect(dialect)
    , m_statements(statements)
{
}

std::optional<QDate> TRequisitions::ParseEditDate(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() != 10 || t[2] != u'/' || t[5] != u'/')
        return std::nullopt;
    const QDate date(Digits(t, 6, 4), Digits(t, 3, 2), Digits(t, 0, 2));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

void TRequisitions::RequireBranch(const QString &branch)
{
    QSqlQuery &known = m_statements.Exec(m_db, QStringLiteral("SELECT 1 FROM FILIAL WHERE CDFILIAL = ?"), {branch});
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
    if (checkBranch)
        RequireBranch(branch);

    TSelection s;
    s.where = QStringLiteral("p.CDFILIAL = ? AND p.DTDECOLINI >= ? AND p.DTDECOLINI < ?");
    s.values = {branch, DayText(start), DayText(end.addDays(1))};
    try {
        allAirlines = CheckFlag(allAirlines, QStringLiteral("companhias"));
        if (allAirlines.isEmpty()) {
            const QStringList keys = CheckList(airlineList, QStringLiteral("companhias"));
            airlineList = ListText::Format(keys);
            s.where += QStringLiteral(" AND p.CDCIA IN ") + Sql::InJsonList(m_dialect);
            s.values << JsonList(keys);
        }
        if (allSchedules) {
            *allSchedules = CheckFlag(*allSchedules, QStringLiteral("programações"));
            if (allSchedules->isEmpty()) {
                const QStringList keys = CheckList(*scheduleList, QStringLiteral("programações"));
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

TDataPacket TRequisitions::GetPesqProgServ(const QString &branch, QString &allAirlines, QString &airlineList,
                                           const QString &startText, const QString &endText)
{
    const std::optional<QDate> start = ParseEditDate(startText);
    if (!start)
        Refuse(QStringLiteral("Data inicial inválida: \"%1\" (esperado dd/mm/aaaa).").arg(startText));
    const std::optional<QDate> end = ParseEditDate(endText);
    if (!end)
        Refuse(QStringLiteral("Data final inválida: \"%1\" (esperado dd/mm/aaaa).").arg(endText));
    // The branch is looked up only when no schedule is found: a schedule's branch is one
    // FILIAL holds, and a lookup of its own costs the call another read of the database.
    const TSelection s = Select(branch, false, allAirlines, airlineList, nullptr, nullptr, *start, *end);

    // Offered: schedules with at least one map no run has taken yet.
    QSqlQuery &q = m_statements.Exec(m_db,
                       QStringLiteral("SELECT p.CHAVE, c.SGCIA, p.NRPROGSERV, %1, %2 FROM PROGSERV p "
                                      "JOIN COMPANHIA c ON c.CDCIA = p.CDCIA WHERE %3 AND EXISTS ("
                                      "SELECT 1 FROM MAPAPROD m WHERE m.IDPROGSERV = p.IDPROGSERV AND NOT EXISTS ("
                                      "SELECT 1 FROM MAPATOMADO t WHERE t.IDPROGSERV = m.IDPROGSERV "
                                      "AND t.NRMAPA = m.NRMAPA)) "
                                      "ORDER BY c.SGCIA, p.NRPROGSERV")
                           .arg(Sql::AsText(m_dialect, QStringLiteral("p.DTDECOLINI")),
                                Sql::AsText(m_dialect, QStringLiteral("p.DTDECOLFIN")), s.where),
                       s.values);
    TDataPacket packet;
    packet.fields = PacketFields::ScheduleCandidates();
    while (q.next())
        packet.rows.append({QStringLiteral("N"), q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                            FromText(q.value(3)), FromText(q.value(4))});
    if (packet.rows.isEmpty())
        RequireBranch(branch);
    return packet;
}

void TRequisitions::RecordRun(const QString &client, const QString &branch, const QString &parameters,
                              const QString &outcome, int count)
{
    Exec(m_db,
         QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                        "VALUES (?, ?, ?, ?, ?, ?)"),
         {StampText(QDateTime::currentDateTime()), client.left(100), branch, parameters, outcome, count});
}

void TRequisitions::RefreshTakenStatistics(int taken)
{
    // PostgreSQL plans the sums by how many maps it thinks a run takes. When a run took many
    // against what the statistics know (a young table, a first large run), the next one
    // would sort its lines instead of hashing them, several times slower; autovacuum
    // comes too late for runs in a row. A failure here only leaves the old statistics.
    QSqlQuery known(m_db);
    if (!known.exec(QStringLiteral("SELECT reltuples FROM pg_class WHERE oid = 'mapatomado'::regclass")) || !known.next())
        return;
    const double rows = known.value(0).toDouble();
    known.finish();
    if (double(taken) * 10 > rows)
        QSqlQuery(m_db).exec(QStringLiteral("ANALYZE MAPATOMADO"));
}

TDataPacket TRequisitions::GeraRequiProd(const QString &branch, QString &allAirlines, QString &airlineList,
                                         QString &allSchedules, QString &scheduleList, const QDate &start,
                                         const QDate &end, const QString &client)
{
    const TSelection s = Select(branch, true, allAirlines, airlineList, &allSchedules, &scheduleList, start, end);
    const QString parameters = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("filial"), branch},
                                  {QStringLiteral("todasCia"), allAirlines},
                                  {QStringLiteral("listaCia"), airlineList},
                                  {QStringLiteral("todasProg"), allSchedules},
                                  {QStringLiteral("listaProg"), scheduleList},
                                  {QStringLiteral("inicio"), DayText(start)},
                                  {QStringLiteral("fim"), DayText(end)}})
            .toJson(QJsonDocument::Compact));
    const QString stamp = StampText(QDateTime::currentDateTime());
    const bool pg = m_dialect == TDialect::PostgreSQL;
    const QString temp = pg ? QStringLiteral(" ON COMMIT DROP") : QString();

    Exec(m_db, Sql::Begin(m_dialect));
    bool open = true;
    try {
        // The branch's counter row is the lock: generations of one branch run one after the
        // other, and each sees the lines the one before it took.
        Exec(m_db, QStringLiteral("INSERT INTO NUMERADOR (CDFILIAL, ULTIMO) VALUES (?, 0) ON CONFLICT DO NOTHING"), {branch});
        QSqlQuery counter = Exec(m_db,
                                 QStringLiteral("SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = ?")
                                     + (pg ? QStringLiteral(" FOR UPDATE") : QString()),
                                 {branch});
        const int last = counter.next() ? counter.value(0).toInt() : 0;
        counter.finish();

        QSqlQuery run = Exec(m_db,
                             QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, "
                                            "QTREQUIPROD) VALUES (?, ?, ?, ?, 'OK', 0) RETURNING IDGERACAO"),
                             {stamp, client.left(100), branch, parameters});
        if (!run.next())
            throw TRpcError(RpcCode::InternalError, QStringLiteral("The run record gave no number."));
        const qint64 runId = run.value(0).toLongLong();
        run.finish();

        // Take the selected schedules' maps that no run has taken, then sum the lines of
        // exactly those maps per group (airline, sector, production date, shift) and
        // product, each group with its rank: headers and items come from that one table.
        const int taken = Exec(m_db, QStringLiteral("INSERT INTO MAPATOMADO (IDPROGSERV, NRMAPA, IDGERACAO) SELECT "
                                                    "h.IDPROGSERV, h.NRMAPA, CAST(? AS BIGINT) FROM PROGSERV p JOIN MAPA h ON "
                                                    "h.IDPROGSERV = p.IDPROGSERV WHERE %1 AND NOT EXISTS (SELECT 1 FROM "
                                                    "MAPATOMADO t WHERE t.IDPROGSERV = h.IDPROGSERV AND t.NRMAPA = h.NRMAPA)")
                                         .arg(s.where),
                               QVariantList{runId} + s.values)
                              .numRowsAffected();
        if (!pg)
            Exec(m_db, QStringLiteral("DROP TABLE IF EXISTS temp.SOMA"));
        // Products join after the sums, on a few rows instead of on every line.
        Exec(m_db, QStringLiteral("CREATE TEMP TABLE SOMA (N INTEGER, CDCIA VARCHAR(4), CDSETOR VARCHAR(4), DTPRODUCAO %1, "
                                  "NRTURNO VARCHAR(2), CDPRODUTO VARCHAR(10), QTPRODUTO BIGINT)%2")
                       .arg(Sql::Date(m_dialect), temp));
        Exec(m_db, QStringLiteral("INSERT INTO SOMA SELECT DENSE_RANK() OVER (ORDER BY g.CDCIA, pr.CDSETOR, "
                                  "g.DTPRODUCAO, g.NRTURNO) AS N, g.CDCIA, pr.CDSETOR, g.DTPRODUCAO, g.NRTURNO, g.CDPRODUTO, "
                                  "g.QTPRODUTO FROM (SELECT p.CDCIA, m.DTPRODUCAO, m.NRTURNO, m.CDPRODUTO, "
                                  "SUM(m.QTPRODUTO) AS QTPRODUTO FROM MAPATOMADO t JOIN PROGSERV p ON p.IDPROGSERV = t.IDPROGSERV "
                                  "JOIN MAPAPROD m ON m.IDPROGSERV = t.IDPROGSERV AND m.NRMAPA = t.NRMAPA "
                                  "WHERE t.IDGERACAO = ? GROUP BY p.CDCIA, m.DTPRODUCAO, m.NRTURNO, m.CDPRODUTO) g "
                                  "JOIN PRODUTO pr ON pr.CDPRODUTO = g.CDPRODUTO"),
             {runId});
        QSqlQuery counted = Exec(m_db, QStringLiteral("SELECT COALESCE(MAX(N), 0) FROM SOMA"));
        const int count = counted.next() ? counted.value(0).toInt() : 0;
        counted.finish();
        if (count == 0) {
            Exec(m_db, QStringLiteral("ROLLBACK"));
            open = false;
            RecordRun(client, branch, parameters, QStringLiteral("ProgrSemMapa"), 0);
            Refuse(QStringLiteral("*?ProgrSemMapa"));
        }
        if (last + count > 999999)
            Refuse(QStringLiteral("A numeração de requisições da filial %1 está esgotada.").arg(branch));
        // The requisition number of a group: the branch, then its six-digit sequence.
        const QString number = pg ? QStringLiteral("CAST(? AS text) || lpad(CAST(CAST(? AS integer) + N AS text), 6, '0')")
                                  : QStringLiteral("? || printf('%06d', ? + N)");
        Exec(m_db, QStringLiteral("INSERT INTO REQUIPROD (NRREQUIPROD, IDGERACAO, CDFILIAL, CDCIA, CDSETOR, DTPRODUCAO, "
                                  "NRTURNO, DTREQUIPRD) SELECT %1, ?, ?, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO, ? FROM SOMA "
                                  "GROUP BY N, CDCIA, CDSETOR, DTPRODUCAO, NRTURNO")
                       .arg(number),
             {branch, last, runId, branch, stamp});
        Exec(m_db, QStringLiteral("INSERT INTO ITREQUIPROD (NRREQUIPROD, CDPRODUTO, QTPRODUTO) "
                                  "SELECT %1, CDPRODUTO, QTPRODUTO FROM SOMA")
                       .arg(number),
             {branch, last});
        Exec(m_db, QStringLiteral("UPDATE GERACAO SET QTREQUIPROD = ? WHERE IDGERACAO = ?"), {count, runId});
        Exec(m_db, QStringLiteral("UPDATE NUMERADOR SET ULTIMO = ? WHERE CDFILIAL = ?"), {last + count, branch});

        QSqlQuery q = Exec(m_db,
                           QStringLiteral("SELECT r.CDCIA, c.SGCIA, r.NRREQUIPROD, r.CDSETOR, s.NMSETOR, %1, %2, r.NRTURNO, "
                                          "t.DSTURNO FROM REQUIPROD r JOIN COMPANHIA c ON c.CDCIA = r.CDCIA "
                                          "JOIN SETOR s ON s.CDSETOR = r.CDSETOR JOIN TURNO t ON t.NRTURNO = r.NRTURNO "
                                          "WHERE r.IDGERACAO = ? ORDER BY r.NRREQUIPROD")
                               .arg(Sql::AsText(m_dialect, QStringLiteral("r.DTPRODUCAO")),
                                    Sql::AsText(m_dialect, QStringLiteral("r.DTREQUIPRD"))),
                           {runId});
        TDataPacket packet;
        packet.fields = PacketFields::Requisitions();
        while (q.next())
            packet.rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                                q.value(4).toString(), FromText(q.value(5)), FromText(q.value(6)), q.value(7).toString(),
                                q.value(8).toString()});
        q.finish();
        Exec(m_db, QStringLiteral("COMMIT"));
        if (pg)
            RefreshTakenStatistics(taken);
        return packet;
    } catch (...) {
        if (open)
            QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}
