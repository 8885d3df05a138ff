/*
 * Runs the appserver against a copy of a fixture database and checks what it answers and what it
 * leaves in the tables. Qt Test calls init before each test row, which makes a new database copy
 * and a new server, and cleanup drops both. Calls go out either through the client classes
 * (Connect, then AppServer().Call) or as raw JSON-RPC lines on a socket, and both kinds of result
 * become a TDataPacket through PacketOf. The tests then read the same database directly to see
 * what was stored. The upgrade tests build an older schema in a database of their own, migrate it
 * with the server program and, in most cases, start a second server on it.
 */
#include "tests/ServerFixture.h"

#include "db/Database.h"
#include "db/Schema.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "services/appserver/JsonReader.h"
#include "services/appserver/ResultWrapper.h"
#include "platform/Form.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/NetConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace ServerFixture;

namespace {


// Gives one field of the packet as text, in row order, so that a test can compare a whole column,
// and with it the sorting, in one QCOMPARE. Quantities and codes are both compared by their text
// form.
QStringList Column(const TDataPacket &packet, const QString &field)
{
    QStringList values;
    const int at = packet.IndexOf(field);
    for (const TPacketRow &row : packet.rows)
        values << row[at].toString();
    return values;
}

// Takes the packet out of a client call's result. A result without a packet is logged with its
// reason and replaced by an empty one, so the test goes on and fails at its own comparison, with
// the cause standing in the log just before it.
TDataPacket PacketOf(const TServerResult &result)
{
    if (!result.packet)
        qWarning("not a packet: %s %s", qPrintable(result.message), qPrintable(result.malformed));
    return result.packet.value_or(TDataPacket());
}

// The result of a raw call, as Qt parsed it, unwrapped from its text as the client does.
TDataPacket PacketOf(const QJsonValue &result)
{
    // A QJsonDocument has an object or an array at its root, not any value, so the value is put
    // into a one-element array. BeginArray and NextElement then step over that wrapping, which
    // leaves the reader at the value itself, where Unwrap is to start.
    const QByteArray text = QJsonDocument(QJsonArray{result}).toJson(QJsonDocument::Compact);
    TJsonReader in(text);
    in.BeginArray();
    in.NextElement();
    return PacketOf(ResultWrapper::Unwrap(in));
}

// The GeraRequiProd line of branch 0001, all airlines and schedules, March 2026, with
// a request key when `key` is not empty.
QByteArray MarchLine(const QString &key = {})
{
    // The order is branch, all-airlines flag, airline list, all-schedules flag, schedule list,
    // first day, last day. The flags are T, so both lists stay empty. The dates are ISO texts with
    // a time, unlike the day/month/year texts that GetPesqProgServ takes.
    QJsonArray params{QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                      QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")};
    // The key is an optional eighth argument. Without it the call has seven arguments and its run
    // is recorded with a NULL key, which is something else than a run with an empty one.
    if (!key.isEmpty())
        params.append(key);
    return Line(QStringLiteral("GeraRequiProd"), params);
}

// GeraRequiProd over the wire: branch 0001, all airlines and schedules, March 2026.
QJsonObject GenerateMarch(quint16 port)
{
    return RawCall(port, MarchLine());
}

// Gives an empty text when the reply has no error, since each missing member reads as an empty
// value in Qt. Comparing the result with a message that is not empty therefore also proves that
// the call failed.
QString ErrorMessage(const QJsonObject &reply)
{
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
}

// Each row of the query as its columns' text, one space apart; the error's text when it fails.
QStringList Rows(QSqlDatabase db, const QString &sql)
{
    // The QSqlDatabase is a handle, so the copy passed in still uses the caller's connection and
    // sees its open transaction. A NULL column comes out as an empty text. A failed query gives
    // one row with the error, so the comparison in the test fails and shows why.
    QSqlQuery q(db);
    if (!q.exec(sql))
        return {q.lastError().text()};
    QStringList rows;
    while (q.next()) {
        QStringList columns;
        for (int i = 0; i < q.record().count(); ++i)
            columns << q.value(i).toString();
        rows << columns.join(QLatin1Char(' '));
    }
    return rows;
}

} // namespace

// Each test function runs once for each backend row, multiplied by the rows of its own _data
// function. Tests may change their database freely, because m_db and m_server are replaced for
// every such run; only m_fixture lasts for the whole class.
class TestAppServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void offeredSchedules_data();
    void offeredSchedules();
    void generationGroupsAndSums();
    void generationOfAPickedList();
    void nothingLeftIsProgrSemMapa();
    void takenMapStaysAsItWas_data();
    void takenMapStaysAsItWas();
    void newMapOfATakenSchedule();
    void upgradeKeepsWhatWasTaken();
    void upgradeNumbersEveryRunsMaps();
    void upgradeAddsTheRequestKey();
    void upgradeGivesOldKeysTheirOwners();
    void repeatedRequestKey_data();
    void repeatedRequestKey();
    void sameRequestKeyAtOnce();
    void waitingGenerationIsTold_data();
    void waitingGenerationIsTold();
    void badInputOfTheMethods_data();
    void badInputOfTheMethods();
    void badWireInput_data();
    void badWireInput();
    void clientThatNeverReads();
    void idleConnectionIsClosed();
    void connectionsOverTheLimitAreClosed();
    void demoAndMigrationsAreRepeatable();
    void handshakeListsWhatIsAnswered();
    void answerFollowsTheDatabase();
    void droppedDatabaseConnectionIsReopened_data();
    void droppedDatabaseConnectionIsReopened();
    void sigtermFinishesTheCall();
    void documentedExamples();

private:
    void Connect(TNetConnection &connection, quint16 port);
    // Holds the generation lock of branch 0001 on `db` (as another generation would);
    // the server's wait for it shows, on PostgreSQL, in the sessions waiting for a lock.
    bool HoldBranchLock(QSqlDatabase db);
    // Returns nothing because the QTRY and QVERIFY macros leave a function with a plain return. A
    // failure in here therefore does not stop the caller, which has to ask
    // QTest::currentTestFailed() afterwards.
    void ServerWaitsForALock();

    // Built once in initTestCase and then copied by init. It is declared first, so it is destroyed
    // last, after the database and the server that came from it.
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
    // Declared after m_db so that it is destroyed before it, the same order that cleanup uses. A
    // test that needs other server options puts its own server here.
    std::unique_ptr<TServer> m_server;
};

// Rows added here are global data in Qt Test: every test function is run for each of them. The
// column read from them is "backend", with the values that tests compare against, "sqlite" and
// "postgresql".
void TestAppServer::initTestCase_data()
{
    BackendRows();
}

void TestAppServer::initTestCase()
{
    // Build returns the error's text, empty when it worked. When this comparison fails, Qt Test
    // runs none of the test functions, so they do not all fail for the same reason.
    QCOMPARE(m_fixture.Build(), QString());
}

void TestAppServer::init()
{
    QFETCH_GLOBAL(QString, backend);
    // A null result means that this backend is not available here; the test is then skipped and
    // not failed, so the SQLite rows can still run alone.
    m_db = m_fixture.Copy(backend);
    if (!m_db)
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    // The line limit is set so that the 70000-byte lines of badWireInput go over it, while the
    // calls of the other tests stay far below.
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--max-line"), QStringLiteral("65536")});
    QVERIFY(m_server->IsRunning());
    // The present settings are read, one is changed and the whole is written back, so the others
    // keep their values. The timeout applies to calls made through TNetConnection; the raw sockets
    // have timeouts of their own at each wait.
    THostConfig config = HostConfig();
    config.callTimeoutSeconds = 60;
    SetHostConfig(config);
}

// The server goes first because it works on the database that m_db stands for. Both pointers may
// be empty here, for instance when a backend was skipped, and resetting an empty pointer does
// nothing.
void TestAppServer::cleanup()
{
    m_server.reset();
    m_db.reset();
}

// Sets up a client connection in the order it needs: the handshake, the server object's name and
// the callback must be in place before setConnected(true) opens it. The name is the prefix that
// the raw JSON lines carry in front of each method.
void TestAppServer::Connect(TNetConnection &connection, quint16 port)
{
    connection.setHandshake(true);
    connection.setServerName(QStringLiteral("QRV31500.rdmGerReqProd"));
    // The callback is stored in the connection and outlives this function, so the port is captured
    // by value. The connection is captured by reference, which holds because the callback lives no
    // longer than the connection it is a member of.
    connection.BeforeConnect = [&connection, port](QObject *) {
        connection.setHost(QStringLiteral("127.0.0.1"));
        connection.setPort(port);
    };
    connection.setConnected(true);
}

