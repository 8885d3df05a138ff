/*
 * Tests the run history from outside: a test starts a real server process on its own database,
 * sends calls over TCP, and checks both the JSON reply and, by direct SQL, the tables behind it.
 * init() makes the database and then the server for each test row, and cleanup() takes them down
 * in reverse. Tests send through Call() and read replies with Rows(), NamedRows() and ErrorText().
 * RunOf() leads from a generation's reply to its run in GERACAO. A reversal is one more row in
 * that table, whose IDESTORNADA holds the number of the run it undid, so runs and reversals share
 * one number sequence.
 */
#include "tests/ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <vector>

using namespace ServerFixture;

namespace {

// The branch most tests work in. "0002" serves as the other branch, whose runs must stay out of
// this one's answers.
const QString Branch = QStringLiteral("0001");

// Builds the positional arguments of GeraRequiProd. Places 3 and 4 hold the all-schedules flag and
// the quoted list of schedule keys, and callers fill one or the other. Places 5 and 6 are the
// period, which the many-servers test overwrites by index, so the order here must not change.
QJsonArray Generation(const QString &allSchedules, const QString &list, const QString &branch = Branch)
{
    return {branch, QStringLiteral("T"), QString(), allSchedules, list, QStringLiteral("2026-03-01T00:00:00"),
            QStringLiteral("2026-04-30T00:00:00")};
}

QJsonObject Result(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result")).toObject();
}

// An error reply gives an empty array too, because each missing member turns into an empty object
// on the way down. Where no rows is the expected answer, the check for "result" is what tells it
// from a refusal.
QJsonArray Rows(const QJsonObject &reply)
{
    return Result(reply).value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
}

// Empty when the reply holds no error, which the many-servers test uses to tell success from
// refusal.
QString ErrorText(const QJsonObject &reply)
{
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
}

// A row as named values, by the packet's fields.
QJsonObject Named(const QJsonObject &reply, const QJsonArray &row)
{
    // Fields and row values are matched by position alone, so the packet must list its fields in
    // the order of the row's columns.
    const QJsonArray fields = Result(reply).value(QLatin1String("packet")).toObject().value(QLatin1String("fields")).toArray();
    QJsonObject named;
    for (qsizetype i = 0; i < fields.size(); ++i)
        named.insert(fields[i].toObject().value(QLatin1String("name")).toString(), row[i]);
    return named;
}

// Keeps the order of the reply, which the tests compare as part of the result.
QList<QJsonObject> NamedRows(const QJsonObject &reply)
{
    QList<QJsonObject> rows;
    for (const QJsonValue &row : Rows(reply))
        rows << Named(reply, row.toArray());
    return rows;
}

// QFAIL marks the test as failed but returns from this helper only, so the calling test goes on
// with its next statement. The database is passed by value because a QSqlDatabase copy is a handle
// on the same connection.
void Exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        QFAIL(qPrintable(q.lastError().text() + QStringLiteral(": ") + sql));
}

// With LastDay() it forms a period wide enough to hold every date the tests write, for the calls
// where the period is not what is tested.
QString AllDays()
{
    return QStringLiteral("2000-01-01T00:00:00");
}

QString LastDay()
{
    return QStringLiteral("2099-12-31T00:00:00");
}

} // namespace

// The history of runs, as the server answers it over its socket, on SQLite and on
// PostgreSQL.
class TestHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test runs the slot ending in _data first and then the test once for each row, with init()
    // and cleanup() around each. Backends() therefore doubles a test: once on SQLite and once on
    // PostgreSQL.
    void runsNewestFirstWithWhatTheyAsked_data() { Backends(); }
    void runsNewestFirstWithWhatTheyAsked();
    void runsPageWithoutGapOrRepeat_data() { Backends(); }
    void runsPageWithoutGapOrRepeat();
    void requisitionsAndItemsAsGenerated_data() { Backends(); }
    void requisitionsAndItemsAsGenerated();
    void largeRunPagesAcrossRequisitions_data() { Backends(); }
    void largeRunPagesAcrossRequisitions();
    // The rows here, and those of refusedReversalChangesNothing, name cases and not backends, so
    // init() runs them on SQLite.
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();
    void reversalFreesTheMaps_data() { Backends(); }
    void reversalFreesTheMaps();
    void refusedReversalChangesNothing_data();
    void refusedReversalChangesNothing();
    // Borrows the PostgreSQL-only row: the test takes a row lock with FOR UPDATE and watches
    // pg_stat_activity, neither of which SQLite has.
    void reversalWaitsForTheBranchOnAWorker_data() { reversalLostAtTheIndex_data(); }
    void reversalWaitsForTheBranchOnAWorker();
    void reversalLostAtTheIndex_data();
    void reversalLostAtTheIndex();
    void repeatedKeyOfAReversedRun_data() { Backends(); }
    void repeatedKeyOfAReversedRun();
    // Has no rows, so init() first sets up SQLite, which the test then replaces with a PostgreSQL
    // database of its own.
    void generationsAndReversalsFromManyServers();

private:
    static void Backends();
    QJsonObject Call(const QString &method, const QJsonArray &params);
    QString RunOf(const QJsonObject &generated);
    QString Snapshot();

    // The declaration order matters: members are destroyed from last to first, so the server goes
    // before its database and the database before the fixture it was copied from.
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
};

// The row's name carries the choice of backend and init() reads it from there. The column holds
// nothing of use, but Qt Test demands at least one before rows can be added.
void TestHistory::Backends()
{
    QTest::addColumn<int>("unused");
    QTest::newRow("sqlite") << 0;
    QTest::newRow("postgresql") << 0;
}

// The schema, the small data set and a server, on the backend the row names (SQLite
// for tests without rows); skips when that is a PostgreSQL not there.
void TestHistory::initTestCase()
{
    // Build() returns an error text, empty on success, so a failure here prints its reason.
    QCOMPARE(m_fixture.Build(), QString());
}

// Runs before each row of each test, so numbering starts afresh each time. Several tests count on
// that, such as those expecting the first run to be number 1 or the first requisition to end in
// 000001.
void TestHistory::init()
{
    // The tag is null for a test without rows, hence the check before it is compared. Any tag
    // other than "postgresql" means SQLite.
    const bool postgres = QTest::currentDataTag() && QByteArray(QTest::currentDataTag()) == "postgresql";
    m_db = m_fixture.Copy(postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite"));
    if (!m_db)
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    m_server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(m_server->IsRunning());
}

// The server stops first because it works on the database that is dropped next. Resetting an empty
// pointer does nothing, so this also holds after init() has skipped, and the many-servers test can
// call it early.
void TestHistory::cleanup()
{
    m_server.reset();
    m_db.reset();
}

QJsonObject TestHistory::Call(const QString &method, const QJsonArray &params)
{
    return RawCall(m_server->Port(), Line(method, params));
}

// The run that made a generation's requisitions.
QString TestHistory::RunOf(const QJsonObject &generated)
{
    // Place 2 of a requisition row is its number, which leads to the run through REQUIPROD. The
    // reply must hold at least one row, and the run must not be reversed yet, since a reversal
    // deletes the requisitions this looks up.
    const QString number = Rows(generated).first().toArray()[2].toString();
    return Scalar(m_db->Sql(), QStringLiteral("SELECT IDGERACAO FROM REQUIPROD WHERE NRREQUIPROD = '%1'").arg(number));
}

// Everything a reversal could touch, as text.
QString TestHistory::Snapshot()
{
    QString all;
    // ORDER BY fixes the row order, which SQL otherwise leaves open, so two snapshots of unchanged
    // tables are equal as text. GERACAO is included, so even a newly recorded run or reversal
    // shows as a change.
    for (const char *table : {"GERACAO", "REQUIPROD", "ITREQUIPROD", "MAPATOMADO", "NUMERADOR"}) {
        QSqlQuery q(m_db->Sql());
        if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(QLatin1String(table))))
            return q.lastError().text();
        all += QLatin1String(table) + QLatin1Char('\n');
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                all += q.value(i).toString() + QLatin1Char('|');
            all += QLatin1Char('\n');
        }
    }
    return all;
}

