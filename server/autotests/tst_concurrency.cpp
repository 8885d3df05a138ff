#include "tests/ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <memory>

using namespace ServerFixture;

namespace {

QStringList Keys(QSqlDatabase db, const QString &branch)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT CHAVE FROM PROGSERV WHERE CDFILIAL = ? ORDER BY CHAVE"));
    q.addBindValue(branch);
    q.exec();
    QStringList keys;
    while (q.next())
        keys << q.value(0).toString();
    return keys;
}

QString ListOf(const QStringList &keys)
{
    QStringList quoted;
    for (const QString &k : keys)
        quoted << QLatin1Char('\'') + k + QLatin1Char('\'');
    return quoted.join(QLatin1Char(','));
}

QJsonArray Generation(const QString &branch, const QString &allSchedules, const QString &list)
{
    return {branch, QStringLiteral("T"), QString(), allSchedules, list, QStringLiteral("2000-01-01T00:00:00"),
            QStringLiteral("2099-12-31T00:00:00")};
}

QJsonArray PacketRows(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
}

// The items table held, so that a generation stops right after it took the maps and
// wrote the headers, until the test's transaction ends.
bool HoldItems(QSqlQuery &lock)
{
    return lock.exec(QStringLiteral("BEGIN")) && lock.exec(QStringLiteral("LOCK TABLE ITREQUIPROD IN SHARE ROW EXCLUSIVE MODE"));
}

// The server's sessions on this test's database that wait for a lock.
int WaitingForALock(QSqlDatabase watch)
{
    return Scalar(watch, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                        "AND wait_event_type = 'Lock' AND datname = current_database()"))
        .toInt();
}

// Client connections whose replies pile up as they come.
class TClients
{
public:
    QTcpSocket &Open(QObject *context, quint16 port)
    {
        m_sockets.push_back(std::make_unique<QTcpSocket>());
        m_replies.emplace_back();
        QTcpSocket *s = m_sockets.back().get();
        QByteArray *reply = &m_replies.back();
        QObject::connect(s, &QTcpSocket::readyRead, context, [s, reply] { *reply += s->readAll(); });
        s->connectToHost(QStringLiteral("127.0.0.1"), port);
        return *s;
    }
    QTcpSocket &Socket(size_t i) { return *m_sockets[i]; }
    const QByteArray &Received(size_t i) const { return m_replies[i]; }
    // Reply lines of client i so far.
    int Lines(size_t i) const { return int(m_replies[i].count('\n')); }
    QJsonObject Reply(size_t i, int line = 0) const
    {
        return QJsonDocument::fromJson(m_replies[i].split('\n').value(line)).object();
    }
    size_t Size() const { return m_sockets.size(); }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
    std::deque<QByteArray> m_replies;
};

} // namespace

// Several planners on several server processes over one PostgreSQL.
class TestConcurrency : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void overlappingGenerations();
    void killedServerLeavesNoPartialRequisition();
    void mapWrittenDuringAGeneration();
    void shortCallsGoOnWhileAGenerationWaits();
    void replyToAClosedConnectionGoesNowhere_data();
    void replyToAClosedConnectionGoesNowhere();
    void drainFinishesCallsOnEveryThread();
    void oneKeyOnSixBranchesAtOnce();

private:
    std::unique_ptr<TTestDatabase> m_db;
};

void TestConcurrency::init()
{
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("postgresql"));
    if (!m_db->IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
}