// "all" is T for every airline, or empty when only those in "list" count. The list is a text of
// quoted keys with commas between them, as in SQL, where a doubled quote inside a key stands for
// one quote. The period is given as the edit shows it, day first.
void TestAppServer::offeredSchedules_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("all");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("keys");
    const QString t = QStringLiteral("T");
    // Schedule 5 stands before schedule 3 because the airline's short code is compared first: 1, 2
    // and 5 belong to AAA and 3 to BBB. The number only orders schedules within one airline.
    QTest::newRow("all airlines in March, by short code and number")
        << QStringLiteral("0001") << t << QString() << QStringLiteral("01/03/2026") << QStringLiteral("31/03/2026")
        << QStringList{QStringLiteral("0001-0000000001"), QStringLiteral("0001-0000000002"),
                       QStringLiteral("0001-0000000005"), QStringLiteral("0001-0000000003")};
    QTest::newRow("one airline of the list")
        << QStringLiteral("0001") << QString() << QStringLiteral("'BB02'") << QStringLiteral("01/03/2026")
        << QStringLiteral("31/03/2026") << QStringList{QStringLiteral("0001-0000000003")};
    // First and last day are the same here, yet the schedule that starts at 06:00 on that day is
    // found. The end of the period therefore has to reach to the end of its day and not stop at
    // midnight.
    QTest::newRow("a one-day period takes the starts of that day")
        << QStringLiteral("0001") << t << QString() << QStringLiteral("02/03/2026") << QStringLiteral("02/03/2026")
        << QStringList{QStringLiteral("0001-0000000001")};
    QTest::newRow("the last day counts whole")
        << QStringLiteral("0001") << t << QString() << QStringLiteral("31/03/2026") << QStringLiteral("31/03/2026")
        << QStringList{QStringLiteral("0001-0000000005")};
    QTest::newRow("other branch") << QStringLiteral("0002") << t << QString() << QStringLiteral("01/03/2026")
                                  << QStringLiteral("31/03/2026") << QStringList{QStringLiteral("0002-0000000001")};
    QTest::newRow("period without schedules") << QStringLiteral("0001") << t << QString() << QStringLiteral("01/04/2026")
                                              << QStringLiteral("30/04/2026") << QStringList();
    // The second key reads X'Y once its doubled quote is undone. No airline has that code, and it
    // neither spoils the list nor hides the AA01 schedules.
    QTest::newRow("unknown and quoted codes in the list")
        << QStringLiteral("0001") << QString() << QStringLiteral("'AA01','X''Y'") << QStringLiteral("01/03/2026")
        << QStringLiteral("31/03/2026")
        << QStringList{QStringLiteral("0001-0000000001"), QStringLiteral("0001-0000000002"), QStringLiteral("0001-0000000005")};
    // Once the doubled quotes are undone, the whole text is a single key, AA01') OR ('1'='1, which
    // no airline has. If the text became part of the statement instead, the condition would be
    // true for every row and the result would not be empty.
    QTest::newRow("SQL in a list key matches nothing")
        << QStringLiteral("0001") << QString() << QStringLiteral("'AA01'') OR (''1''=''1'") << QStringLiteral("01/03/2026")
        << QStringLiteral("31/03/2026") << QStringList();
}

void TestAppServer::offeredSchedules()
{
    QFETCH(QString, branch);
    QFETCH(QString, all);
    QFETCH(QString, list);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, keys);
    TNetConnection connection;
    Connect(connection, m_server->Port());
    // The flag and the list go by reference because the server sends these arguments back with the
    // result; ByRef binds them to the local variables, which have to live until the call has
    // returned.
    const TDataPacket packet = PacketOf(connection.AppServer().Call(
        QStringLiteral("GetPesqProgServ"), {branch, ByRef(all), ByRef(list), start, end}));
    QCOMPARE(Column(packet, QStringLiteral("CHAVE")), keys);
    // The fields are checked for the rows that expect no schedules too. An empty key column alone
    // would also fit the empty packet that PacketOf gives for a failed call; six fields show that
    // the server really answered with a packet.
    QCOMPARE(packet.fields.size(), 6);
    // The extra parentheses are needed: the preprocessor does not see braces as grouping, so the
    // commas inside them would split the expression into more macro arguments than QCOMPARE takes.
    QCOMPARE(packet.fields[0], (TPacketField{QStringLiteral("IDMARCADO"), TPacketFieldType::FixedChar, 1}));
    QCOMPARE(packet.fields[1], (TPacketField{QStringLiteral("CHAVE"), TPacketFieldType::String, 15}));
    QCOMPARE(packet.fields[4].type, TPacketFieldType::DateTime);
    // The values are checked only where schedule 1 comes first, which is so in three data rows:
    // all airlines, the one-day period and the list with the quoted code. Rows with another first
    // schedule, or none, skip this.
    if (!keys.isEmpty() && keys.first() == QLatin1String("0001-0000000001")) {
        const TPacketRow &row = packet.rows.first();
        QCOMPARE(row[2].toString(), QStringLiteral("AAA"));
        QCOMPARE(row[3].toString(), QStringLiteral("0000000001"));
        QCOMPARE(row[4].toDateTime(), QDateTime(QDate(2026, 3, 2), QTime(6, 0)));
        QCOMPARE(row[5].toDateTime(), QDateTime(QDate(2026, 3, 8), QTime(22, 0)));
    }
}