void TestHistory::runsNewestFirstWithWhatTheyAsked()
{
    // One schedule; then the rest of the branch; then nothing left; and another branch's run.
    QVERIFY(!Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QString(), QStringLiteral("'0001-0000000001'")))).isEmpty());
    // The schedule of the first run is no longer free, so this run makes 3 requisitions, where the
    // whole branch taken at once makes 6, as requisitionsAndItemsAsGenerated shows.
    QCOMPARE(Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()))).size(), 3);
    // The reply is an error, yet the run is still recorded: it comes back below as the newest one,
    // with the result ProgrSemMapa and 0 requisitions.
    QCOMPARE(ErrorText(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()))),
             QStringLiteral("*?ProgrSemMapa"));
    QVERIFY(!Rows(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString(), QStringLiteral("0002")))).isEmpty());

    const QList<QJsonObject> runs = NamedRows(Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), QString()}));
    // Four calls were made and three are listed, as the run of branch 0002 does not belong here.
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs[0].value(QLatin1String("RESULTADO")).toString(), QStringLiteral("ProgrSemMapa"));
    QCOMPARE(runs[0].value(QLatin1String("QTREQUIPROD")).toInt(), 0);
    QCOMPARE(runs[1].value(QLatin1String("RESULTADO")).toString(), QStringLiteral("OK"));
    QCOMPARE(runs[1].value(QLatin1String("QTREQUIPROD")).toInt(), 3);
    QCOMPARE(runs[1].value(QLatin1String("TODASPROG")).toString(), QStringLiteral("T"));
    QCOMPARE(runs[1].value(QLatin1String("LISTAPROG")).toString(), QString());
    // The count goes with the list: a run for all schedules has an empty list and 0, while the
    // first run, which named one schedule, has 1.
    QCOMPARE(runs[1].value(QLatin1String("QTPROG")).toInt(), 0);
    const QJsonObject first = runs[2];
    QCOMPARE(first.value(QLatin1String("QTREQUIPROD")).toInt(), 3);
    QCOMPARE(first.value(QLatin1String("TODASCIA")).toString(), QStringLiteral("T"));
    QCOMPARE(first.value(QLatin1String("LISTACIA")).toString(), QString());
    QCOMPARE(first.value(QLatin1String("QTCIA")).toInt(), 0);
    QCOMPARE(first.value(QLatin1String("TODASPROG")).toString(), QString());
    QCOMPARE(first.value(QLatin1String("LISTAPROG")).toString(), QStringLiteral("'0001-0000000001'"));
    QCOMPARE(first.value(QLatin1String("QTPROG")).toInt(), 1);
    QCOMPARE(first.value(QLatin1String("DTINICIAL")).toString(), QStringLiteral("2026-03-01T00:00:00"));
    QCOMPARE(first.value(QLatin1String("DTFINAL")).toString(), QStringLiteral("2026-04-30T00:00:00"));
    QVERIFY(first.value(QLatin1String("CLIENTE")).toString().startsWith(QLatin1String("127.0.0.1:")));
    QVERIFY(first.value(QLatin1String("USUARIO")).isNull());
    // The three fields of a reversal are null as long as the run has not been undone.
    for (const char *reversal : {"DTESTORNO", "CLIENTEESTORNO", "USUARIOESTORNO"})
        QVERIFY(first.value(QLatin1String(reversal)).isNull());
    QVERIFY(first.value(QLatin1String("IDGERACAO")).toInt() < runs[1].value(QLatin1String("IDGERACAO")).toInt());
    const QDate day = QDateTime::fromString(first.value(QLatin1String("DTGERACAO")).toString(), Qt::ISODate).date();
    // A day of slack either way, since the run may have been stamped on the other side of a
    // midnight from this check.
    QVERIFY(qAbs(day.daysTo(QDate::currentDate())) <= 1);

    // The days count whole: a period of the first run's day alone, given at midnight, holds
    // it; one that ends the day before holds none of the runs.
    const QString dayText = day.toString(Qt::ISODate) + QStringLiteral("T00:00:00");
    const QList<QJsonObject> ofTheDay = NamedRows(Call(QStringLiteral("GetGeracoes"), {Branch, dayText, dayText, QString()}));
    QVERIFY(!ofTheDay.isEmpty());
    // Newest first puts the first run last. The number of runs is left open, because a later one
    // could fall on the next day if midnight passes during the test.
    QCOMPARE(ofTheDay.last(), first);
    const QString before = day.addDays(-1).toString(Qt::ISODate) + QStringLiteral("T23:59:59");
    const QJsonObject none = Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), before, QString()});
    // Rows() is empty for an error as well, so the presence of a result is checked before the
    // count of 0 means anything.
    QVERIFY2(none.contains(QLatin1String("result")), qPrintable(ErrorText(none)));
    QCOMPARE(Rows(none).size(), 0);
}