void TestConcurrency::overlappingGenerations()
{
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    std::vector<std::unique_ptr<TServer>> servers;
    for (int i = 0; i < 4; ++i) {
        servers.push_back(std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--workers"), QStringLiteral("4")}));
        QVERIFY(servers.back()->IsRunning());
    }
    QSqlDatabase db = m_db->Sql();
    const QStringList branches = {QStringLiteral("0001"), QStringLiteral("0002")};
    const QList<QStringList> keys = {Keys(db, branches[0]), Keys(db, branches[1])};

    // 32 calls at once, round robin over the servers; overlapping schedule picks, and
    // some take every schedule of their branch.
    constexpr int Calls = 32;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QList<QByteArray> replies(Calls);
    for (int i = 0; i < Calls; ++i) {
        const int b = i % 2;
        QStringList picked;
        for (int k = 0; k < keys[b].size(); ++k)
            if (k % 4 == i % 4 || k % 5 == i % 5)
                picked << keys[b][k];
        const bool all = i % 8 < 2;
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *s = socket.get();
        connect(s, &QTcpSocket::readyRead, this, [s, &replies, i] { replies[i] += s->readAll(); });
        s->connectToHost(QStringLiteral("127.0.0.1"), servers[size_t(i % 4)]->Port());
        s->write(Line(QStringLiteral("GeraRequiProd"),
                      Generation(branches[b], all ? QStringLiteral("T") : QString(), all ? QString() : ListOf(picked)), i));
        sockets.push_back(std::move(socket));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(), [](const QByteArray &r) { return !ReplyLines(r).isEmpty(); }),
                             240000);

    QSet<QString> numbers;
    int made = 0;
    for (int i = 0; i < Calls; ++i) {
        const QJsonObject reply = QJsonDocument::fromJson(ReplyLines(replies[i]).first()).object();
        QCOMPARE(reply.value(QLatin1String("id")).toInt(), i);
        if (reply.contains(QLatin1String("error"))) {
            QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString(),
                     QStringLiteral("*?ProgrSemMapa"));
            continue;
        }
        const QJsonArray rows = reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject()
                                    .value(QLatin1String("rows")).toArray();
        for (const QJsonValue &row : rows) {
            const QString number = row.toArray()[2].toString();
            QVERIFY2(!numbers.contains(number), qPrintable(number));
            numbers.insert(number);
            ++made;
        }
    }
    QVERIFY(made > 0);
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")).toInt(), made);
    QCOMPARE(Scalar(db, QStringLiteral("SELECT SUM(QTREQUIPROD) FROM GERACAO WHERE RESULTADO = 'OK'")).toInt(), made);
    // Every map line of both branches is in exactly one requisition (a map is taken once,
    // by its key), and in the one of its own airline, sector, date and shift.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD m JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                                       "WHERE p.CDFILIAL IN ('0001', '0002') AND NOT EXISTS "
                                       "(SELECT 1 FROM REQUIMAPA r WHERE r.IDMAPA = m.IDMAPA)")),
             QStringLiteral("0"));
    QCOMPARE(Scalar(db, LinesInAnotherGroup), QStringLiteral("0"));
    // Item sums equal the map, both ways.
    for (const QString &apart : ItemsApartFromTheirLines)
        QCOMPARE(Scalar(db, apart), QStringLiteral("0"));
    // Numbers of each branch run without gaps from 1.
    for (const QString &branch : branches)
        QCOMPARE(Scalar(db, QStringLiteral("SELECT MAX(CAST(SUBSTR(NRREQUIPROD, 5) AS INTEGER)) - COUNT(*) FROM REQUIPROD "
                                           "WHERE CDFILIAL = '%1'").arg(branch)),
                 QStringLiteral("0"));
    for (auto &server : servers)
        QCOMPARE(server->Stop(), 0);
}

void TestConcurrency::killedServerLeavesNoPartialRequisition()
{
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo"), QStringLiteral("--scale"),
                           QStringLiteral("5")}),
             0);
    QSqlDatabase db = m_db->Sql();
    // Hold the items table so that the generation stops right after it took the maps and
    // wrote the headers, where the server is then killed.
    QSqlQuery lock(db);
    QVERIFY(lock.exec(QStringLiteral("BEGIN")));
    QVERIFY(lock.exec(QStringLiteral("LOCK TABLE ITREQUIPROD IN SHARE ROW EXCLUSIVE MODE")));
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(Line(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001"), QStringLiteral("T"), QString())));
    QVERIFY(socket.waitForBytesWritten(5000));
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch")); // outside the lock's transaction
    auto waiting = [&] {
        return Scalar(watch, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                            "AND wait_event_type = 'Lock' AND datname = current_database()")) == QLatin1String("1");
    };
    QTRY_VERIFY_WITH_TIMEOUT(waiting(), 120000);
    server.Kill();
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    QTRY_COMPARE_WITH_TIMEOUT(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'appserver' "
                                                             "AND datname = current_database()")),
                              QStringLiteral("0"), 60000);
    for (const QString &table : {QStringLiteral("REQUIPROD"), QStringLiteral("ITREQUIPROD"), QStringLiteral("MAPATOMADO"),
                                 QStringLiteral("GERACAO"), QStringLiteral("NUMERADOR")})
        QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)), QStringLiteral("0"));

    // The same generation on a new server then goes through whole.
    TServer again(m_db->Url());
    const QJsonObject reply = RawCall(again.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                         Generation(QStringLiteral("0001"), QStringLiteral("T"), QString())));
    QVERIFY(reply.contains(QLatin1String("result")));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD m JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                                       "WHERE p.CDFILIAL = '0001' AND NOT EXISTS (SELECT 1 FROM REQUIMAPA r WHERE r.IDMAPA = m.IDMAPA)")),
             QStringLiteral("0"));
    QCOMPARE(again.Stop(), 0);
}