// Follows one generation through the reply and the tables. Eight map lines of branch 0001 become
// six requisitions with seven product items, because lines of one product within the same
// requisition are added up.
void TestAppServer::generationGroupsAndSums()
{
    TNetConnection connection;
    Connect(connection, m_server->Port());
    // The flag is sent in lower case to show that the server accepts it so; the T that comes back
    // through the reference is checked below.
    QString all = QStringLiteral("t"), ciaList, allProg = QStringLiteral("T"), progList;
    const TDataPacket packet = PacketOf(connection.AppServer().Call(
        QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), ByRef(all), ByRef(ciaList), ByRef(allProg), ByRef(progList),
         QDateTime(QDate(2026, 3, 1), QTime()), QDateTime(QDate(2026, 3, 31), QTime())}));
    QCOMPARE(all, QStringLiteral("T")); // the flag comes back as the server read it

    // One requisition per airline, sector, production date and shift, numbered in that order.
    QCOMPARE(Column(packet, QStringLiteral("NRREQUIPROD")),
             (QStringList{QStringLiteral("0001000001"), QStringLiteral("0001000002"), QStringLiteral("0001000003"),
                          QStringLiteral("0001000004"), QStringLiteral("0001000005"), QStringLiteral("0001000006")}));
    QCOMPARE(Column(packet, QStringLiteral("CDCIA")),
             (QStringList{QStringLiteral("AA01"), QStringLiteral("AA01"), QStringLiteral("AA01"), QStringLiteral("AA01"),
                          QStringLiteral("AA01"), QStringLiteral("BB02")}));
    QCOMPARE(Column(packet, QStringLiteral("CDSETOR")),
             (QStringList{QStringLiteral("FRIA"), QStringLiteral("QUEN"), QStringLiteral("QUEN"), QStringLiteral("QUEN"),
                          QStringLiteral("QUEN"), QStringLiteral("QUEN")}));
    QCOMPARE(Column(packet, QStringLiteral("NRTURNO")),
             (QStringList{QStringLiteral("02"), QStringLiteral("01"), QStringLiteral("01"), QStringLiteral("01"),
                          QStringLiteral("01"), QStringLiteral("01")}));
    const TPacketRow &first = packet.rows.first();
    QCOMPARE(first[packet.IndexOf(QStringLiteral("SGCIA"))].toString(), QStringLiteral("AAA"));
    QCOMPARE(first[packet.IndexOf(QStringLiteral("NMSETOR"))].toString(), QStringLiteral("Cozinha Fria"));
    QCOMPARE(first[packet.IndexOf(QStringLiteral("DSTURNO"))].toString(), QStringLiteral("Tarde"));
    QCOMPARE(first[packet.IndexOf(QStringLiteral("DTPRODUCAO"))].toDateTime(), QDate(2026, 3, 1).startOfDay());
    QVERIFY(first[packet.IndexOf(QStringLiteral("DTREQUIPRD"))].toDateTime().isValid());
    // The fifth requisition is produced on the last day of the period, so this shows that the
    // generation, like the search, takes in the end date as a whole.
    QCOMPARE(packet.rows[4][packet.IndexOf(QStringLiteral("DTPRODUCAO"))].toDateTime(), QDate(2026, 3, 31).startOfDay());
    QCOMPARE(packet.fields[2], (TPacketField{QStringLiteral("NRREQUIPROD"), TPacketFieldType::String, 10}));
    QCOMPARE(packet.fields[4], (TPacketField{QStringLiteral("NMSETOR"), TPacketFieldType::String, 30}));
    QCOMPARE(packet.fields[8], (TPacketField{QStringLiteral("DSTURNO"), TPacketFieldType::String, 20}));

    QSqlDatabase db = m_db->Sql();
    QSqlQuery items(db);
    QVERIFY(items.exec(QStringLiteral("SELECT NRREQUIPROD, CDPRODUTO, QTPRODUTO FROM ITREQUIPROD ORDER BY 1, 2")));
    QStringList got;
    while (items.next())
        got << QStringLiteral("%1 %2 %3").arg(items.value(0).toString(), items.value(1).toString(), items.value(2).toString());
    // The quantities add up to 150, the total that upgradeKeepsWhatWasTaken expects as well. P1
    // with 17 is the item made of two lines: there are eight links in REQUIMAPA but only seven
    // items.
    QCOMPARE(got, (QStringList{QStringLiteral("0001000001 P3 4"), QStringLiteral("0001000002 P1 17"),
                               QStringLiteral("0001000002 P2 5"), QStringLiteral("0001000003 P1 3"),
                               QStringLiteral("0001000004 P1 20"), QStringLiteral("0001000005 P2 1"),
                               QStringLiteral("0001000006 P1 100")}));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIMAPA")), QStringLiteral("8"));
    // Joining the columns with || lets a single Scalar call check them together. Every run leaves
    // one GERACAO row with its outcome, the number of requisitions made and the branch.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT RESULTADO || ' ' || QTREQUIPROD || ' ' || CDFILIAL FROM GERACAO")),
             QStringLiteral("OK 6 0001"));
    // The client is recorded as address and port. The port differs from run to run, so only the
    // part before it can be compared.
    QVERIFY(Scalar(db, QStringLiteral("SELECT CLIENTE FROM GERACAO")).startsWith(QLatin1String("127.0.0.1:")));
    // Nothing of branch 0001 is offered any more; the other branch's schedule still is.
    QString t = QStringLiteral("T"), none;
    QCOMPARE(PacketOf(connection.AppServer().Call(QStringLiteral("GetPesqProgServ"),
                                                  {QStringLiteral("0001"), ByRef(t), ByRef(none),
                                                   QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")}))
                 .rows.size(),
             0);
    QCOMPARE(PacketOf(connection.AppServer().Call(QStringLiteral("GetPesqProgServ"),
                                                  {QStringLiteral("0002"), ByRef(t), ByRef(none),
                                                   QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")}))
                 .rows.size(),
             1);
}

void TestAppServer::generationOfAPickedList()
{
    TNetConnection connection;
    Connect(connection, m_server->Port());
    // Both flags are empty, so the two lists decide. The schedules are listed as 3, then 2, but
    // the requisitions below still come with AAA before BBB: the numbering follows the grouping,
    // not the order of the list.
    QString all, ciaList = QStringLiteral("'AA01','BB02'"), allProg, progList = QStringLiteral("'0001-0000000003','0001-0000000002'");
    const TDataPacket packet = PacketOf(connection.AppServer().Call(
        QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), ByRef(all), ByRef(ciaList), ByRef(allProg), ByRef(progList),
         QDateTime(QDate(2026, 3, 1), QTime()), QDateTime(QDate(2026, 3, 31), QTime())}));
    QCOMPARE(Column(packet, QStringLiteral("NRREQUIPROD")), (QStringList{QStringLiteral("0001000001"), QStringLiteral("0001000002")}));
    QCOMPARE(Column(packet, QStringLiteral("SGCIA")), (QStringList{QStringLiteral("AAA"), QStringLiteral("BBB")}));
    QSqlDatabase db = m_db->Sql();
    // Schedule 2 brings 20 and schedule 3 brings 100, the quantities of the fourth and sixth
    // requisitions in generationGroupsAndSums. A line of schedule 1 or 5 taken by mistake would
    // raise the sum.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT SUM(QTPRODUTO) FROM ITREQUIPROD")), QStringLiteral("120"));
    // Schedule 1 stays on offer, 2 and 3 are gone.
    QString t = QStringLiteral("T"), none;
    const TDataPacket offered = PacketOf(connection.AppServer().Call(
        QStringLiteral("GetPesqProgServ"),
        {QStringLiteral("0001"), ByRef(t), ByRef(none), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")}));
    QCOMPARE(Column(offered, QStringLiteral("CHAVE")), (QStringList{QStringLiteral("0001-0000000001"), QStringLiteral("0001-0000000005")}));
    // The numbering goes on where it stopped.
    QString all2 = QStringLiteral("T"), l2, allProg2 = QStringLiteral("T"), p2;
    const TDataPacket next = PacketOf(connection.AppServer().Call(
        QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), ByRef(all2), ByRef(l2), ByRef(allProg2), ByRef(p2),
         QDateTime(QDate(2026, 3, 1), QTime()), QDateTime(QDate(2026, 3, 31), QTime())}));
    QCOMPARE(Column(next, QStringLiteral("NRREQUIPROD")).first(), QStringLiteral("0001000003"));
}

void TestAppServer::nothingLeftIsProgrSemMapa()
{
    TNetConnection connection;
    Connect(connection, m_server->Port());
    // Each call gets new local variables, because the server writes the flags and lists back
    // through the references and the second call must not start from what the first one returned.
    auto generate = [&] {
        QString all = QStringLiteral("T"), l, allProg = QStringLiteral("T"), p;
        return connection.AppServer().Call(QStringLiteral("GeraRequiProd"),
                                           {QStringLiteral("0002"), ByRef(all), ByRef(l), ByRef(allProg), ByRef(p),
                                            QDateTime(QDate(2026, 3, 1), QTime()), QDateTime(QDate(2026, 3, 31), QTime())});
    };
    QCOMPARE(PacketOf(generate()).rows.size(), 1);
    // A retry (say after a lost reply) generates nothing twice.
    try {
        // An error reply reaches the caller as an Exception whose message is the server's text,
        // unchanged. QFAIL leaves the test when no exception comes, so the checks below are made
        // only after the expected failure.
        generate();
        QFAIL("no exception");
    } catch (const Exception &e) {
        QCOMPARE(e.Message(), QStringLiteral("*?ProgrSemMapa"));
    }
    QSqlDatabase db = m_db->Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("1"));
    // The run that found nothing is recorded too, with its result and a count of zero, while
    // REQUIPROD still holds the one requisition of the first run.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'ProgrSemMapa' AND QTREQUIPROD = 0")),
             QStringLiteral("1"));
    QVERIFY(connection.Connected()); // an error reply leaves the connection usable
}

// Every statement here touches a map of schedule 1 after a generation has taken it, and the
// database has to refuse each one. They run directly on the database, without the server, so the
// rule must hold for any program that writes to these tables.
void TestAppServer::takenMapStaysAsItWas_data()
{
    QTest::addColumn<QString>("statement");
    // NRMAPA is left out, and the line still counts as one for the taken map.
    // newMapOfATakenSchedule names a map number of its own, which is what makes its lines
    // acceptable.
    QTest::newRow("a line added") << QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, "
                                                    "QTPRODUTO) VALUES (1, '2026-03-01', '01', 'P1', 1)");
    QTest::newRow("a line changed") << QStringLiteral("UPDATE MAPAPROD SET QTPRODUTO = 99 WHERE IDPROGSERV = 1");
    // Map 2 has not been taken, so the target alone would be no obstacle. The change is refused
    // because it would take lines out of a map that requisitions were already made from.
    QTest::newRow("a line moved to a new map") << QStringLiteral("UPDATE MAPAPROD SET NRMAPA = 2 WHERE IDPROGSERV = 1");
    QTest::newRow("a line removed") << QStringLiteral("DELETE FROM MAPAPROD WHERE IDPROGSERV = 1");
    // Schedule id 5 is not touched by the generation of branch 0001, so its line is free. Moving
    // it would still add a line to schedule 1's taken map, so the row a line moves to has to be
    // checked as well as the one it leaves.
    QTest::newRow("a free line moved in") << QStringLiteral("UPDATE MAPAPROD SET IDPROGSERV = 1 WHERE IDPROGSERV = 5");
}

void TestAppServer::takenMapStaysAsItWas()
{
    QFETCH(QString, statement);
    QVERIFY(GenerateMarch(m_server->Port()).contains(QLatin1String("result")));
    QSqlDatabase db = m_db->Sql();
    // The count shows a line that was added or removed and the sum a quantity that was changed, so
    // one text compared before and after covers both.
    const QString lines = QStringLiteral("SELECT COUNT(*) || ' ' || SUM(QTPRODUTO) FROM MAPAPROD");
    const QString before = Scalar(db, lines);
    QSqlQuery q(db);
    QVERIFY(!q.exec(statement));
    QVERIFY2(q.lastError().text().contains(QStringLiteral("mapa de produção já requisitado")), qPrintable(q.lastError().text()));
    QCOMPARE(Scalar(db, lines), before);
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIMAPA")), QStringLiteral("8"));
}

void TestAppServer::newMapOfATakenSchedule()
{
    QVERIFY(GenerateMarch(m_server->Port()).contains(QLatin1String("result")));
    // More lines for schedule 1 come as a map of their own, which is offered and taken.
    QSqlDatabase db = m_db->Sql();
    QSqlQuery q(db);
    // Two lines of the same product go into map 2 and must come out as one item: 6 + 2 = 8 of P3.
    // Each line still gets its own link, so REQUIMAPA grows from 8 to 10, and the new requisition
    // takes number 7 after the six of the first run.
    QVERIFY2(q.exec(QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, NRMAPA, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) "
                                   "VALUES (1, 2, '2026-03-01', '02', 'P3', 6), (1, 2, '2026-03-01', '02', 'P3', 2)")),
             qPrintable(q.lastError().text()));
    const QJsonObject offered = RawCall(m_server->Port(), Line(QStringLiteral("GetPesqProgServ"),
                                                               {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                                QStringLiteral("01/03/2026"),
                                                                QStringLiteral("31/03/2026")}));
    QCOMPARE(Column(PacketOf(offered.value(QLatin1String("result"))), QStringLiteral("CHAVE")),
             QStringList{QStringLiteral("0001-0000000001")});
    const TDataPacket made = PacketOf(GenerateMarch(m_server->Port()).value(QLatin1String("result")));
    QCOMPARE(Column(made, QStringLiteral("NRREQUIPROD")), QStringList{QStringLiteral("0001000007")});
    QCOMPARE(Scalar(db, QStringLiteral("SELECT CDPRODUTO || ' ' || QTPRODUTO FROM ITREQUIPROD WHERE NRREQUIPROD = '0001000007'")),
             QStringLiteral("P3 8"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIMAPA WHERE NRREQUIPROD = '0001000007'")), QStringLiteral("2"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIMAPA")), QStringLiteral("10"));
}