void TestHistory::runsPageWithoutGapOrRepeat()
{
    // 230 runs over few distinct seconds (many share one), some of them with a record
    // that is not the JSON the server writes, and reversal rows that are no runs.
    QSqlDatabase db = m_db->Sql();
    // The numeric markers are filled one by one, then branch and record together in a single call,
    // which does not scan inserted text for further markers.
    const QString insert = QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                                          "VALUES ('2026-05-%1 10:00:0%2', 'c', '%3', '%4', 'OK', 1)");
    // In the fourth record each value has the wrong form: a flag of two letters, a count given as
    // text, a list given as a number and 30 February. In the fifth, only qtProg is unusable, since
    // 1.5 is no whole number. Unusable values must come back as null without failing the page.
    const QStringList records = {QStringLiteral("{}"), QStringLiteral("not json"), QStringLiteral("[1]"),
                                 QStringLiteral("{\"todasCia\":\"TT\",\"qtCia\":\"3\",\"listaCia\":5,\"inicio\":\"2026-02-30\"}"),
                                 QStringLiteral("{\"todasCia\":\"T\",\"qtCia\":2,\"qtProg\":1.5,\"inicio\":\"2026-02-03\"}")};
    // Three days times two seconds give 6 distinct times for 230 runs, so the order within one
    // time rests on IDGERACAO. Every seventh run, from i = 0 to 224, goes to branch 0002: 33 runs,
    // which leaves 197.
    for (int i = 0; i < 230; ++i)
        Exec(db, insert.arg(10 + i % 3).arg(i % 2).arg(i % 7 == 0 ? QStringLiteral("0002") : Branch, records[i % records.size()]));
    // Reverses run 2, which is i = 1: a run of branch 0001 whose record is "not json". Its
    // reversal fields can thus come from this row alone.
    Exec(db, QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, IDESTORNADA, "
                            "USUARIO) VALUES ('2026-05-12 08:15:00', '10.0.0.9:5000', '0001', '{}', 'ESTORNO', 1, 2, 'maria')"));
    QStringList expected;
    {
        QSqlQuery q(db);
        // The order is worked out apart from the server, with the reversal row left out. IDGERACAO
        // as second key makes the order total, without which pages could repeat or drop runs that
        // share a time.
        QVERIFY(q.exec(QStringLiteral("SELECT IDGERACAO FROM GERACAO WHERE CDFILIAL = '0001' AND IDESTORNADA IS NULL "
                                      "ORDER BY DTGERACAO DESC, IDGERACAO DESC")));
        while (q.next())
            expected << q.value(0).toString();
    }
    QCOMPARE(expected.size(), 197);

    QStringList listed;
    QList<int> pages;
    QString after;
    // Three pages are expected. The limit of five ends the test with a failed comparison if the
    // server never answers with an empty page.
    for (int page = 0; page < 5; ++page) {
        const QJsonObject reply = Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), after});
        QVERIFY2(reply.contains(QLatin1String("result")), qPrintable(ErrorText(reply)));
        const QList<QJsonObject> runs = NamedRows(reply);
        pages << int(runs.size());
        if (runs.isEmpty())
            break;
        for (const QJsonObject &run : runs) {
            listed << QString::number(run.value(QLatin1String("IDGERACAO")).toInteger());
            // Rows were inserted in the order of i into an empty table, so number n was written
            // with i = n - 1, and its record follows from that. Run 5, for example, has
            // records[4].
            const QString record = records[(listed.last().toInt() - 1) % records.size()];
            if (record == records[4]) {
                QCOMPARE(run.value(QLatin1String("TODASCIA")).toString(), QStringLiteral("T"));
                QCOMPARE(run.value(QLatin1String("QTCIA")).toInt(), 2);
                QCOMPARE(run.value(QLatin1String("DTINICIAL")).toString(), QStringLiteral("2026-02-03T00:00:00"));
            } else {
                for (const char *field : {"TODASCIA", "LISTACIA", "QTCIA", "TODASPROG", "LISTAPROG", "QTPROG", "DTINICIAL", "DTFINAL"})
                    QVERIFY2(run.value(QLatin1String(field)).isNull(), field);
            }
            // Null for each of the five records: four give no usable qtProg and the fifth gives
            // 1.5.
            QVERIFY(run.value(QLatin1String("QTPROG")).isNull());
            if (listed.last() == QLatin1String("2")) {
                QCOMPARE(run.value(QLatin1String("DTESTORNO")).toString(), QStringLiteral("2026-05-12T08:15:00"));
                QCOMPARE(run.value(QLatin1String("CLIENTEESTORNO")).toString(), QStringLiteral("10.0.0.9:5000"));
                QCOMPARE(run.value(QLatin1String("USUARIOESTORNO")).toString(), QStringLiteral("maria"));
                // The run keeps its own client; the reversal's client shows in CLIENTEESTORNO
                // only.
                QCOMPARE(run.value(QLatin1String("CLIENTE")).toString(), QStringLiteral("c"));
            } else {
                QVERIFY(run.value(QLatin1String("DTESTORNO")).isNull());
            }
        }
        // The next page starts from a run number alone, although the order goes by time first. A
        // higher number can therefore stand on a later page, and the server has to find the place
        // of that run in the order.
        after = listed.last();
    }
    // 100 + 97 = 197, then an empty page. Comparing the lists afterwards checks order, gaps and
    // repeats at once.
    QCOMPARE(pages, (QList<int>{100, 97, 0}));
    QCOMPARE(listed, expected);

    // A page after a run of another branch, or of none, is no page of this branch.
    const QString foreign = Scalar(db, QStringLiteral("SELECT MIN(IDGERACAO) FROM GERACAO WHERE CDFILIAL = '0002'"));
    for (const QString &bad : {foreign, QStringLiteral("99999")})
        QCOMPARE(ErrorText(Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), bad})),
                 QStringLiteral("A geração %1 não existe na filial 0001.").arg(bad));
}

void TestHistory::requisitionsAndItemsAsGenerated()
{
    const QJsonObject generated = Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()));
    QCOMPARE(Rows(generated).size(), 6);
    const QString run = RunOf(generated);

    const QJsonObject listed = Call(QStringLiteral("GetRequisicoesGeracao"), {Branch, run, QString()});
    const QJsonArray rows = Rows(listed);
    QCOMPARE(rows.size(), 6);
    qint64 total = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QJsonArray row = rows[i].toArray();
        // The listing has one column more than the generation's reply, the number of items, at the
        // end. With it taken off, the row must equal the one the generation answered.
        const int count = row.takeAt(row.size() - 1).toInt();
        QCOMPARE(row, Rows(generated)[i].toArray());
        const QString number = row[2].toString();
        const QJsonObject items = Call(QStringLiteral("GetItensRequisicao"), {Branch, number, QString()});
        QCOMPARE(Rows(items).size(), count);
        QString previous;
        for (const QJsonObject &item : NamedRows(items)) {
            // Strictly greater, so this checks the order and also that no product comes twice in
            // one requisition.
            QVERIFY(item.value(QLatin1String("CDPRODUTO")).toString() > previous);
            previous = item.value(QLatin1String("CDPRODUTO")).toString();
            QVERIFY(!item.value(QLatin1String("NMPRODUTO")).toString().isEmpty());
            // Added up over all requisitions, to be compared below with the sum over the maps:
            // nothing lost and nothing counted twice.
            total += item.value(QLatin1String("QTPRODUTO")).toInteger();
        }
    }
    // Every line of the branch's maps, summed.
    QCOMPARE(total, Scalar(m_db->Sql(), QStringLiteral("SELECT SUM(m.QTPRODUTO) FROM MAPAPROD m JOIN PROGSERV p "
                                                       "ON p.IDPROGSERV = m.IDPROGSERV WHERE p.CDFILIAL = '0001'"))
                        .toLongLong());
    QCOMPARE(Named(listed, rows[1].toArray()).value(QLatin1String("QTITENS")).toInt(), 2);

    // The run's items are the requisitions' items, in requisition order.
    QJsonArray expected;
    for (const QJsonValue &row : rows) {
        const QString number = row.toArray()[2].toString();
        for (const QJsonValue &item : Rows(Call(QStringLiteral("GetItensRequisicao"), {Branch, number, QString()}))) {
            QJsonArray withNumber = item.toArray();
            // An item of the run is the item of its requisition with the requisition number put in
            // front.
            withNumber.prepend(number);
            expected.append(withNumber);
        }
    }
    QCOMPARE(Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, QString(), QString()})), expected);
    // A page after a pair: the rest of that requisition, then the next ones.
    const QJsonArray pair = expected[1].toArray();
    expected.removeFirst();
    expected.removeFirst();
    QCOMPARE(Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, pair[0].toString(), pair[1].toString()})), expected);
}