void TestConcurrency::mapWrittenDuringAGeneration()
{
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    QSqlDatabase db = m_db->Sql();
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QSqlQuery writer(m_db->Sql(QStringLiteral("writer")));
    // A copy of a line of the branch, into the same map.
    auto addLine = [&](const QString &branch) {
        return QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, NRMAPA, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) "
                              "SELECT IDPROGSERV, NRMAPA, DTPRODUCAO, NRTURNO, CDPRODUTO, 1000 FROM MAPAPROD WHERE IDMAPA = "
                              "(SELECT MIN(m.IDMAPA) FROM MAPAPROD m JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                              "WHERE p.CDFILIAL = '%1')")
            .arg(branch);
    };
    // Every line of the branch in a requisition, and the items summing to the lines.
    auto allTaken = [&](const QString &branch) {
        return Scalar(db, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD m JOIN PROGSERV p ON p.IDPROGSERV = m.IDPROGSERV "
                                         "WHERE p.CDFILIAL = '%1' AND NOT EXISTS (SELECT 1 FROM REQUIMAPA r "
                                         "WHERE r.IDMAPA = m.IDMAPA)").arg(branch))
                   == QLatin1String("0")
               && Scalar(db, QStringLiteral("SELECT (SELECT SUM(m.QTPRODUTO) FROM MAPAPROD m JOIN PROGSERV p ON "
                                            "p.IDPROGSERV = m.IDPROGSERV WHERE p.CDFILIAL = '%1') - (SELECT SUM(i.QTPRODUTO) "
                                            "FROM ITREQUIPROD i JOIN REQUIPROD q ON q.NRREQUIPROD = i.NRREQUIPROD "
                                            "WHERE q.CDFILIAL = '%1')").arg(branch))
                      == QLatin1String("0");
    };
    auto waitingForALock = [&] {
        return Scalar(watch, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                                   "AND datname = current_database()"))
               == QLatin1String("1");
    };
    TServer server(m_db->Url());
    QTcpSocket first, second;
    auto send = [&](QTcpSocket &socket, const QString &branch) {
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
        socket.waitForConnected(5000);
        socket.write(Line(QStringLiteral("GeraRequiProd"), Generation(branch, QStringLiteral("T"), QString())));
        socket.waitForBytesWritten(5000);
    };
    auto succeeded = [](QTcpSocket &socket) { return NextReply(socket, 120000).contains(QLatin1String("result")); };

    // A line written before the generation takes the map goes with it: the generation
    // waits for the writer to commit, then reads the map's lines.
    QVERIFY(writer.exec(QStringLiteral("BEGIN")));
    QVERIFY2(writer.exec(addLine(QStringLiteral("0001"))), qPrintable(writer.lastError().text()));
    send(first, QStringLiteral("0001"));
    QTRY_VERIFY_WITH_TIMEOUT(waitingForALock(), 120000);
    QVERIFY(writer.exec(QStringLiteral("COMMIT")));
    QVERIFY(succeeded(first));
    QVERIFY(allTaken(QStringLiteral("0001")));

    // Once a generation has taken the map, a writer waits for it to end and is then
    // refused. The generation is held before its items while the writer tries.
    QSqlQuery lock(db);
    QVERIFY(lock.exec(QStringLiteral("BEGIN")));
    QVERIFY(lock.exec(QStringLiteral("LOCK TABLE ITREQUIPROD IN SHARE ROW EXCLUSIVE MODE")));
    send(second, QStringLiteral("0002"));
    QTRY_VERIFY_WITH_TIMEOUT(waitingForALock(), 120000);
    QVERIFY(writer.exec(QStringLiteral("SET lock_timeout = '500ms'")));
    QVERIFY(!writer.exec(addLine(QStringLiteral("0002"))));
    QVERIFY2(writer.lastError().text().contains(QLatin1String("lock timeout")), qPrintable(writer.lastError().text()));
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    QVERIFY(succeeded(second));
    QVERIFY(!writer.exec(addLine(QStringLiteral("0002"))));
    QVERIFY2(writer.lastError().text().contains(QStringLiteral("mapa de produção já requisitado")),
             qPrintable(writer.lastError().text()));
    QVERIFY(allTaken(QStringLiteral("0002")));
    QCOMPARE(server.Stop(), 0);
}