void TestAppServer::upgradeKeepsWhatWasTaken()
{
    // A database of the first schema, where two runs took lines of schedule 1 by their
    // own links and left its fifth line free.
    QFETCH_GLOBAL(QString, backend);
    // A database of its own, since the fixture copy in m_db already has the newest schema. The
    // server that init started works on m_db and does not touch this one.
    TTestDatabase old(backend);
    QSqlDatabase db = old.Sql();
    // The last argument stops the migration at version 1, so that the statements below fill the
    // tables in their oldest form.
    Migrate(db, old.IsPostgres() ? TDialect::PostgreSQL : TDialect::SQLite, 1);
    QCOMPARE(LoadFixture(db), QString());
    QStringList statements;
    // The requisitions name these two runs as 1 and 2, so the runs must be the first rows of
    // GERACAO: the database hands out their ids. The counter in NUMERADOR is set to 2 to match the
    // two requisitions, which makes 3 the next number.
    statements << QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) VALUES "
                                 "('2026-02-20 10:00:00', 'x', '0001', '{}', 'OK', 1), "
                                 "('2026-02-21 10:00:00', 'x', '0001', '{}', 'OK', 1)")
               << QStringLiteral("INSERT INTO REQUIPROD VALUES "
                                 "('0001000001', 1, '0001', 'AA01', 'QUEN', '2026-03-01', '01', '2026-02-20 10:00:00'), "
                                 "('0001000002', 2, '0001', 'AA01', 'FRIA', '2026-03-01', '02', '2026-02-21 10:00:00')")
               << QStringLiteral("INSERT INTO ITREQUIPROD VALUES ('0001000001', 'P1', 17), ('0001000001', 'P2', 5), "
                                 "('0001000002', 'P3', 4)")
               << QStringLiteral("INSERT INTO REQUIMAPA VALUES (1, '0001000001'), (2, '0001000001'), (3, '0001000001'), "
                                 "(4, '0001000002')")
               << QStringLiteral("INSERT INTO NUMERADOR VALUES ('0001', 2)");
    for (const QString &statement : std::as_const(statements)) {
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }

    // The upgrade is run by the server program itself and not by calling Migrate again, so the
    // command line option is tested along with it. The test's own connection stays open and reads
    // the upgraded tables afterwards.
    QCOMPARE(RunAppServer({QStringLiteral("--db"), old.Url(), QStringLiteral("--migrate")}), 0);
    auto rows = [&](const QString &sql) {
        QSqlQuery q(db);
        QStringList out;
        if (!q.exec(sql))
            return QStringList{q.lastError().text()};
        while (q.next())
            out << q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString();
        return out;
    };
    QCOMPARE(rows(QStringLiteral("SELECT IDMAPA, NRREQUIPROD FROM REQUIMAPA ORDER BY 1")),
             (QStringList{QStringLiteral("1 0001000001"), QStringLiteral("2 0001000001"), QStringLiteral("3 0001000001"),
                          QStringLiteral("4 0001000002")}));
    QCOMPARE(rows(QStringLiteral("SELECT IDMAPA, NRMAPA FROM MAPAPROD WHERE IDPROGSERV = 1 ORDER BY 1")),
             (QStringList{QStringLiteral("1 1"), QStringLiteral("2 1"), QStringLiteral("3 1"), QStringLiteral("4 2"),
                          QStringLiteral("5 3")}));

    // The free lines, and only they, go into the next requisitions.
    TServer server(old.Url());
    const TDataPacket made = PacketOf(GenerateMarch(server.Port()).value(QLatin1String("result")));
    QVERIFY(!made.rows.isEmpty());
    QCOMPARE(Column(made, QStringLiteral("NRREQUIPROD")).first(), QStringLiteral("0001000003"));
    // The old items hold 17 + 5 + 4 = 26 and the new run adds 124, which gives the 150 of a single
    // full run. The links agree: four old ones and four new ones make eight. Lines taken twice
    // would raise both figures.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT SUM(QTPRODUTO) FROM ITREQUIPROD")), QStringLiteral("150"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIMAPA")), QStringLiteral("8"));
    QCOMPARE(server.Stop(), 0);
}

// Runs that took a schedule's lines out of order: each run's lines become one map,
// numbered by the runs' order, whichever lines came first; every table compared after.
void TestAppServer::upgradeNumbersEveryRunsMaps()
{
    QFETCH_GLOBAL(QString, backend);
    TTestDatabase old(backend);
    QSqlDatabase db = old.Sql();
    Migrate(db, old.IsPostgres() ? TDialect::PostgreSQL : TDialect::SQLite, 1);
    QCOMPARE(LoadFixture(db), QString());
    QStringList statements;
    // Schedule 1: run 1 took lines 1-3, run 2 line 4, line 5 is free. Schedule 2: run 3
    // took lines 6 and 10, run 1 line 11, line 12 is free. Schedule 6: run 2 took its one
    // line. Schedules 3 and 5 were never taken.
    statements << QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) VALUES "
                                 "(2, '2026-03-08', '01', 'P1', 2), (2, '2026-03-08', '01', 'P1', 3), (2, '2026-03-08', '01', 'P1', 4)")
               << QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) VALUES "
                                 "('2026-02-20 10:00:00', 'x', '0001', '{}', 'OK', 2), ('2026-02-21 10:00:00', 'x', '0001', '{}', 'OK', 2), "
                                 "('2026-02-22 10:00:00', 'x', '0001', '{}', 'OK', 1)")
               << QStringLiteral("INSERT INTO REQUIPROD VALUES "
                                 "('0001000001', 1, '0001', 'AA01', 'QUEN', '2026-03-01', '01', '2026-02-20 10:00:00'), "
                                 "('0001000002', 2, '0001', 'AA01', 'FRIA', '2026-03-01', '02', '2026-02-21 10:00:00'), "
                                 "('0001000003', 1, '0001', 'AA01', 'QUEN', '2026-03-08', '01', '2026-02-20 10:00:00'), "
                                 "('0001000004', 3, '0001', 'AA01', 'QUEN', '2026-03-08', '01', '2026-02-22 10:00:00'), "
                                 "('0001000005', 2, '0001', 'AA01', 'QUEN', '2026-03-31', '01', '2026-02-21 10:00:00')")
               << QStringLiteral("INSERT INTO ITREQUIPROD VALUES ('0001000001', 'P1', 17), ('0001000001', 'P2', 5), "
                                 "('0001000002', 'P3', 4), ('0001000003', 'P1', 3), ('0001000004', 'P1', 22), ('0001000005', 'P2', 1)")
               << QStringLiteral("INSERT INTO REQUIMAPA VALUES (1, '0001000001'), (2, '0001000001'), (3, '0001000001'), "
                                 "(4, '0001000002'), (6, '0001000004'), (10, '0001000004'), (11, '0001000003'), (9, '0001000005')")
               << QStringLiteral("INSERT INTO NUMERADOR VALUES ('0001', 5)");
    for (const QString &statement : std::as_const(statements)) {
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }
    // These three tables are read before the upgrade and compared after it. The upgrade may number
    // maps and record who took them, but runs, requisitions and items must come out exactly as
    // they were.
    const QString runs = QStringLiteral("SELECT IDGERACAO, RESULTADO, QTREQUIPROD FROM GERACAO ORDER BY 1");
    const QString requisitions = QStringLiteral("SELECT NRREQUIPROD, IDGERACAO, CDCIA, CDSETOR, NRTURNO FROM REQUIPROD ORDER BY 1");
    const QString items = QStringLiteral("SELECT NRREQUIPROD, CDPRODUTO, QTPRODUTO FROM ITREQUIPROD ORDER BY 1, 2");
    const QStringList runsBefore = Rows(db, runs), requisitionsBefore = Rows(db, requisitions), itemsBefore = Rows(db, items);

    QCOMPARE(RunAppServer({QStringLiteral("--db"), old.Url(), QStringLiteral("--migrate")}), 0);
    QCOMPARE(Rows(db, QStringLiteral("SELECT IDMAPA, IDPROGSERV, NRMAPA FROM MAPAPROD ORDER BY 1")),
             QString::fromLatin1("1 1 1|2 1 1|3 1 1|4 1 2|5 1 3|6 2 2|7 3 1|8 5 1|9 6 1|10 2 2|11 2 1|12 2 3").split(u'|'));
    QCOMPARE(Rows(db, QStringLiteral("SELECT IDPROGSERV, NRMAPA FROM MAPA ORDER BY 1, 2")),
             QString::fromLatin1("1 1|1 2|1 3|2 1|2 2|2 3|3 1|5 1|6 1").split(u'|'));
    // Only taken maps are listed, each with the run that took it, so the free maps 1 3, 2 3, 3 1
    // and 5 1 are missing here. Map numbers count within a schedule: run 2 took map 2 of schedule
    // 1 but map 1 of schedule 6.
    QCOMPARE(Rows(db, QStringLiteral("SELECT IDPROGSERV, NRMAPA, IDGERACAO FROM MAPATOMADO ORDER BY 1, 2")),
             QString::fromLatin1("1 1 1|1 2 2|2 1 1|2 2 3|6 1 2").split(u'|'));
    QCOMPARE(Rows(db, QStringLiteral("SELECT IDMAPA, NRREQUIPROD FROM REQUIMAPA ORDER BY 1")),
             QString::fromLatin1("1 0001000001|2 0001000001|3 0001000001|4 0001000002|6 0001000004|9 0001000005|"
                                 "10 0001000004|11 0001000003")
                 .split(u'|'));
    QCOMPARE(Rows(db, runs), runsBefore);
    QCOMPARE(Rows(db, requisitions), requisitionsBefore);
    QCOMPARE(Rows(db, items), itemsBefore);
    QCOMPARE(Rows(db, QStringLiteral("SELECT CDFILIAL, ULTIMO FROM NUMERADOR")), QStringList{QStringLiteral("0001 5")});
}

void TestAppServer::upgradeAddsTheRequestKey()
{
    QFETCH_GLOBAL(QString, backend);
    TTestDatabase old(backend);
    QSqlDatabase db = old.Sql();
    Migrate(db, old.IsPostgres() ? TDialect::PostgreSQL : TDialect::SQLite, 2);
    QCOMPARE(LoadFixture(db), QString());
    QSqlQuery run(db);
    QVERIFY2(run.exec(QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                                     "VALUES ('2026-02-20 10:00:00', 'x', '0001', '{}', 'ProgrSemMapa', 0)")),
             qPrintable(run.lastError().text()));

    QCOMPARE(RunAppServer({QStringLiteral("--db"), old.Url(), QStringLiteral("--migrate")}), 0);
    // This is the number of the newest schema version. A further migration changes it here and in
    // demoAndMigrationsAreRepeatable.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT MAX(VERSAO) FROM SCHEMA_VERSAO")), QStringLiteral("6"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE CHAVEPEDIDO IS NULL")), QStringLiteral("1"));

    // Runs without a key stay many; a key is one run's.
    TServer server(old.Url());
    QVERIFY(GenerateMarch(server.Port()).contains(QLatin1String("result")));
    QCOMPARE(ErrorMessage(GenerateMarch(server.Port())), QStringLiteral("*?ProgrSemMapa"));
    // The old run and the two just made have no key. That they can stand side by side shows that
    // NULL keys do not count as equal to each other.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE CHAVEPEDIDO IS NULL")), QStringLiteral("3"));
    // Everything is taken by now, so this call ends in an error, but its run is recorded with the
    // key k1 and GERACAO then has four rows.
    QVERIFY(RawCall(server.Port(), MarchLine(QStringLiteral("k1"))).contains(QLatin1String("error")));
    QSqlQuery twice(db);
    // Gives all four rows the same key and the same owner, which the database must refuse. Both
    // columns are set because a key is unique only together with its owner, as
    // upgradeGivesOldKeysTheirOwners shows with one key under two owners.
    QVERIFY(!twice.exec(QStringLiteral("UPDATE GERACAO SET CHAVEPEDIDO = 'k1', DONOPEDIDO = 'endereco:127.0.0.1'")));
    QCOMPARE(server.Stop(), 0);
}