void TestHistory::largeRunPagesAcrossRequisitions()
{
    // A run of 1,800 requisitions of three items each, and one requisition of 600
    // products: written straight into the tables.
    QSqlDatabase db = m_db->Sql();
    // Gives the branch and six digits, padded with zeros: 1 becomes 0001000001 and 1801 becomes
    // 0001001801. The equal length makes text order the same as number order.
    const QString number = m_db->IsPostgres() ? QStringLiteral("'0001' || lpad(CAST(i AS text), 6, '0')")
                                              : QStringLiteral("'0001' || printf('%06d', i)");
    // One group a day: a run has one requisition a group.
    const QString day = m_db->IsPostgres() ? QStringLiteral("DATE '2026-01-01' + i") : QStringLiteral("date('2026-01-01', '+' || i || ' days')");
    // A table of the numbers 1 to %1, put in front of an INSERT so that one statement writes many
    // rows.
    const QString numbers = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
    Exec(db, QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                            "VALUES ('2026-05-01 10:00:00', 'c', '0001', '{}', 'OK', 1801)"));
    const QString run = Scalar(db, QStringLiteral("SELECT MAX(IDGERACAO) FROM GERACAO"));
    // Adding 1000 keeps four digits throughout, X1001 to X1600, so these products sort as text in
    // the order of their numbers.
    Exec(db, numbers.arg(600) + QStringLiteral("INSERT INTO PRODUTO SELECT 'X' || CAST(i + 1000 AS VARCHAR(10)), 'Item', 'QUEN' FROM n"));
    // arg() here belongs to the second literal only, as the limit was filled in before the
    // joining. Its three values go in with one call, which does not scan inserted text again; the
    // %06d of the SQLite number expression would otherwise be taken for a marker.
    Exec(db, numbers.arg(1801) + QStringLiteral("INSERT INTO REQUIPROD SELECT %1, %2, '0001', 'AA01', 'QUEN', %3, '01', "
                                                "'2026-05-01 10:00:00' FROM n")
                                     .arg(number, run, day));
    // 1,800 requisitions of 3 items are 5,400; the 600 of requisition 1801 below bring the run to
    // 6,000.
    Exec(db, numbers.arg(1800) + QStringLiteral("INSERT INTO ITREQUIPROD SELECT %1, p.CDPRODUTO, i FROM n, PRODUTO p "
                                                "WHERE p.CDPRODUTO IN ('P1', 'P2', 'P3')")
                                     .arg(number));
    Exec(db, QStringLiteral("INSERT INTO ITREQUIPROD SELECT '0001001801', CDPRODUTO, 2 FROM PRODUTO WHERE CDPRODUTO LIKE 'X%'"));

    QStringList requisitions;
    QList<int> pages;
    QString after;
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetRequisicoesGeracao"), {Branch, run, after}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            requisitions << row.toArray()[2].toString();
        // value() gives an empty text for a list without entries, where last() would need at least
        // one.
        after = requisitions.value(requisitions.size() - 1);
    } while (pages.last() > 0);
    // 3 x 500 + 301 = 1801. A page that is not full does not end the loop; the empty one after it
    // does.
    QCOMPARE(pages, (QList<int>{500, 500, 500, 301, 0}));
    QCOMPARE(requisitions.size(), 1801);
    QCOMPARE(requisitions.first(), QStringLiteral("0001000001"));
    QCOMPARE(requisitions.last(), QStringLiteral("0001001801"));
    // A set drops repeats, so an equal size means no requisition came twice.
    QCOMPARE(QSet<QString>(requisitions.begin(), requisitions.end()).size(), 1801);

    QStringList products;
    pages.clear();
    after.clear();
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetItensRequisicao"), {Branch, QStringLiteral("0001001801"), after}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            products << row.toArray()[0].toString();
        after = products.value(products.size() - 1);
    } while (pages.last() > 0);
    // 500 + 100 = 600, within one requisition, with the last product of a page as the start of the
    // next.
    QCOMPARE(pages, (QList<int>{500, 100, 0}));
    QStringList sorted = products;
    sorted.sort();
    QCOMPARE(products, sorted);
    QCOMPARE(QSet<QString>(products.begin(), products.end()).size(), 600);

    // 6,000 items: the first page ends inside requisition 1667, the next goes on from there.
    QList<QPair<QString, QString>> items;
    pages.clear();
    QString afterRequisition, afterProduct;
    do {
        const QJsonArray rows = Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, afterRequisition, afterProduct}));
        pages << int(rows.size());
        for (const QJsonValue &row : rows)
            items << qMakePair(row.toArray()[0].toString(), row.toArray()[1].toString());
        // last() needs an entry, so the start of the page stays empty as long as nothing has
        // arrived.
        if (!items.isEmpty())
            std::tie(afterRequisition, afterProduct) = std::pair(items.last().first, items.last().second);
    } while (pages.last() > 0);
    // The second page holds the P3 left of requisition 1667, 133 x 3 items of the requisitions up
    // to 1800, and the 600 of 1801: 1 + 399 + 600 = 1000.
    QCOMPARE(pages, (QList<int>{5000, 1000, 0}));
    // 1666 whole requisitions fill places 0 to 4997, so place 4998 is P1 of requisition 1667 and
    // place 4999 is its P2. A start by requisition alone would repeat or lose items here.
    QCOMPARE(items[4999], qMakePair(QStringLiteral("0001001667"), QStringLiteral("P2")));
    QCOMPARE(items[5999], qMakePair(QStringLiteral("0001001801"), QStringLiteral("X1600")));
    QList<QPair<QString, QString>> ordered = items;
    // Pairs compare by requisition and then by product, which is the order the pages must follow.
    std::sort(ordered.begin(), ordered.end());
    QCOMPARE(items, ordered);
    const QSet<QPair<QString, QString>> distinct(items.begin(), items.end());
    QCOMPARE(distinct.size(), 6000);
}