void TestConcurrency::shortCallsGoOnWhileAGenerationWaits()
{
    // One worker, held by a generation that waits for a lock: the schedule lists and
    // handshakes of many other connections, all on the waiting connection's one I/O
    // thread, are answered meanwhile.
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    QSqlQuery lock(m_db->Sql());
    QVERIFY(HoldItems(lock));
    TServer server(m_db->Url(), {QStringLiteral("--workers"), QStringLiteral("1"), QStringLiteral("--io-threads"), QStringLiteral("1")});
    QVERIFY(server.IsRunning());
    TClients clients;
    clients.Open(this, server.Port()).write(Line(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001"), QStringLiteral("T"), QString())));
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QTRY_COMPARE_WITH_TIMEOUT(WaitingForALock(watch), 1, 120000);
    constexpr int Readers = 16;
    for (int i = 1; i <= Readers; ++i)
        clients.Open(this, server.Port())
            .write(Line(QStringLiteral("GetPesqProgServ"),
                        {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")}, i)
                   + Line(QStringLiteral("Handshake"), {}, 100 + i));
    auto allAnswered = [&] {
        for (size_t i = 1; i < clients.Size(); ++i)
            if (clients.Lines(i) < 2)
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allAnswered(), 30000);
    for (int i = 1; i <= Readers; ++i) {
        const QJsonObject schedules = clients.Reply(size_t(i), 0);
        QCOMPARE(schedules.value(QLatin1String("id")).toInt(), i);
        QVERIFY(!PacketRows(schedules).isEmpty());
        QCOMPARE(clients.Reply(size_t(i), 1).value(QLatin1String("id")).toInt(), 100 + i);
    }
    QCOMPARE(clients.Lines(0), 0);
    QCOMPARE(WaitingForALock(watch), 1);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    QTRY_COMPARE_WITH_TIMEOUT(clients.Lines(0), 1, 120000);
    QVERIFY(!PacketRows(clients.Reply(0)).isEmpty());
    QCOMPARE(server.Stop(), 0);
}

void TestConcurrency::replyToAClosedConnectionGoesNowhere_data()
{
    QTest::addColumn<bool>("reset"); // the peer resets rather than closes
    QTest::newRow("peer closes") << false;
    QTest::newRow("peer resets") << true;
}

void TestConcurrency::replyToAClosedConnectionGoesNowhere()
{
    QFETCH(bool, reset);
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    QSqlDatabase db = m_db->Sql();
    QSqlQuery lock(db);
    QVERIFY(HoldItems(lock));
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    TClients clients;
    QTcpSocket &gone = clients.Open(this, server.Port());
    gone.write(Line(QStringLiteral("GeraRequiProd"), Generation(QStringLiteral("0001"), QStringLiteral("T"), QString())));
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QTRY_COMPARE_WITH_TIMEOUT(WaitingForALock(watch), 1, 120000);
    if (reset)
        gone.abort();
    else
        gone.disconnectFromHost();
    // Time for the server to see it go, and to give its descriptor to the next
    // connections.
    QTest::qWait(300);
    for (int i = 0; i < 4; ++i)
        clients.Open(this, server.Port());
    QTest::qWait(300);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    // The generation still goes through whole; its reply reaches none of the others.
    QTRY_COMPARE_WITH_TIMEOUT(Scalar(watch, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'OK'")),
                              QStringLiteral("1"), 120000);
    QTest::qWait(300);
    for (size_t i = 1; i < clients.Size(); ++i) {
        QCOMPARE(clients.Lines(i), 0);
        clients.Socket(i).write(Line(QStringLiteral("Handshake"), {}, int(i)));
    }
    for (size_t i = 1; i < clients.Size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(clients.Lines(i), 1, 10000);
        QCOMPARE(clients.Reply(i).value(QLatin1String("id")).toInt(), int(i));
    }
    QCOMPARE(server.Stop(), 0);
}

void TestConcurrency::drainFinishesCallsOnEveryThread()
{
    // Generations of four branches wait on four connections, so on several I/O threads,
    // beside idle connections, when SIGTERM comes: the server stops accepting, the
    // generations finish, their replies go out, the idle connections are closed, and
    // the server exits 0.
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    QSqlQuery lock(m_db->Sql());
    QVERIFY(HoldItems(lock));
    TServer server(m_db->Url(), {QStringLiteral("--workers"), QStringLiteral("4")});
    QVERIFY(server.IsRunning());
    const QStringList branches = {QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0012"), QStringLiteral("00SP")};
    TClients clients;
    for (int i = 0; i < branches.size(); ++i)
        clients.Open(this, server.Port()).write(Line(QStringLiteral("GeraRequiProd"), Generation(branches[i], QStringLiteral("T"), QString()), i));
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QTRY_COMPARE_WITH_TIMEOUT(WaitingForALock(watch), 4, 120000);
    for (int i = 0; i < 3; ++i)
        clients.Open(this, server.Port()).write(Line(QStringLiteral("Handshake"), {}, 10 + i));
    QTRY_VERIFY_WITH_TIMEOUT(clients.Lines(4) == 1 && clients.Lines(5) == 1 && clients.Lines(6) == 1, 10000);

    server.Terminate();
    auto refused = [&] {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
        return !probe.waitForConnected(5000) && probe.error() == QAbstractSocket::ConnectionRefusedError;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused(), 10000);
    QCOMPARE(WaitingForALock(watch), 4);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    for (int i = 0; i < branches.size(); ++i) {
        QTRY_COMPARE_WITH_TIMEOUT(clients.Lines(size_t(i)), 1, 120000);
        QCOMPARE(clients.Reply(size_t(i)).value(QLatin1String("id")).toInt(), i);
        QVERIFY2(!PacketRows(clients.Reply(size_t(i))).isEmpty(), qPrintable(branches[i]));
    }
    for (size_t i = 0; i < clients.Size(); ++i)
        QTRY_COMPARE_WITH_TIMEOUT(clients.Socket(i).state(), QAbstractSocket::UnconnectedState, 10000);
    QCOMPARE(server.WaitForExit(), 0);
}

QTEST_GUILESS_MAIN(TestConcurrency)
// One owner's request key sent for six branches at once, each twice: the calls of
// different branches hold different locks, and all but one meet the first run at the
// key's index. Exactly one run is made; its own call's twin gets its requisitions, every
// other call the refusal of a key used for another call, none an internal error.
void TestConcurrency::oneKeyOnSixBranchesAtOnce()
{
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--init-demo")}), 0);
    QSqlDatabase db = m_db->Sql();
    QStringList branches;
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT CDFILIAL FROM FILIAL ORDER BY CDFILIAL")));
        while (q.next())
            branches << q.value(0).toString();
    }
    QCOMPARE(branches.size(), 6);
    // The first run stops before its items until every other call waits.
    QSqlQuery lock(db);
    QVERIFY(HoldItems(lock));
    TServer server(m_db->Url(), {QStringLiteral("--workers"), QStringLiteral("12")});
    QVERIFY(server.IsRunning());
    TClients clients;
    for (int i = 0; i < 12; ++i) {
        QJsonArray params = Generation(branches[i % 6], QStringLiteral("T"), QString());
        params.append(QStringLiteral("um-pedido"));
        clients.Open(this, server.Port()).write(Line(QStringLiteral("GeraRequiProd"), params, i));
    }
    // One at the items, five at the key's index, six at their branch's lock.
    QSqlDatabase watch = m_db->Sql(QStringLiteral("watch"));
    QTRY_COMPARE_WITH_TIMEOUT(WaitingForALock(watch), 12, 60000);
    QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    auto answered = [&] {
        for (size_t i = 0; i < clients.Size(); ++i)
            if (ReplyLines(clients.Received(i)).isEmpty())
                return false;
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 120000);

    QList<int> made;
    QJsonArray packet;
    for (int i = 0; i < 12; ++i) {
        const QJsonObject reply = QJsonDocument::fromJson(ReplyLines(clients.Received(size_t(i))).first()).object();
        QCOMPARE(reply.value(QLatin1String("id")).toInt(), i);
        if (reply.contains(QLatin1String("result"))) {
            made << i;
            if (packet.isEmpty())
                packet = PacketRows(reply);
            QCOMPARE(PacketRows(reply), packet);
            continue;
        }
        const QJsonObject error = reply.value(QLatin1String("error")).toObject();
        QCOMPARE(error.value(QLatin1String("code")).toInt(), -32000);
        QVERIFY2(error.value(QLatin1String("message")).toString().startsWith(QStringLiteral("A chave deste pedido já foi usada na geração ")),
                 qPrintable(error.value(QLatin1String("message")).toString()));
    }
    QCOMPARE(made.size(), 2);
    QCOMPARE(made.last() - made.first(), 6); // the run's call and its twin, on one branch
    QVERIFY(!packet.isEmpty());
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("1"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")).toInt(), packet.size());
    QCOMPARE(Scalar(db, QStringLiteral("SELECT CDFILIAL FROM GERACAO")), branches[made.first()]);
    QCOMPARE(server.Stop(), 0);
}

#include "tst_concurrency.moc"