// Keys of runs made before their owners were kept: a run's key becomes its user's, or
// its client address's; the call it was made for is known by what the run recorded.
void TestAppServer::upgradeGivesOldKeysTheirOwners()
{
    QFETCH_GLOBAL(QString, backend);
    TTestDatabase old(backend);
    QSqlDatabase db = old.Sql();
    Migrate(db, old.IsPostgres() ? TDialect::PostgreSQL : TDialect::SQLite, 5);
    QCOMPARE(LoadFixture(db), QString());
    // What a server wrote for MarchLine's call.
    const QString march = QStringLiteral(R"({"filial":"0001","fim":"2026-03-31","inicio":"2026-03-01","listaCia":"","listaProg":"",)"
                                         R"("qtCia":0,"qtProg":0,"todasCia":"T","todasProg":"T"})");
    QSqlQuery run(db);
    QVERIFY(run.prepare(QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, USUARIO, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, "
                                       "CHAVEPEDIDO) VALUES ('2026-02-20 10:00:00', ?, ?, '0001', ?, 'ProgrSemMapa', 0, ?)")));
    // A null with a type, so that the driver binds NULL to the text column USUARIO. These runs
    // have no user, and their owner has to come from the client's address.
    const QVariant none(QMetaType(QMetaType::QString));
    // The values follow the placeholders: client, user, parameters, key. The port is cut off the
    // client when it becomes an owner, and the IPv6 row shows that the cut must be made at the
    // last colon, since the address itself contains others. Where a user is given, the address
    // does not matter.
    for (const QVariantList &row : {QVariantList{QStringLiteral("127.0.0.1:40000"), none, march, QStringLiteral("antiga")},
                                    QVariantList{QStringLiteral("10.0.0.9:5000"), QStringLiteral("ana"), march, QStringLiteral("da-ana")},
                                    QVariantList{QStringLiteral("::1:40001"), none, march, QStringLiteral("v6")}}) {
        for (int i = 0; i < row.size(); ++i)
            run.bindValue(i, row[i]);
        QVERIFY2(run.exec(), qPrintable(run.lastError().text()));
    }

    QCOMPARE(RunAppServer({QStringLiteral("--db"), old.Url(), QStringLiteral("--migrate")}), 0);
    QSqlQuery owners(db);
    QVERIFY(owners.exec(QStringLiteral("SELECT CHAVEPEDIDO, DONOPEDIDO, COALESCE(HASHPEDIDO, '-') FROM GERACAO ORDER BY IDGERACAO")));
    QStringList found;
    while (owners.next())
        found << QStringList{owners.value(0).toString(), owners.value(1).toString(), owners.value(2).toString()}.join(QLatin1Char(' '));
    QCOMPARE(found, (QStringList{QStringLiteral("antiga endereco:127.0.0.1 -"), QStringLiteral("da-ana usuario:ana -"),
                                 QStringLiteral("v6 endereco:::1 -")}));

    // Its own call again is answered from the run and takes nothing; another call is refused.
    TServer server(old.Url());
    // Nothing has been taken in this database, so a new run would make requisitions. Getting
    // ProgrSemMapa back therefore proves that the answer came from the recorded run.
    QCOMPARE(ErrorMessage(RawCall(server.Port(), MarchLine(QStringLiteral("antiga")))), QStringLiteral("*?ProgrSemMapa"));
    QByteArray otherPeriod = MarchLine(QStringLiteral("antiga"));
    otherPeriod.replace("2026-03-31T", "2026-03-30T");
    QCOMPARE(ErrorMessage(RawCall(server.Port(), otherPeriod)),
             QStringLiteral("A chave deste pedido já foi usada na geração 1, com outros parâmetros (filial, período, companhias ou "
                            "programações); nada foi gerado."));
    // Neither call above left a trace: there are still only the three old runs and no map has been
    // taken, also not by the call that was refused for its changed period.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("3"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO")), QStringLiteral("0"));
    // Another owner's key is a key of its own, and its run records the call as before.
    QVERIFY(RawCall(server.Port(), MarchLine(QStringLiteral("da-ana"))).contains(QLatin1String("result")));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT PARAMETROS FROM GERACAO WHERE CHAVEPEDIDO = 'da-ana' AND DONOPEDIDO = 'endereco:127.0.0.1'")),
             march);
    QCOMPARE(server.Stop(), 0);
}

void TestAppServer::repeatedRequestKey_data()
{
    QTest::addColumn<bool>("nothingLeft"); // everything taken before the keyed call
    QTest::newRow("run that made requisitions") << false;
    QTest::newRow("run that found nothing") << true;
}

void TestAppServer::repeatedRequestKey()
{
    QFETCH(bool, nothingLeft);
    QSqlDatabase db = m_db->Sql();
    if (nothingLeft)
        QVERIFY(GenerateMarch(m_server->Port()).contains(QLatin1String("result")));
    // The same bytes are sent twice, so even the request id is equal and the two replies can be
    // compared as whole objects.
    const QByteArray line = MarchLine(QStringLiteral("5b0e9a4c-key"));
    const QJsonObject first = RawCall(m_server->Port(), line);
    const QJsonObject again = RawCall(m_server->Port(), line);
    if (nothingLeft) {
        QCOMPARE(ErrorMessage(first), QStringLiteral("*?ProgrSemMapa"));
    } else {
        const TDataPacket made = PacketOf(first.value(QLatin1String("result")));
        QCOMPARE(Column(made, QStringLiteral("NRREQUIPROD")).size(), 6);
        QCOMPARE(Column(PacketOf(again.value(QLatin1String("result"))), QStringLiteral("NRREQUIPROD")),
                 Column(made, QStringLiteral("NRREQUIPROD")));
    }
    // The repeated call gives back the first outcome, be it the requisitions or the error. Without
    // the key the second call of the first data row would find everything taken and answer with an
    // error instead.
    QCOMPARE(again, first);
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE CHAVEPEDIDO = '5b0e9a4c-key'")), QStringLiteral("1"));
    // When everything was taken beforehand, the run without a key counts as well, which makes two.
    // The requisitions are six either way: made by the keyed run in one case and by the run before
    // it in the other.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), nothingLeft ? QStringLiteral("2") : QStringLiteral("1"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("6"));
    // Another key is another run: nothing is left for it.
    QCOMPARE(ErrorMessage(RawCall(m_server->Port(), MarchLine(QStringLiteral("other-key")))), QStringLiteral("*?ProgrSemMapa"));
}

void TestAppServer::sameRequestKeyAtOnce()
{
    // Two connections send the same keyed call together: one run, both answered from it.
    const QByteArray line = MarchLine(QStringLiteral("twice-at-once"));
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    // Both sockets are connected before anything is written, and both lines are written before any
    // reply is read. The calls thus reach the server close together and not one after the other.
    for (int i = 0; i < 2; ++i) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(sockets.back()->waitForConnected(10000));
    }
    for (auto &socket : sockets) {
        socket->write(line);
        QVERIFY(socket->waitForBytesWritten(10000));
    }
    QList<QStringList> numbers;
    for (auto &socket : sockets)
        numbers << Column(PacketOf(NextReply(*socket).value(QLatin1String("result"))), QStringLiteral("NRREQUIPROD"));
    QCOMPARE(numbers.first().size(), 6);
    // Either call may be the one that runs. The test only asks that both get the same six numbers
    // and that the tables show a single run.
    QCOMPARE(numbers.last(), numbers.first());
    QSqlDatabase db = m_db->Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("1"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("6"));
}

bool TestAppServer::HoldBranchLock(QSqlDatabase db)
{
    QSqlQuery q(db);
    // SQLite has no row locks: BEGIN IMMEDIATE takes the write lock of the whole database, so a
    // generation of any branch waits, not just one of branch 0001.
    if (!m_db->IsPostgres())
        return q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    // FOR UPDATE can only lock a row that exists, so the branch's counter is inserted first, and
    // before BEGIN, so that it is committed and the server sees it. A counter of 0 keeps 1 as the
    // next number. The lock lasts until the caller ends the transaction on this same connection.
    return q.exec(QStringLiteral("INSERT INTO NUMERADOR (CDFILIAL, ULTIMO) VALUES ('0001', 0)")) && q.exec(QStringLiteral("BEGIN"))
        && q.exec(QStringLiteral("SELECT ULTIMO FROM NUMERADOR WHERE CDFILIAL = '0001' FOR UPDATE"));
}

void TestAppServer::ServerWaitsForALock()
{
    if (!m_db->IsPostgres()) {
        // SQLite shows no waiter: a second is far more than the call needs to get there.
        QTest::qWait(1000);
        return;
    }
    // A connection of its own is needed: the one with the lock is inside a transaction, where
    // PostgreSQL keeps showing the first picture it gave of pg_stat_activity. The filter on the
    // database leaves out servers of other tests on the same cluster.
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QTRY_VERIFY_WITH_TIMEOUT(Scalar(watch, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                                          "AND wait_event_type = 'Lock' AND datname = current_database()"))
                                 .toInt() > 0,
                             10000);
}