void TestHistory::badArgumentsAreRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    // In these cases -32602, the JSON-RPC code for invalid params, goes with arguments of the
    // wrong number, type or form. -32000 goes with well-formed ones that the data or a rule turns
    // down.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString runs = QStringLiteral("GetGeracoes"), requisitions = QStringLiteral("GetRequisicoesGeracao");
    const QString items = QStringLiteral("GetItensRequisicao"), runItems = QStringLiteral("GetItensGeracao");
    const QString all = AllDays(), last = LastDay(), none;
    QTest::newRow("unknown branch") << runs << QJsonArray{QStringLiteral("0009"), all, last, none} << -32000
                                    << QStringLiteral("Filial não cadastrada: \"0009\".");
    QTest::newRow("not a date") << runs << QJsonArray{Branch, QStringLiteral("01/03/2026"), last, none} << -32602
                                << QStringLiteral("O argumento 2 deve ser uma data-hora ISO 8601 (aaaa-mm-ddThh:mm:ss).");
    QTest::newRow("end before start") << runs << QJsonArray{Branch, last, all, none} << -32000
                                      << QStringLiteral("Data final deve ser maior ou igual à data inicial.");
    // Some number parsers read "1e3" as 1000; here nothing but decimal digits passes.
    QTest::newRow("page after no number") << runs << QJsonArray{Branch, all, last, QStringLiteral("1e3")} << -32602
                                          << QStringLiteral("Início da página inválido: \"1e3\" (esperado o número da geração, em dígitos decimais).");
    QTest::newRow("too few arguments") << runs << QJsonArray{Branch, all, last} << -32602
                                       << QStringLiteral("GetGeracoes espera 4 argumentos; recebeu 3.");
    QTest::newRow("run of no number") << requisitions << QJsonArray{Branch, QStringLiteral("-1"), none} << -32602
                                      << QStringLiteral("Número da geração inválido: \"-1\" (esperado o número da geração, em dígitos decimais).");
    QTest::newRow("run of none") << requisitions << QJsonArray{Branch, QStringLiteral("77"), none} << -32000
                                 << QStringLiteral("A geração 77 não existe na filial 0001.");
    // Neither the branch nor the run exists, and the answer names the branch.
    QTest::newRow("run, unknown branch") << requisitions << QJsonArray{QStringLiteral("0009"), QStringLiteral("1"), none} << -32000
                                         << QStringLiteral("Filial não cadastrada: \"0009\".");
    // Run 1 does not exist in this database either, yet the answer is about the form of the page
    // start: form is checked before the run is looked up. The refused text is quoted back
    // unchanged.
    QTest::newRow("page after no requisition") << requisitions << QJsonArray{Branch, QStringLiteral("1"), QStringLiteral("0001'--")} << -32602
                                               << QStringLiteral("Início da página inválido: \"0001'--\" (esperado o número da requisição).");
    QTest::newRow("requisition of none") << items << QJsonArray{Branch, QStringLiteral("0001999999"), none} << -32000
                                         << QStringLiteral("A requisição 0001999999 não existe na filial 0001.");
    QTest::newRow("requisition of no number") << items << QJsonArray{Branch, none, none} << -32602
                                              << QStringLiteral("Número da requisição inválido: \"\" (esperado o número da requisição).");
    // 12 characters against a limit of 10. The requisition does not exist either, so this too
    // shows form being checked first.
    QTest::newRow("product too long") << items << QJsonArray{Branch, QStringLiteral("0001000001"), QStringLiteral("P12345678901")} << -32602
                                      << QStringLiteral("Início da página inválido: \"P12345678901\" (o código do produto tem no máximo 10 caracteres).");
    QTest::newRow("product without its requisition") << runItems << QJsonArray{Branch, QStringLiteral("1"), none, QStringLiteral("P1")} << -32602
                                                     << QStringLiteral("O produto do início da página vem com a sua requisição.");
    // The run is given as the JSON number 1: a run number has to come as text.
    QTest::newRow("run items, not a text") << runItems << QJsonArray{Branch, 1, none, none} << -32602
                                           << QStringLiteral("O argumento 2 deve ser um texto.");
}

void TestHistory::badArgumentsAreRefused()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(int, code);
    QFETCH(QString, message);
    const QJsonObject reply = Call(method, params);
    QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), code);
    QCOMPARE(ErrorText(reply), message);
}

void TestHistory::reversalFreesTheMaps()
{
    QSqlDatabase db = m_db->Sql();
    const QJsonObject generated = Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()));
    QCOMPARE(Rows(generated).size(), 6);
    const QString run = RunOf(generated);
    // GetPesqProgServ takes its dates as day/month/year, while GeraRequiProd takes ISO date-times;
    // both name the same period.
    const QJsonArray offer{Branch, QStringLiteral("T"), QString(), QStringLiteral("01/03/2026"), QStringLiteral("30/04/2026")};
    // All schedules of the period are taken. The same call gives 4 after the reversal, which shows
    // that 0 comes from the taking and not from the arguments.
    QCOMPARE(Rows(Call(QStringLiteral("GetPesqProgServ"), offer)).size(), 0);

    const QJsonObject reversed = Call(QStringLiteral("EstornaGeracao"), {Branch, run});
    const QList<QJsonObject> now = NamedRows(reversed);
    // The reversal answers with the run itself, in the fields of GetGeracoes. The result and the
    // count of 6 still tell what the run once made, although its requisitions are gone.
    QCOMPARE(now.size(), 1);
    QCOMPARE(QString::number(now[0].value(QLatin1String("IDGERACAO")).toInteger()), run);
    QCOMPARE(now[0].value(QLatin1String("RESULTADO")).toString(), QStringLiteral("OK"));
    QCOMPARE(now[0].value(QLatin1String("QTREQUIPROD")).toInt(), 6);
    const QDate reversedOn = QDateTime::fromString(now[0].value(QLatin1String("DTESTORNO")).toString(), Qt::ISODate).date();
    QVERIFY(qAbs(reversedOn.daysTo(QDate::currentDate())) <= 1);
    QVERIFY(now[0].value(QLatin1String("CLIENTEESTORNO")).toString().startsWith(QLatin1String("127.0.0.1:")));
    QVERIFY(now[0].value(QLatin1String("USUARIOESTORNO")).isNull());
    QCOMPARE(now[0].value(QLatin1String("TODASPROG")).toString(), QStringLiteral("T"));

    // Its requisitions and taken maps are gone; its record and the counter stay, and the
    // reversal is a record of its own.
    for (const QString &table : {QStringLiteral("REQUIPROD"), QStringLiteral("ITREQUIPROD"), QStringLiteral("MAPATOMADO")})
        QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("0"));
    // The counter is not set back, so the numbers 1 to 6 are not given out again.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = '0001'")), QStringLiteral("6"));
    // Joins the reversal's fields into one text for a single comparison. COALESCE is needed
    // because joining with a NULL user would make the whole text NULL.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT RESULTADO || ' ' || CDFILIAL || ' ' || CAST(QTREQUIPROD AS VARCHAR(9)) || ' ' || "
                                       "CAST(IDESTORNADA AS VARCHAR(20)) || ' ' || COALESCE(USUARIO, '-') FROM GERACAO "
                                       "WHERE IDESTORNADA IS NOT NULL")),
             QStringLiteral("ESTORNO 0001 6 %1 -").arg(run));
    QVERIFY(Scalar(db, QStringLiteral("SELECT CLIENTE FROM GERACAO WHERE IDESTORNADA IS NOT NULL")).startsWith(QLatin1String("127.0.0.1:")));
    QCOMPARE(Rows(Call(QStringLiteral("GetRequisicoesGeracao"), {Branch, run, QString()})).size(), 0);
    QCOMPARE(Rows(Call(QStringLiteral("GetItensGeracao"), {Branch, run, QString(), QString()})).size(), 0);

    // The schedules are on offer again, and a new generation takes them under new numbers.
    QCOMPARE(Rows(Call(QStringLiteral("GetPesqProgServ"), offer)).size(), 4);
    const QJsonObject again = Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()));
    QCOMPARE(Rows(again).size(), 6);
    for (qsizetype i = 0; i < 6; ++i) {
        QJsonArray before = Rows(generated)[i].toArray(), after = Rows(again)[i].toArray();
        // Numbering goes on after 6: i = 0 gives 0001000007 and i = 5 gives 0001000012.
        QCOMPARE(after[2].toString(), QStringLiteral("00010000%1").arg(i + 7, 2, 10, QLatin1Char('0')));
        // The number goes first, which moves later values down by one: the removal at 5 below then
        // hits what was at place 6. Everything but the number and the time must be the same in
        // both runs.
        before.removeAt(2);
        after.removeAt(2);
        before.removeAt(5); // DTREQUIPRD, the run's time
        after.removeAt(5);
        QCOMPARE(after, before);
    }
    QCOMPARE(Scalar(db, LinesInAnotherGroup), QStringLiteral("0"));
    for (const QString &apart : ItemsApartFromTheirLines)
        QCOMPARE(Scalar(db, apart), QStringLiteral("0"));

    const QList<QJsonObject> runs = NamedRows(Call(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), QString()}));
    // Two runs and one reversal were recorded, and the reversal is not listed as a run.
    QCOMPARE(runs.size(), 2);
    QVERIFY(runs[0].value(QLatin1String("DTESTORNO")).isNull());
    QCOMPARE(QString::number(runs[1].value(QLatin1String("IDGERACAO")).toInteger()), run);
    QVERIFY(!runs[1].value(QLatin1String("DTESTORNO")).isNull());
}

void TestHistory::refusedReversalChangesNothing_data()
{
    QTest::addColumn<QString>("branch");
    // A word that is a key of the map built in the test stands for a number known only once the
    // runs exist. Anything else is sent as it is.
    QTest::addColumn<QString>("run"); // a run of init()'s, or a number
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message"); // %1: the run; %2: when it was reversed
    QTest::newRow("reversed already") << Branch << QStringLiteral("reversed") << -32000
                                      << QStringLiteral("A geração %1 já foi estornada em %2.");
    QTest::newRow("nothing to generate") << Branch << QStringLiteral("nothing") << -32000
                                         << QStringLiteral("A geração %1 não gerou requisições.");
    QTest::newRow("another branch's") << Branch << QStringLiteral("other") << -32000
                                      << QStringLiteral("A geração %1 não existe na filial 0001.");
    // A reversal has a number in the same table, but the number does not count as a run, so the
    // answer is the same as for a number never given.
    QTest::newRow("a reversal") << Branch << QStringLiteral("reversal") << -32000
                                << QStringLiteral("A geração %1 não existe na filial 0001.");
    QTest::newRow("none") << Branch << QStringLiteral("99") << -32000 << QStringLiteral("A geração %1 não existe na filial 0001.");
    // The run exists, in 0001, so it is the branch that the refusal is about.
    QTest::newRow("unknown branch") << QStringLiteral("0009") << QStringLiteral("made") << -32000
                                    << QStringLiteral("Filial não cadastrada: \"0009\".");
    QTest::newRow("not a number") << Branch << QStringLiteral("1 OR 1=1") << -32602
                                  << QStringLiteral("Número da geração inválido: \"%1\" (esperado o número da geração, em dígitos decimais).");
}

void TestHistory::refusedReversalChangesNothing()
{
    QFETCH(QString, branch);
    QFETCH(QString, run);
    QFETCH(int, code);
    QFETCH(QString, message);
    QSqlDatabase db = m_db->Sql();
    // A run reversed, one that made requisitions, one that found nothing, one of 0002.
    const QString reversed = RunOf(Call(QStringLiteral("GeraRequiProd"), Generation(QString(), QStringLiteral("'0001-0000000001'"))));
    QVERIFY(NamedRows(Call(QStringLiteral("EstornaGeracao"), {Branch, reversed})).size() == 1);
    // The reversal above freed its schedule, so this run takes the whole branch, and the next call
    // finds nothing.
    const QString made = RunOf(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString())));
    QCOMPARE(ErrorText(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString()))), QStringLiteral("*?ProgrSemMapa"));
    // Read right after the generation that found nothing, while that is still the newest row. The
    // run of 0002 made below would otherwise be the highest number.
    const QString runs = Scalar(db, QStringLiteral("SELECT MAX(IDGERACAO) FROM GERACAO"));
    const QMap<QString, QString> named{
        {QStringLiteral("reversed"), reversed},
        {QStringLiteral("made"), made},
        {QStringLiteral("nothing"), runs},
        {QStringLiteral("other"), RunOf(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString(), QStringLiteral("0002"))))},
        {QStringLiteral("reversal"), Scalar(db, QStringLiteral("SELECT IDGERACAO FROM GERACAO WHERE IDESTORNADA IS NOT NULL"))}};
    // The second argument is the default: "99" and "1 OR 1=1" are no keys of the map and stay
    // themselves.
    const QString id = named.value(run, run);
    const QDateTime when = QDateTime::fromString(
        Scalar(db, QStringLiteral("SELECT %1 FROM GERACAO WHERE IDESTORNADA IS NOT NULL")
                       .arg(m_db->IsPostgres() ? QStringLiteral("to_char(DTGERACAO, 'YYYY-MM-DD HH24:MI:SS')") : QStringLiteral("DTGERACAO"))),
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(when.isValid());

    // Taken after all the runs are set up, so the refused call is the only thing between the two
    // snapshots.
    const QString before = Snapshot();
    const QJsonObject reply = Call(QStringLiteral("EstornaGeracao"), {branch, id});
    QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), code);
    // replace() changes a text in place, hence the copy, and leaves a message without the marker
    // as it is, where arg() would print a warning.
    QCOMPARE(ErrorText(reply), QString(message).replace(QLatin1String("%1"), id)
                                   .replace(QLatin1String("%2"), when.toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
    QCOMPARE(Snapshot(), before);
}

void TestHistory::reversalWaitsForTheBranchOnAWorker()
{
    // One I/O thread: a reversal that waited on it would hold every other call.
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--io-threads"), QStringLiteral("1")});
    QVERIFY(m_server->IsRunning());
    const QString run = RunOf(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString())));
    // The branch's generation lock, held as a generation holds it.
    QSqlQuery generation(m_db->Sql(QStringLiteral("generation")));
    QVERIFY(generation.exec(QStringLiteral("BEGIN")));
    QVERIFY(generation.exec(QStringLiteral("SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = '0001' FOR UPDATE")));
    // The call goes through a plain socket so the test can carry on while the reversal is held up.
    // Data written before the connection stands is buffered, and it goes out once the event loop
    // runs in the QTRY macro below.
    QTcpSocket socket;
    QByteArray reply;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { reply += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    socket.write(Line(QStringLiteral("EstornaGeracao"), {Branch, run}));
    // Waits until one session of the server is stuck on a lock in this database, which proves that
    // the reversal has reached it. A fixed pause could let the next checks run too early. The
    // query has a connection outside the open transaction, within which PostgreSQL would keep
    // repeating its first view of the activity.
    QTRY_COMPARE_WITH_TIMEOUT(Scalar(m_db->Sql(QStringLiteral("watch")),
                                     QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                                    "AND wait_event_type = 'Lock' AND datname = current_database()")),
                              QStringLiteral("1"), 60000);
    // Answered while the reversal is still held up, so the one I/O thread is free. The run shows
    // as not reversed, since nothing has been committed.
    const QJsonObject listed = RawCall(m_server->Port(), Line(QStringLiteral("GetGeracoes"), {Branch, AllDays(), LastDay(), QString()}), 10000);
    QCOMPARE(NamedRows(listed).size(), 1);
    QVERIFY(NamedRows(listed)[0].value(QLatin1String("DTESTORNO")).isNull());
    QVERIFY(reply.isEmpty());
    // Ends the transaction and with it the lock, so the reversal can go on and answer.
    QVERIFY(generation.exec(QStringLiteral("COMMIT")));
    QTRY_VERIFY_WITH_TIMEOUT(!ReplyLines(reply).isEmpty(), 60000);
    QVERIFY(!NamedRows(QJsonDocument::fromJson(ReplyLines(reply).first()).object())[0].value(QLatin1String("DTESTORNO")).isNull());
}