void TestAppServer::waitingGenerationIsTold_data()
{
    // What comes back, line by line: P<id> the notification that the call waits for
    // another generation, R<id> a reply, B a batch's reply.
    QTest::addColumn<QByteArray>("lines");
    // Tells whether the test holds the branch's lock when the calls are sent. Without it the
    // generation has nothing to wait for and only the reply may come.
    QTest::addColumn<bool>("held");
    QTest::addColumn<QStringList>("expected");
    const QByteArray march = MarchLine();
    QByteArray other = Line(QStringLiteral("GeraRequiProd"),
                            {QStringLiteral("0002"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                             QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")},
                            2);
    QByteArray textId = march;
    // The id is changed in the finished line, so this depends on how Line writes it: the
    // replacement does nothing if the text does not contain exactly "id":1 with its comma.
    textId.replace("\"id\":1,", "\"id\":\"g-1\",");
    QByteArray nullId = march;
    nullId.replace("\"id\":1,", "\"id\":null,");
    QTest::newRow("a call that waits") << march << true << QStringList{QStringLiteral("P1"), QStringLiteral("R1")};
    QTest::newRow("a text id, as sent") << textId << true << QStringList{QStringLiteral("Pg-1"), QStringLiteral("Rg-1")};
    QTest::newRow("no other generation") << march << false << QStringList{QStringLiteral("R1")};
    QTest::newRow("a null id is told nothing") << nullId << true << QStringList{QStringLiteral("Rnull")};
    // The line's own newline is trimmed before the brackets are put around it, because a newline
    // ends a request and would cut the array in two.
    QTest::newRow("a batch is told nothing") << QByteArray('[' + march.trimmed() + "]\n") << true << QStringList{QStringLiteral("B")};
    // The second runs once the first has ended: it waits for nothing.
    QTest::newRow("calls sent together") << QByteArray(march + other) << true
                                         << QStringList{QStringLiteral("P1"), QStringLiteral("R1"), QStringLiteral("R2")};
}

// A generation that waits for the branch's lock tells its caller so before the reply,
// once; a call that waits for nothing, a batch, or a call whose reply cannot be told
// apart are told nothing.
void TestAppServer::waitingGenerationIsTold()
{
    QFETCH(QByteArray, lines);
    QFETCH(bool, held);
    QFETCH(QStringList, expected);
    QSqlDatabase lock = m_db->Sql(QStringLiteral("lock"));
    if (held)
        QVERIFY(HoldBranchLock(lock));
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(lines);
    QVERIFY(socket.waitForBytesWritten(5000));
    QStringList seen;
    // Reads until `seen` has the given number of entries or the time is up, and it counts what
    // earlier calls have already collected. The checks inside leave only the lambda when they
    // fail; the test function itself goes on, already marked as failed.
    auto readLines = [&](int until, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (seen.size() < until && timer.elapsed() < timeoutMs) {
            while (seen.size() < until && socket.canReadLine()) {
                const QJsonDocument line = QJsonDocument::fromJson(socket.readLine());
                if (line.isArray()) {
                    seen << QStringLiteral("B");
                    continue;
                }
                const QJsonObject object = line.object();
                QCOMPARE(object.value(QLatin1String("jsonrpc")).toString(), QStringLiteral("2.0"));
                // A notification has a method and no id at the top; the id of the call it speaks
                // of is in its params. A reply has the id at the top, so the two are read from
                // different places.
                const bool told = object.contains(QLatin1String("method"));
                const QJsonValue id = told ? object.value(QLatin1String("params")).toObject().value(QLatin1String("id"))
                                           : object.value(QLatin1String("id"));
                if (told) {
                    QVERIFY(!object.contains(QLatin1String("id")));
                    QCOMPARE(object.value(QLatin1String("method")).toString(), QStringLiteral("Progresso"));
                    QCOMPARE(object.value(QLatin1String("params")).toObject().value(QLatin1String("estado")).toString(),
                             QStringLiteral("AguardandoGeracao"));
                } else {
                    QVERIFY2(object.contains(QLatin1String("result")), QJsonDocument(object).toJson().constData());
                }
                seen << (told ? QStringLiteral("P") : QStringLiteral("R"))
                            + (id.isString() ? id.toString() : id.isNull() ? QStringLiteral("null") : QString::number(id.toInt()));
            }
            // The wait is cut into short slices so that the loop looks at its own time limit
            // again. It is also what makes the socket take in data, as no event loop runs here.
            socket.waitForReadyRead(100);
        }
    };
    if (held) {
        // What comes while the lock is held: the notification alone, nothing after it.
        ServerWaitsForALock();
        if (QTest::currentTestFailed())
            return;
        // Tells from the first expected entry whether a notification is due while the lock is
        // held: one when it starts with P, none for the null id and the batch.
        const qsizetype told = expected.first().startsWith(u'P') ? 1 : 0;
        readLines(int(told), 10000);
        // Asks for one line more than is due and gives it 300 ms. Nothing may come, because the
        // generation cannot finish before the lock is released, and the notification is not to be
        // repeated.
        readLines(int(told) + 1, 300);
        QCOMPARE(seen, expected.mid(0, told));
        QSqlQuery release(lock);
        // Must run on the connection that took the lock, since only the end of that transaction
        // lets the waiting generation go on.
        QVERIFY(release.exec(QStringLiteral("COMMIT")));
    }
    readLines(int(expected.size()), 30000);
    // One entry more than expected is awaited for a short time again, so that a surplus
    // notification or a second reply would show up in the comparison.
    readLines(int(expected.size()) + 1, 300);
    QCOMPARE(seen, expected);
}


void TestAppServer::badInputOfTheMethods_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    // Three codes occur: -32601 when the method is not known, -32602 when the number or the types
    // of the arguments do not fit, and -32000 when the method itself refuses the values. The
    // message needs only to contain the given text.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString d1 = QStringLiteral("01/03/2026"), d2 = QStringLiteral("31/03/2026");
    const QString i1 = QStringLiteral("2026-03-01T00:00:00"), i2 = QStringLiteral("2026-03-31T00:00:00");
    const QString g = QStringLiteral("GetPesqProgServ"), r = QStringLiteral("GeraRequiProd");
    const QString b = QStringLiteral("0001"), t = QStringLiteral("T");
    QTest::newRow("unknown method") << QStringLiteral("Apaga") << QJsonArray() << -32601 << QStringLiteral("Método desconhecido");
    QTest::newRow("too few arguments") << g << QJsonArray{b, t} << -32602 << QStringLiteral("espera 5 argumentos");
    QTest::newRow("too many arguments") << g << QJsonArray{b, t, QString(), d1, d2, d2} << -32602 << QStringLiteral("espera 5");
    QTest::newRow("a number for a text") << g << QJsonArray{1, t, QString(), d1, d2} << -32602 << QStringLiteral("argumento 1");
    QTest::newRow("date not as the edit shows it") << g << QJsonArray{b, t, QString(), QStringLiteral("2026-03-01"), d2}
                                                   << -32000 << QStringLiteral("Data inicial inválida");
    QTest::newRow("impossible date") << g << QJsonArray{b, t, QString(), d1, QStringLiteral("31/02/2026")} << -32000
                                     << QStringLiteral("Data final inválida");
    QTest::newRow("a letter in the year") << g << QJsonArray{b, t, QString(), QStringLiteral("01/03/20x6"), d2} << -32000
                                          << QStringLiteral("Data inicial inválida");
    QTest::newRow("end before start") << g << QJsonArray{b, t, QString(), d2, d1} << -32000
                                      << QStringLiteral("Data final deve ser maior ou igual à data inicial.");
    QTest::newRow("malformed list") << g << QJsonArray{b, QString(), QStringLiteral("'AA01"), d1, d2} << -32000
                                    << QStringLiteral("Lista de companhias inválida");
    QTest::newRow("empty list without the flag") << g << QJsonArray{b, QString(), QString(), d1, d2} << -32000
                                                 << QStringLiteral("lista de companhias está vazia");
    QTest::newRow("unknown flag") << g << QJsonArray{b, QStringLiteral("S"), QString(), d1, d2} << -32000
                                  << QStringLiteral("Indicador de companhias inválido");
    QTest::newRow("SQL in the branch") << g << QJsonArray{QStringLiteral("0' OR '1'='1"), t, QString(), d1, d2} << -32000
                                       << QStringLiteral("Filial inválida");
    QTest::newRow("branch not normalised") << g << QJsonArray{QStringLiteral("1"), t, QString(), d1, d2} << -32000
                                           << QStringLiteral("Filial inválida");
    // In many regular expressions $ also matches just before a final line break, so a pattern
    // ending that way would let this code through as 0001. The check has to cover the whole text.
    QTest::newRow("branch with a line break") << g << QJsonArray{QStringLiteral("0001\n"), t, QString(), d1, d2} << -32000
                                              << QStringLiteral("Filial inválida");
    QTest::newRow("unknown branch") << g << QJsonArray{QStringLiteral("0099"), t, QString(), d1, d2} << -32000
                                    << QStringLiteral("Filial não cadastrada");
    // Both arguments are wrong, and the answer names the branch. This fixes the order of the
    // checks: the branch is looked up before the list is read.
    QTest::newRow("unknown branch and a malformed list")
        << g << QJsonArray{QStringLiteral("0099"), QString(), QStringLiteral("'AA01"), d1, d2} << -32000
        << QStringLiteral("Filial não cadastrada");
    QTest::newRow("generation: date as text of the edit") << r << QJsonArray{b, t, QString(), t, QString(), d1, d2}
                                                          << -32602 << QStringLiteral("argumento 6");
    QTest::newRow("generation: malformed schedule list")
        << r << QJsonArray{b, t, QString(), QString(), QStringLiteral("'0001-0000000001',"), i1, i2} << -32000
        << QStringLiteral("Lista de programações inválida");
    // The list is well formed and holds one key, x'); DELETE FROM MAPAPROD; --, so it is not
    // refused as malformed. It just matches no schedule, and the test function then finds all nine
    // map lines still there.
    QTest::newRow("generation: SQL in the schedule list")
        << r << QJsonArray{b, t, QString(), QString(), QStringLiteral("'x''); DELETE FROM MAPAPROD; --'"), i1, i2}
        << -32000 << QStringLiteral("*?ProgrSemMapa");
    QTest::newRow("generation: request key not a text") << r << QJsonArray{b, t, QString(), t, QString(), i1, i2, 15}
                                                        << -32602 << QStringLiteral("argumento 8");
    // One character over the limit of 64, so the row marks the exact border.
    QTest::newRow("generation: request key too long")
        << r << QJsonArray{b, t, QString(), t, QString(), i1, i2, QString(65, u'k')} << -32602
        << QStringLiteral("no máximo 64 caracteres");
    QTest::newRow("generation: nine arguments") << r << QJsonArray{b, t, QString(), t, QString(), i1, i2, b, b} << -32602
                                                << QStringLiteral("espera 7 argumentos");
}

void TestAppServer::badInputOfTheMethods()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Sent with an id other than the usual 1, so the check below shows that the error carries the
    // id of this call and not a fixed one.
    const QJsonObject reply = RawCall(m_server->Port(), Line(method, params, 7));
    const QJsonObject error = reply.value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), code);
    QVERIFY2(error.value(QLatin1String("message")).toString().contains(message),
             qPrintable(error.value(QLatin1String("message")).toString()));
    QCOMPARE(reply.value(QLatin1String("id")).toInt(), 7);
    // Nothing was changed, and the server goes on serving.
    QSqlDatabase db = m_db->Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD")), QStringLiteral("9"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("0"));
    const QJsonObject ok = RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {}));
    QVERIFY(ok.value(QLatin1String("result")).toObject().value(QLatin1String("ok")).toBool());
}