void TestHistory::reversalLostAtTheIndex_data()
{
    // A writer that skips the branch's lock can only be had on PostgreSQL, whose rows
    // lock one by one.
    QTest::addColumn<int>("unused");
    QTest::newRow("postgresql") << 0;
}

void TestHistory::reversalLostAtTheIndex()
{
    QSqlDatabase db = m_db->Sql();
    const QString run = RunOf(Call(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("T"), QString())));
    // Another reversal of the run, not yet committed, that did not take the lock.
    QSqlQuery other(m_db->Sql(QStringLiteral("other")));
    QVERIFY(other.exec(QStringLiteral("BEGIN")));
    QVERIFY2(other.exec(QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, "
                                       "IDESTORNADA) VALUES ('2026-12-01 08:30:00', 'x', '0001', '{}', 'ESTORNO', 6, %1)").arg(run)),
             qPrintable(other.lastError().text()));
    QTcpSocket socket;
    QByteArray reply;
    connect(&socket, &QTcpSocket::readyRead, this, [&] { reply += socket.readAll(); });
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    socket.write(Line(QStringLiteral("EstornaGeracao"), {Branch, run}));
    // The commit must not come before the server is waiting. Otherwise it would find the run
    // already reversed at the start and have nothing to take back.
    QTRY_COMPARE_WITH_TIMEOUT(Scalar(m_db->Sql(QStringLiteral("watch")),
                                     QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                                    "AND wait_event_type = 'Lock' AND datname = current_database()")),
                              QStringLiteral("1"), 60000);
    QVERIFY(other.exec(QStringLiteral("COMMIT")));
    QTRY_VERIFY_WITH_TIMEOUT(!ReplyLines(reply).isEmpty(), 60000);
    // The time in the answer is that of the other writer's row, 2026-12-01 08:30, so the server
    // reads it again after losing.
    QCOMPARE(ErrorText(QJsonDocument::fromJson(ReplyLines(reply).first()).object()), QStringLiteral("A geração %1 já foi estornada em 01/12/2026 08:30.").arg(run));
    // What the server had removed is back.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("6"));
    // All maps of branch 0001 are taken by the run again, as they were before the attempt.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO WHERE IDGERACAO = %1").arg(run)),
             Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPA h JOIN PROGSERV p ON p.IDPROGSERV = h.IDPROGSERV WHERE p.CDFILIAL = '0001'")));
    // The one reversal is the other writer's; the server's own left no row.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE IDESTORNADA IS NOT NULL")), QStringLiteral("1"));
}

void TestHistory::repeatedKeyOfAReversedRun()
{
    QSqlDatabase db = m_db->Sql();
    QJsonArray keyed = Generation(QStringLiteral("T"), QString());
    // The key is an optional eighth argument that marks a request, so sending the same array again
    // is a repeat and not a new request.
    keyed.append(QStringLiteral("b6c1f0e2-7d3a-4c55-9a0e-1f2d3c4b5a69"));
    const QString run = RunOf(Call(QStringLiteral("GeraRequiProd"), keyed));
    QVERIFY(Call(QStringLiteral("EstornaGeracao"), {Branch, run}).contains(QLatin1String("result")));
    // Brings the time to day/month/year and minutes, as the message shows it, by each database's
    // own function.
    const QString when = Scalar(db, QStringLiteral("SELECT %1 FROM GERACAO WHERE IDESTORNADA IS NOT NULL")
                                        .arg(m_db->IsPostgres() ? QStringLiteral("to_char(DTGERACAO, 'DD/MM/YYYY HH24:MI')")
                                                                : QStringLiteral("strftime('%d/%m/%Y %H:%M', DTGERACAO)")));

    // The repeated call names what happened and takes nothing: the maps stay free.
    const QString before = Snapshot();
    // The maps are free, so a call without the key would generate anew, as reversalFreesTheMaps
    // shows. The snapshot covers GERACAO, so unlike a run that finds nothing, this refusal leaves
    // no record.
    QCOMPARE(ErrorText(Call(QStringLiteral("GeraRequiProd"), keyed)),
             QStringLiteral("A geração %1 deste pedido foi estornada em %2; nada foi gerado.").arg(run, when));
    QCOMPARE(Snapshot(), before);
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO")), QStringLiteral("0"));
}

void TestHistory::generationsAndReversalsFromManyServers()
{
    // Only where several server processes share one database as in production.
    cleanup();
    // An empty database filled by the server's own --init-demo, in place of a copy of the
    // fixture's small data set.
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    // Local to the test, so the servers are destroyed when it returns, even after a failed check,
    // and before cleanup() drops the database.
    std::vector<std::unique_ptr<TServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--workers"), QStringLiteral("4")}));
        QVERIFY(servers.back()->IsRunning());
    }
    QSqlDatabase db = m_db->Sql();
    const QStringList branches = {QStringLiteral("0001"), QStringLiteral("0002")};
    // One list for each branch, in the order of branches, so the index b below picks branch, keys
    // and runs alike. The keys carry their quotes, ready to be joined into a schedule list.
    QList<QStringList> keys;
    for (const QString &branch : branches) {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT CHAVE FROM PROGSERV WHERE CDFILIAL = '%1' ORDER BY CHAVE").arg(branch)));
        keys.emplaceBack();
        while (q.next())
            keys.last() << QLatin1Char('\'') + q.value(0).toString() + QLatin1Char('\'');
    }

    // Rounds of calls at once over the servers: generations of overlapping schedule
    // picks, and reversals of the runs made so far, two clients often on the same run.
    constexpr int Rounds = 5, Calls = 24;
    // Kept across the rounds, because a number must not come back in a later round either.
    QSet<QString> numbers;
    int reversals = 0, made = 0;
    for (int round = 0; round < Rounds; ++round) {
        QList<QStringList> runs;
        for (const QString &branch : branches) {
            QSqlQuery q(db);
            // Lists runs already reversed too, as their result stays OK, so some reversals ask for
            // an undone run and must be refused. In the first round the lists are empty and all
            // calls are generations.
            QVERIFY(q.exec(QStringLiteral("SELECT g.IDGERACAO FROM GERACAO g WHERE g.CDFILIAL = '%1' AND g.RESULTADO = 'OK' "
                                          "ORDER BY g.IDGERACAO").arg(branch)));
            runs.emplaceBack();
            while (q.next())
                runs.last() << q.value(0).toString();
        }
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        // Sized once and not resized, as the handlers below write into it by index.
        QList<QByteArray> replies(Calls);
        QList<bool> reversal(Calls);
        for (int i = 0; i < Calls; ++i) {
            const int b = i % 2;
            // Every third call is a reversal if its branch has runs. Call i goes to server i % 3,
            // so the reversals reach the first server while the generations that compete with them
            // run on the other two.
            reversal[i] = i % 3 == 0 && !runs[b].isEmpty();
            QByteArray line;
            if (reversal[i]) {
                // A branch gets four reversals a round, at the places round to round + 3, wrapped
                // at the length of its list. With 3 runs in round 1 those are 1, 2, 0 and 1, so
                // two clients ask for the same run.
                line = Line(QStringLiteral("EstornaGeracao"), {branches[b], runs[b][(i / 6 + round) % runs[b].size()]}, i);
            } else {
                QStringList picked;
                for (int k = 0; k < keys[b].size(); ++k)
                    if (k % 5 == (i + round) % 5 || k % 7 == i % 7)
                        picked << keys[b][k];
                QJsonArray params = Generation(QString(), picked.join(QLatin1Char(',')), branches[b]);
                // The widest period, so that no picked schedule is left out for its date.
                params[5] = AllDays();
                params[6] = LastDay();
                line = Line(QStringLiteral("GeraRequiProd"), params, i);
            }
            auto socket = std::make_unique<QTcpSocket>();
            // The handler needs the plain pointer, because the owning one is moved into the list
            // below.
            QTcpSocket *client = socket.get();
            connect(client, &QTcpSocket::readyRead, this, [client, &replies, i] { replies[i] += client->readAll(); });
            client->connectToHost(QStringLiteral("127.0.0.1"), servers[size_t(i % 3)]->Port());
            client->write(line);
            sockets.push_back(std::move(socket));
        }
        // All sockets work from this thread's event loop, which the macro keeps running until each
        // has a reply.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(), [](const QByteArray &r) { return !ReplyLines(r).isEmpty(); }),
                                 240000);
        for (int i = 0; i < Calls; ++i) {
            // A generation that waited for another may have said so first.
            const QJsonObject reply = QJsonDocument::fromJson(ReplyLines(replies[i]).first()).object();
            // The call's number was sent as its id, so this shows that the reply belongs to the
            // call.
            QCOMPARE(reply.value(QLatin1String("id")).toInt(), i);
            const QString error = ErrorText(reply);
            if (reversal[i]) {
                if (error.isEmpty())
                    ++reversals;
                else
                    QVERIFY2(error.contains(QStringLiteral("já foi estornada em")), qPrintable(error));
                continue;
            }
            // Other calls may have taken all the schedules this one picked, which is a proper
            // outcome and not a failure.
            if (!error.isEmpty()) {
                QCOMPARE(error, QStringLiteral("*?ProgrSemMapa"));
                continue;
            }
            // Numbers are never given twice, not even after the run that had them was undone.
            for (const QJsonValue &row : Rows(reply)) {
                const QString number = row.toArray()[2].toString();
                QVERIFY2(!numbers.contains(number), qPrintable(number));
                numbers.insert(number);
                ++made;
            }
        }
    }
    // Without at least one success of each kind, the checks below would hold without having tested
    // anything.
    QVERIFY(reversals > 0);
    QVERIFY(made > 0);

    // A taken map belongs to a run that made requisitions and was not undone; an undone
    // run keeps no requisition; each reversal undid a run of its own branch, once.
    const QString undone = QStringLiteral("EXISTS (SELECT 1 FROM GERACAO e WHERE e.IDESTORNADA = g.IDGERACAO)");
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO t JOIN GERACAO g ON g.IDGERACAO = t.IDGERACAO "
                                       "WHERE g.RESULTADO <> 'OK' OR %1").arg(undone)),
             QStringLiteral("0"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD r JOIN GERACAO g ON g.IDGERACAO = r.IDGERACAO WHERE %1").arg(undone)),
             QStringLiteral("0"));
    // The rows recorded must match the successes the clients were told of, no more and no fewer.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO e JOIN GERACAO g ON g.IDGERACAO = e.IDESTORNADA "
                                       "WHERE e.RESULTADO = 'ESTORNO'")),
             QString::number(reversals));
    // DISTINCT counts a run undone twice only once, so the number would fall short of the
    // successes. The last condition makes sure that what was undone is a run and not another
    // reversal.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(DISTINCT e.IDESTORNADA) FROM GERACAO e JOIN GERACAO g ON g.IDGERACAO = e.IDESTORNADA "
                                       "WHERE e.RESULTADO = 'ESTORNO' AND g.RESULTADO = 'OK' AND g.CDFILIAL = e.CDFILIAL "
                                       "AND g.IDESTORNADA IS NULL")),
             QString::number(reversals));
    // The counts that the remaining runs recorded must add up to the requisitions present.
    // COALESCE gives 0 where no run remains, as SUM over no rows is NULL.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")),
             Scalar(db, QStringLiteral("SELECT COALESCE(SUM(g.QTREQUIPROD), 0) FROM GERACAO g WHERE g.RESULTADO = 'OK' AND NOT %1").arg(undone)));
    QCOMPARE(Scalar(db, LinesInAnotherGroup), QStringLiteral("0"));
    for (const QString &apart : ItemsApartFromTheirLines)
        QCOMPARE(Scalar(db, apart), QStringLiteral("0"));

    // What is free is whole: a last generation of each branch takes every line left.
    for (const QString &branch : branches) {
        QJsonArray all = Generation(QStringLiteral("T"), QString(), branch);
        all[5] = AllDays();
        all[6] = LastDay();
        const QJsonObject reply = RawCall(servers[0]->Port(), Line(QStringLiteral("GeraRequiProd"), all));
        // Finding nothing left is as good as success here; what matters is the count of untaken
        // lines that follows.
        QVERIFY2(reply.contains(QLatin1String("result")) || ErrorText(reply) == QLatin1String("*?ProgrSemMapa"), qPrintable(ErrorText(reply)));
        QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD m JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                                           "WHERE p.CDFILIAL = '%1' AND NOT EXISTS (SELECT 1 FROM REQUIMAPA r WHERE r.IDMAPA = m.IDMAPA)")
                                .arg(branch)),
                 QStringLiteral("0"));
    }
    for (const QString &apart : ItemsApartFromTheirLines)
        QCOMPARE(Scalar(db, apart), QStringLiteral("0"));
    // Stopped by hand to check the exit code of each, which the destructor could not report.
    for (auto &server : servers)
        QCOMPARE(server->Stop(), 0);
}

// Runs the tests under a QCoreApplication: the sockets need its event loop, but no display is
// required.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