void TestAppServer::badWireInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfter"); // hang up right after sending
    QTest::addColumn<int>("code");        // 0: no reply, the connection just ends
    QTest::newRow("not JSON") << QByteArray("hello\n") << false << -32700;
    QTest::newRow("JSON that is not an object") << QByteArray("42\n") << false << -32600;
    // The newline is a separate literal, since a raw string would keep the backslash and the n as
    // two characters and the request would never end.
    QTest::newRow("no jsonrpc member") << QByteArray(R"({"id":1,"method":"QRV31500.rdmGerReqProd.Handshake"})" "\n") << false << -32600;
    QTest::newRow("method not a text") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":5})" "\n") << false << -32600;
    QTest::newRow("named params") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"QRV31500.rdmGerReqProd.Handshake","params":{"a":1}})" "\n")
                                  << false << -32602;
    QTest::newRow("unknown server object") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"QRV99999.rdmOutro.GeraRequiProd","params":[]})" "\n")
                                           << false << -32601;
    QTest::newRow("method without object") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"GeraRequiProd","params":[]})" "\n")
                                           << false << -32601;
    // No newline is sent, so the server has to answer as soon as the line passes its limit of
    // 65536 bytes. If it waited for the end of the line, this row would run into the timeout.
    QTest::newRow("oversized line") << QByteArray(70000, 'x') << false << -32600;
    // A line of blanks that does end. The code is that of an invalid request and not the -32700 of
    // unreadable JSON, so the length is judged before the content.
    QTest::newRow("oversized line with its end") << QByteArray(70000, ' ') + "\n" << false << -32600;
    QTest::newRow("half a line, then disconnect") << QByteArray(R"({"jsonrpc":"2.0","id":1,"meth)") << true << 0;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\xfe\"}\n") << false << -32700;
}

void TestAppServer::badWireInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfter);
    QFETCH(int, code);
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(bytes);
        QVERIFY(socket.waitForBytesWritten(5000));
        // For the row that hangs up there is no reply to read and its code is not used; what
        // counts is that the handshake further down still works.
        if (closeAfter) {
            socket.disconnectFromHost();
        } else {
            QByteArray reply;
            // The reply may arrive in pieces, so reading goes on until its newline. The loop also
            // ends after ten seconds of silence or when the server closes the connection, and the
            // missing error code then fails the comparison.
            while (!reply.contains('\n') && socket.waitForReadyRead(10000))
                reply += socket.readAll();
            const QJsonObject error = QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object().value(QLatin1String("error")).toObject();
            QCOMPARE(error.value(QLatin1String("code")).toInt(), code);
            QVERIFY(!error.value(QLatin1String("message")).toString().isEmpty());
        }
    }
    const QJsonObject ok = RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {}));
    QVERIFY(ok.value(QLatin1String("result")).toObject().value(QLatin1String("ok")).toBool());
}

void TestAppServer::clientThatNeverReads()
{
    // Thousands of calls sent in one go whose replies are never read: the server stops
    // reading that connection once its replies pile up, and serves the others.
    QTcpSocket greedy;
    greedy.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(greedy.waitForConnected(5000));
    QByteArray many;
    // The period spans a century so that every reply carries the schedules on offer and the
    // replies grow far faster than a socket's buffers can take them.
    for (int i = 0; i < 3000; ++i)
        many += Line(QStringLiteral("GetPesqProgServ"),
                     {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")}, i);
    greedy.write(many);
    // The result is not checked, because the server may stop reading before all of it has been
    // sent. That is the behaviour under test and not a failure.
    greedy.waitForBytesWritten(5000);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject ok = RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {}));
        QVERIFY(ok.value(QLatin1String("result")).toObject().value(QLatin1String("ok")).toBool());
    }
    // Notification: not run, no reply; then the server still answers on that connection.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(R"({"jsonrpc":"2.0","method":"QRV31500.rdmGerReqProd.GeraRequiProd","params":["0002","T","","T","","2026-03-01","2026-03-31"]})" "\n");
    // The notification and the handshake are sent on one connection, in this order. The first
    // reply must carry id 42; a reply to the notification would come before it and fail the
    // comparison.
    socket.write(Line(QStringLiteral("Handshake"), {}, 42));
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(10000))
        reply += socket.readAll();
    QCOMPARE(QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object().value(QLatin1String("id")).toInt(), 42);
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("0"));
}

void TestAppServer::idleConnectionIsClosed()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite"))
        QSKIP("the connection's timer does not depend on the database");
    // A second server beside the one from init, on the same database, since only this test wants a
    // timeout of one second.
    TServer server(m_db->Url(), {QStringLiteral("--idle-timeout"), QStringLiteral("1")});
    QVERIFY(server.IsRunning());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(socket.waitForConnected(5000));
    // Calls keep it open past the timeout; a second of silence then closes it.
    QElapsedTimer timer;
    timer.start();
    // Four waits of 400 ms make at least 1600 ms, longer than the timeout, while each single pause
    // is shorter than it. The connection can only still be open if every call starts the time
    // anew.
    for (int i = 0; i < 4; ++i) {
        QTest::qWait(400);
        socket.write(Line(QStringLiteral("Handshake"), {}, i));
        QVERIFY(socket.waitForReadyRead(5000));
        QVERIFY(socket.readAll().contains("\"ok\":true"));
    }
    QVERIFY(timer.elapsed() > 1500);
    QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    timer.restart();
    // The macro lets the event loop run between its tries, which is how the socket notices that
    // the other side has closed.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
    // The lower bound is 900 and not 1000 because the server counts from the last call it
    // received, a little earlier than the test's timer was restarted.
    QVERIFY(timer.elapsed() >= 900);
}

void TestAppServer::connectionsOverTheLimitAreClosed()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite"))
        QSKIP("the limit does not depend on the database");
    // Over the server, not per thread: three connections whose calls run (generations
    // waiting for the database the test holds) cannot make room, and the fourth is
    // closed; once their calls have ended they are idle, and a new one is served in the
    // place of the one idle the longest.
    TServer server(m_db->Url(), {QStringLiteral("--max-connections"), QStringLiteral("3")});
    QVERIFY(server.IsRunning());
    QSqlQuery hold(m_db->Sql(QStringLiteral("hold")));
    // Taken before the generations are sent, so that none of them can finish and give up its
    // place. The COMMIT further down, on the same query's connection, lets them go on.
    QVERIFY(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QStringLiteral("127.0.0.1"), server.Port());
        QVERIFY(held.back()->waitForConnected(5000));
        held.back()->write(MarchLine());
        QVERIFY(held.back()->waitForBytesWritten(5000));
    }
    // The calls have reached the workers once nothing more is read for a moment.
    QTest::qWait(300);
    // An empty object means that the connection ended without a reply. All three places are held
    // by running calls, so the new connection is the one that has to go.
    QVERIFY(RawCall(server.Port(), Line(QStringLiteral("Handshake"), {}), 5000).isEmpty());
    QVERIFY(hold.exec(QStringLiteral("COMMIT")));
    // Only one of the three can get requisitions, as they all ask for the same month, so the test
    // asks for an answer of some kind. The long timeout leaves room for the generations to run one
    // after the other.
    for (const std::unique_ptr<QTcpSocket> &socket : held)
        QVERIFY(!NextReply(*socket, 60000).isEmpty());
    QVERIFY(RawCall(server.Port(), Line(QStringLiteral("Handshake"), {}), 5000).contains(QLatin1String("result")));
    QCOMPARE(server.Stop(), 0);
}

void TestAppServer::demoAndMigrationsAreRepeatable()
{
    // A schema already there is left as it is; the demo fills only an empty database.
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QString output;
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}, &output), 0);
    QVERIFY2(output.contains(QLatin1String("nothing added")), qPrintable(output));
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM FILIAL")), QStringLiteral("2"));

    QFETCH_GLOBAL(QString, backend);
    // An empty database without a schema: --init-demo has to create the tables as well as fill
    // them.
    TTestDatabase demo(backend);
    QCOMPARE(RunAppServer({QStringLiteral("--db"), demo.Url(), QStringLiteral("--init-demo")}, &output), 0);
    QVERIFY2(output.contains(QLatin1String("8064 map lines")), qPrintable(output));
    QSqlDatabase db = demo.Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD")), QStringLiteral("8064"));
    // The demo's branch codes must have four characters and be in upper case, the form in which
    // the other tests send them; badInputOfTheMethods shows that a code like 1 is refused.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM FILIAL WHERE LENGTH(CDFILIAL) <> 4 OR CDFILIAL <> UPPER(CDFILIAL)")),
             QStringLiteral("0"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM SETOR WHERE NMSETOR IN ('Cozinha Quente', 'Cozinha Fria', "
                                       "'Confeitaria', 'Padaria', 'Montagem')")),
             QStringLiteral("5"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM TURNO")), QStringLiteral("3"));
    // The demo must also contain schedules without any map line, so that it shows the case where
    // there is nothing to take from a schedule.
    QVERIFY(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM PROGSERV p WHERE NOT EXISTS "
                                      "(SELECT 1 FROM MAPAPROD m WHERE m.IDPROGSERV = p.IDPROGSERV)")).toInt() > 0);
    // Each migration leaves one row with its number. Six rows with 6 as the highest show that
    // every step was recorded once and none was skipped or run again.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) || ' ' || MAX(VERSAO) FROM SCHEMA_VERSAO")), QStringLiteral("6 6"));
}





// Every method the handshake names is one the server answers: called with no
// arguments it is refused for its arguments, not as unknown.
void TestAppServer::handshakeListsWhatIsAnswered()
{
    const QJsonObject reply = RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {}));
    const QJsonArray rows = reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
    // Guards the loop below: with a reply that is empty or built differently there would be no
    // rows and the test would pass without having called anything.
    QVERIFY2(rows.size() > 2, qPrintable(QString::number(rows.size())));
    for (const QJsonValue &row : rows) {
        const QString method = row.toArray().first().toString();
        const QJsonObject answer = RawCall(m_server->Port(), Line(method, {}));
        QVERIFY2(answer.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt() != -32601, qPrintable(method));
    }
    // The counterpart to the loop: a name that does not exist does get -32601. Without this the
    // loop would prove nothing if the server never used that code.
    QCOMPARE(RawCall(m_server->Port(), Line(QStringLiteral("Nenhum"), {})).value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(),
             -32601);
}


void TestAppServer::answerFollowsTheDatabase()
{
    // One worker, and one client connection, so one I/O thread: both calls run on the
    // same database connection and prepared statements.
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--workers"), QStringLiteral("1")});
    QVERIFY(m_server->IsRunning());
    TNetConnection connection;
    Connect(connection, m_server->Port());
    auto offered = [&] {
        QString t = QStringLiteral("T"), none;
        return Column(PacketOf(connection.AppServer().Call(QStringLiteral("GetPesqProgServ"),
                                                           {QStringLiteral("0001"), ByRef(t), ByRef(none),
                                                            QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")})),
                      QStringLiteral("CHAVE"));
    };
    QCOMPARE(offered(), (QStringList{QStringLiteral("0001-0000000001"), QStringLiteral("0001-0000000002"),
                                     QStringLiteral("0001-0000000005"), QStringLiteral("0001-0000000003")}));
    QSqlQuery rename(m_db->Sql());
    // Changed behind the server's back, through the test's connection. With ZZZ in place of AAA
    // the airline sorts after BBB, so schedule 3 moves from the last place to the first. The old
    // order would mean that the server answered from something it had kept.
    QVERIFY2(rename.exec(QStringLiteral("UPDATE COMPANHIA SET SGCIA = 'ZZZ' WHERE CDCIA = 'AA01'")), qPrintable(rename.lastError().text()));
    QCOMPARE(offered(), (QStringList{QStringLiteral("0001-0000000003"), QStringLiteral("0001-0000000001"),
                                     QStringLiteral("0001-0000000002"), QStringLiteral("0001-0000000005")}));
}

void TestAppServer::droppedDatabaseConnectionIsReopened_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("GetPesqProgServ") << QStringLiteral("GetPesqProgServ");
    QTest::newRow("GeraRequiProd") << QStringLiteral("GeraRequiProd");
}

void TestAppServer::droppedDatabaseConnectionIsReopened()
{
    QFETCH_GLOBAL(QString, backend);
    QFETCH(QString, method);
    if (backend != QLatin1String("postgresql"))
        QSKIP("a SQLite file has no server to drop the connection");
    // One worker, and one client connection, so one I/O thread: the call after the drop
    // runs on the database connection that was dropped.
    m_server.reset();
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--workers"), QStringLiteral("1")});
    QVERIFY(m_server->IsRunning());
    TNetConnection connection;
    Connect(connection, m_server->Port());
    QString t = QStringLiteral("T"), none;
    // The list keeps references to t and none and is used for two calls, so both variables must
    // live until the end of the test.
    const QList<TCallArg> offered = {QStringLiteral("0001"), ByRef(t), ByRef(none), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
    QCOMPARE(PacketOf(connection.AppServer().Call(QStringLiteral("GetPesqProgServ"), offered)).rows.size(), 4);
    // A generation runs on the worker, the schedules on the connection's I/O thread: the
    // worker's connection is opened too, by one that finds nothing, before the drop.
    const bool generation = method == QLatin1String("GeraRequiProd");
    if (generation) {
        QString all = QStringLiteral("T"), ciaList, allProg = QStringLiteral("T"), progList;
        // The period lies outside the schedules' month, so the run fails and takes nothing. The
        // generation after the drop still finds the lines of March.
        QVERIFY_THROWS_EXCEPTION(Exception, connection.AppServer().Call(
            method, {QStringLiteral("0001"), ByRef(all), ByRef(ciaList), ByRef(allProg), ByRef(progList),
                     QDateTime(QDate(2026, 5, 1), QTime()), QDateTime(QDate(2026, 5, 31), QTime())}));
    }
    QSqlDatabase db = m_db->Sql();
    // This test's database only: other tests run servers on the same cluster meanwhile.
    const QString sessions = QStringLiteral("FROM pg_stat_activity WHERE application_name = 'appserver' "
                                            "AND datname = current_database()");
    // The count of ended sessions also checks the setup: one for the I/O thread that has read the
    // schedules, and a second for the worker once a generation has run.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) ") + sessions),
             generation ? QStringLiteral("2") : QStringLiteral("1"));
    // pg_terminate_backend only sends a signal, so the sessions may remain for a moment. The next
    // call must not start before they are gone, or it could still run on the old connection.
    QTRY_COMPARE_WITH_TIMEOUT(Scalar(db, QStringLiteral("SELECT COUNT(*) ") + sessions), QStringLiteral("0"), 30000);
    if (!generation) {
        QCOMPARE(PacketOf(connection.AppServer().Call(method, offered)).rows.size(), 4);
    } else {
        QString all = QStringLiteral("T"), ciaList, allProg = QStringLiteral("T"), progList;
        const TDataPacket made = PacketOf(connection.AppServer().Call(
            method, {QStringLiteral("0001"), ByRef(all), ByRef(ciaList), ByRef(allProg), ByRef(progList),
                     QDateTime(QDate(2026, 3, 1), QTime()), QDateTime(QDate(2026, 3, 31), QTime())}));
        QVERIFY(!made.rows.isEmpty());
    }
    // The call reopened just the connection it needed. In the generation case two were dropped and
    // only the worker's came back.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) ") + sessions), QStringLiteral("1"));
}

void TestAppServer::sigtermFinishesTheCall()
{
    // A call in flight when SIGTERM arrives still gets its reply; then the server exits 0.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(Line(QStringLiteral("GeraRequiProd"),
                      {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                       QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")}));
    QVERIFY(socket.waitForBytesWritten(5000));
    // Stop waits for the server to end, so from here on the reply can only be what was already
    // sent to this socket; it stays readable after the other side has closed.
    QCOMPARE(m_server->Stop(), 0);
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(5000))
        reply += socket.readAll();
    // Takes what may have arrived without a further signal, as the wait above also ends when the
    // connection is closed. If no reply came at all, the text is empty and parses to an empty
    // object.
    reply += socket.readAll();
    const QJsonObject object = QJsonDocument::fromJson(reply.left(reply.indexOf('\n'))).object();
    // Either the call ran (its reply came) or it was never read (no requisition).
    const int made = Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")).toInt();
    if (object.isEmpty())
        QCOMPARE(made, 0);
    else
        QCOMPARE(PacketOf(object.value(QLatin1String("result"))).rows.size(), made);
}

void TestAppServer::documentedExamples()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite"))
        QSKIP("the examples do not depend on the database");
    // The directory comes from the DOCS_DIR environment variable. When it is not set, the path
    // points to the root directory and the open fails the test.
    QFile page(qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/protocol.md"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // Only lines of exactly this form count as examples. The request stands between single quotes,
    // as the shell needs it, so it cannot contain a single quote itself.
    static const QRegularExpression example(QStringLiteral("^echo '([^']*)' \\| nc -q1 127\\.0\\.0\\.1 8211$"));
    int compared = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = example.match(lines[i]);
        if (!m.hasMatch())
            continue;
        // Looks for the answer below the request: the first line that starts with a brace, before
        // the next echo line or the end of the page. An example without such a line is passed over
        // and not compared.
        qsizetype j = i + 1;
        while (j < lines.size() && !lines[j].startsWith(QLatin1Char('{')) && !lines[j].startsWith(QLatin1String("echo")))
            ++j;
        if (j == lines.size() || !lines[j].startsWith(QLatin1Char('{')) || lines[j].contains(QLatin1String("...")))
            continue; // an answer that depends on the day the demo was made
        // Sent to the server of this test and not to the port named on the page. The examples run
        // in page order on one database, so one that changes data affects the answers to those
        // after it.
        const QJsonObject reply = RawCall(m_server->Port(), m.captured(1).toUtf8() + '\n');
        // Whole objects are compared, so the order of the members on the page does not matter, but
        // every value does, down to the id.
        QCOMPARE(reply, QJsonDocument::fromJson(lines[j].toUtf8()).object());
        ++compared;
    }
    // Examples whose form no longer fits the pattern are skipped silently, so this lower bound is
    // what notices when the page has been laid out differently.
    QVERIFY(compared >= 4);
}

// Builds the main function that runs the class. As the class with Q_OBJECT stands in this .cpp and
// not in a header, the moc file has to be included after it, where the class is fully declared.
QTEST_MAIN(TestAppServer)
#include "tst_appserver.moc"
