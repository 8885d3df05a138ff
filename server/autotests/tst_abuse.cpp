#include "tests/ServerFixture.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>
#include <vector>

using namespace ServerFixture;

// The server against clients that misbehave: what they may hold of its memory, disk and
// connection slots, and the JSON-RPC rules at the edges.
namespace {

// A list of `count` schedule keys that no branch has, in the canonical form.
QString ScheduleList(int count)
{
    QString list;
    for (int i = 0; i < count; ++i)
        list += QStringLiteral("%1'9999-%2'").arg(i ? QStringLiteral(",") : QString()).arg(i, 10, 10, QLatin1Char('0'));
    return list;
}

std::unique_ptr<QTcpSocket> Connected(quint16 port, const QString &from = QStringLiteral("127.0.0.1"))
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// A PostgreSQL cluster of the test's own on a socket in a temporary folder, so that it
// can be restarted as a site's is without touching the cluster the other tests share.
// Run as the postgres user when the test runs as root, as initdb wants.
class TOwnCluster
{
public:
    TOwnCluster()
    {
        for (const QFileInfo &dir : QDir(QStringLiteral("/usr/lib/postgresql")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFileInfo::exists(dir.filePath() + QStringLiteral("/bin/initdb")))
                m_bin = dir.filePath() + QStringLiteral("/bin/");
        if (m_bin.isEmpty() || !m_dir.isValid())
            return;
        m_user = qEnvironmentVariable("USER", QStringLiteral("postgres"));
        if (::geteuid() == 0) {
            m_user = QStringLiteral("postgres");
            m_runAs = {QStringLiteral("runuser"), QStringLiteral("-u"), m_user, QStringLiteral("--")};
            QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                     | QFileDevice::ExeGroup);
            if (QProcess::execute(QStringLiteral("chown"), {m_user, m_dir.path()}) != 0)
                return;
        }
        m_port = 41000 + int(QCoreApplication::applicationPid() % 20000);
        m_ok = Run(QStringLiteral("initdb"), {QStringLiteral("-D"), Data(), QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                                              m_user, QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")})
            && Control(QStringLiteral("start"));
    }
    ~TOwnCluster()
    {
        if (m_ok)
            Run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), Data(), QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                           QStringLiteral("stop")});
    }
    bool IsAvailable() const { return m_ok; }
    QString Url() const
    {
        return QStringLiteral("postgresql://%1@/postgres?host=%2&port=%3").arg(m_user, m_dir.path()).arg(m_port);
    }
    // pg_ctl start, or restart -m fast: the sessions are ended, the server is down for a
    // moment and then takes connections again.
    bool Control(const QString &action) { return Run(QStringLiteral("pg_ctl"), ControlArgs(action)); }
    // The same, left running: the calls go on while the database goes down and up.
    void ControlInBackground(const QString &action, QProcess &process)
    {
        const QStringList command = m_runAs + QStringList{m_bin + QStringLiteral("pg_ctl")} + ControlArgs(action);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(command.first(), command.mid(1));
    }

private:
    QStringList ControlArgs(const QString &action) const
    {
        QStringList args = {QStringLiteral("-D"), Data(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
                            QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                            QStringLiteral("-c listen_addresses='' -k %1 -p %2 -c fsync=off").arg(m_dir.path()).arg(m_port)};
        if (action == QLatin1String("restart"))
            args << QStringLiteral("-m") << QStringLiteral("fast");
        return args << action;
    }
    QString Data() const { return m_dir.filePath(QStringLiteral("data")); }
    bool Run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList command = m_runAs + QStringList{m_bin + program} + args;
        process.start(command.first(), command.mid(1));
        const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok)
            qWarning("%s: %s", qPrintable(program), process.readAll().constData());
        return ok;
    }

    QTemporaryDir m_dir;
    QString m_bin, m_user;
    QStringList m_runAs;
    int m_port = 0;
    bool m_ok = false;
};

// Within 15 s: a short call waits for the calls of its I/O thread's other connections,
// up to some sixty of the floods' large reads, each of them slow under the sanitizers.
bool Served(quint16 port, const QString &from)
{
    const std::unique_ptr<QTcpSocket> socket = Connected(port, from);
    return socket && Exchange(*socket, Line(QStringLiteral("Handshake"), {}), 15000).contains("\"ok\":true");
}

} // namespace

class TestAbuse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void clientThatNeverReadsKeepsMemoryFlat();
    void manyClientsThatNeverReadShareABudget();
    void longCallsLeaveNothingHeld();
    void manyLongLinesShareABudget();
    void refusedCallsDoNotFillTheDisk();
    void oversizedListIsRefused_data();
    void oversizedListIsRefused();
    void idleSocketsDoNotLockOthersOut();
    void idleConnectionsMakeRoom();
    void openFilesLimitIsKept();
    void slowRequestLines();
    void conformance_data();
    void conformance();
    void genericClient();
    void lastDayTheDatabaseHolds_data();
    void lastDayTheDatabaseHolds();
    void nothingToGenerateIsLoggedAsSuch();
    void databaseOutageIsRiddenOut_data();
    void databaseOutageIsRiddenOut();
    void databaseRestartedMidStream();

private:
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
};

// The schema and the small data set, on the backend the test asks for (SQLite unless
// it has a "backend" column); skips when that is a PostgreSQL not there.
void TestAbuse::initTestCase()
{
    QCOMPARE(m_fixture.Build(), QString());
}

void TestAbuse::init()
{
    const bool postgres = QTest::currentDataTag() && QByteArray(QTest::currentDataTag()) == "postgresql";
    m_db = m_fixture.Copy(postgres ? QStringLiteral("postgresql") : QStringLiteral("sqlite"));
    if (!m_db)
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
}

void TestAbuse::cleanup()
{
    m_db.reset();
}

void TestAbuse::clientThatNeverReadsKeepsMemoryFlat()
{
    // Calls whose replies echo a large list, written as fast as the server takes them by
    // a client that never reads: the server stops reading, and so stops growing.
    const std::unique_ptr<TServer> measured = MeasuredServer(m_db->Url());
    TServer &server = *measured;
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QTcpSocket> greedy = Connected(server.Port());
    QVERIFY(greedy);
    const QByteArray line = Line(QStringLiteral("GetPesqProgServ"),
                                 {QStringLiteral("0001"), QStringLiteral("T"), ScheduleList(20000),
                                  QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")});
    QVERIFY(line.size() > 300000);
    const qint64 before = ResidentKiB(server.Pid());
    QVERIFY(before > 0);
    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    while (timer.elapsed() < 4000) {
        if (greedy->bytesToWrite() < 8 * line.size()) {
            greedy->write(line);
            sent += line.size();
        }
        greedy->waitForBytesWritten(20);
    }
    const qint64 grown = ResidentKiB(server.Pid()) - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew %1 KiB with %2 MB sent").arg(grown).arg(sent >> 20)));
    // The others are served all the while.
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.1")));
}

void TestAbuse::manyClientsThatNeverReadShareABudget()
{
    // 240 clients from four addresses each keep asking for replies that echo a large
    // list and read none: each alone is held to 1 MiB of unsent replies, all of them
    // together to the server's budget (64 MiB) and one reply each, not to 1 MiB each.
    const std::unique_ptr<TServer> measured = MeasuredServer(m_db->Url());
    TServer &server = *measured;
    QVERIFY(server.IsRunning());
    const QByteArray line = Line(QStringLiteral("GetPesqProgServ"),
                                 {QStringLiteral("0001"), QStringLiteral("T"), ScheduleList(20000),
                                  QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")});
    const qint64 before = ResidentKiB(server.Pid());
    std::vector<std::unique_ptr<QTcpSocket>> greedy;
    for (int i = 0; i < 240; ++i) {
        greedy.push_back(Connected(server.Port(), QStringLiteral("127.0.0.%1").arg(20 + i % 4)));
        QVERIFY(greedy.back());
        // What comes stays in the kernel: this side stops reading almost at once.
        greedy.back()->setReadBufferSize(4096);
    }
    QElapsedTimer timer;
    timer.start();
    qint64 most = 0;
    int asked = 0; // by the first client
    while (timer.elapsed() < 8000) {
        for (const std::unique_ptr<QTcpSocket> &socket : greedy) {
            if (socket->bytesToWrite() < 2 * line.size()) {
                socket->write(line);
                asked += socket == greedy.front();
            }
            socket->waitForBytesWritten(0);
        }
        QTest::qWait(5);
        most = std::max(most, ResidentKiB(server.Pid()) - before);
    }
    QVERIFY2(most < 256 * 1024, qPrintable(QStringLiteral("grew %1 KiB").arg(most)));
    // The others are served all the while.
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.1")));
    // Once the rest have gone, the first client's calls are all answered as it reads:
    // a connection held back by the budget takes calls again.
    greedy.resize(1);
    QTcpSocket &first = *greedy.front();
    first.setReadBufferSize(0);
    int answered = 0;
    timer.restart();
    while (answered < asked && first.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 30000) {
        first.waitForReadyRead(100);
        while (first.canReadLine())
            answered += first.readLine().contains("\"ok\":true");
    }
    QCOMPARE(answered, asked);
}

void TestAbuse::longCallsLeaveNothingHeld()
{
    // 300 connections each make one call of a long line, are answered, and stay open:
    // what the server held of the line is let go, not kept for the connection's life.
    const std::unique_ptr<TServer> measured = MeasuredServer(m_db->Url());
    TServer &server = *measured;
    QVERIFY(server.IsRunning());
    const QByteArray line = Line(QStringLiteral("GetPesqProgServ"),
                                 {QStringLiteral("0001"), QStringLiteral("T"), ScheduleList(20000),
                                  QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")});
    const qint64 before = ResidentKiB(server.Pid());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(Connected(server.Port(), QStringLiteral("127.0.0.%1").arg(30 + i % 2)));
        QVERIFY(clients.back());
        QVERIFY(Exchange(*clients.back(), line).contains("\"ok\":true"));
    }
    const qint64 grown = ResidentKiB(server.Pid()) - before;
    QVERIFY2(grown < 48 * 1024, qPrintable(QStringLiteral("grew %1 KiB").arg(grown)));
}

void TestAbuse::manyLongLinesShareABudget()
{
    // 60 clients from four addresses each send 4 MB of a line that does not end: the
    // server holds a budget of such lines (64 MiB), not all of them.
    const std::unique_ptr<TServer> measured = MeasuredServer(m_db->Url(), {QStringLiteral("--max-line"), QStringLiteral("4194304")});
    TServer &server = *measured;
    QVERIFY(server.IsRunning());
    const qint64 before = ResidentKiB(server.Pid());
    std::vector<std::unique_ptr<QTcpSocket>> senders;
    const QByteArray piece(4000000, 'x');
    for (int i = 0; i < 60; ++i) {
        senders.push_back(Connected(server.Port(), QStringLiteral("127.0.0.%1").arg(10 + i % 4)));
        QVERIFY(senders.back());
        senders.back()->write(piece);
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 3000) {
        for (const std::unique_ptr<QTcpSocket> &socket : senders)
            socket->waitForBytesWritten(5);
    }
    const qint64 grown = ResidentKiB(server.Pid()) - before;
    QVERIFY2(grown < 140 * 1024, qPrintable(QStringLiteral("grew %1 KiB").arg(grown)));
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.1")));
}

void TestAbuse::refusedCallsDoNotFillTheDisk()
{
    // With the flags "T" the lists are not looked at, and nothing of them is kept; a
    // long list that is looked at is kept in a bounded form that still says what was asked.
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    const QString ignored = QString(200000, QLatin1Char('x'));
    for (int i = 0; i < 20; ++i) {
        const QJsonObject reply = RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                              {QStringLiteral("0002"), QStringLiteral("T"), ignored,
                                                               QStringLiteral("T"), ignored,
                                                               QStringLiteral("2027-03-01T00:00:00"),
                                                               QStringLiteral("2027-03-31T00:00:00")}, i));
        QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString(),
                 QStringLiteral("*?ProgrSemMapa"));
    }
    const QJsonObject reply = RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                          {QStringLiteral("0002"), QStringLiteral("T"), QString(),
                                                           QString(), ScheduleList(5000),
                                                           QStringLiteral("2026-03-01T00:00:00"),
                                                           QStringLiteral("2026-03-31T00:00:00")}));
    QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString(),
             QStringLiteral("*?ProgrSemMapa"));
    QSqlDatabase db = m_db->Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'ProgrSemMapa'")), QStringLiteral("21"));
    const int stored = Scalar(db, QStringLiteral("SELECT SUM(LENGTH(PARAMETROS)) FROM GERACAO")).toInt();
    QVERIFY2(stored < 21 * 4096, qPrintable(QString::number(stored)));
    const QJsonObject last = QJsonDocument::fromJson(
        Scalar(db, QStringLiteral("SELECT PARAMETROS FROM GERACAO ORDER BY IDGERACAO DESC LIMIT 1")).toUtf8()).object();
    QCOMPARE(last.value(QLatin1String("filial")).toString(), QStringLiteral("0002"));
    QCOMPARE(last.value(QLatin1String("qtProg")).toInt(), 5000);
    QVERIFY(last.value(QLatin1String("listaProg")).toString().startsWith(QLatin1String("'9999-0000000000','9999-0000000001'")));
}

void TestAbuse::oversizedListIsRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QJsonArray>("params");
    const QString huge = ScheduleList(60000);
    QTest::newRow("schedules, looked at") << QStringLiteral("GeraRequiProd")
        << QJsonArray{QStringLiteral("0001"), QStringLiteral("T"), QString(), QString(), huge,
                      QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")};
    QTest::newRow("schedules, not looked at") << QStringLiteral("GeraRequiProd")
        << QJsonArray{QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), huge,
                      QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")};
    QTest::newRow("airlines, offer") << QStringLiteral("GetPesqProgServ")
        << QJsonArray{QStringLiteral("0001"), QString(), huge, QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
}

void TestAbuse::oversizedListIsRefused()
{
    QFETCH(QString, method);
    QFETCH(QJsonArray, params);
    TServer server(m_db->Url(), {QStringLiteral("--max-line"), QStringLiteral("4194304")});
    QVERIFY(server.IsRunning());
    const QJsonObject error = RawCall(server.Port(), Line(method, params)).value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), -32000);
    QVERIFY2(error.value(QLatin1String("message")).toString().contains(QLatin1String("longa demais")),
             qPrintable(error.value(QLatin1String("message")).toString()));
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("0"));
}

void TestAbuse::idleSocketsDoNotLockOthersOut()
{
    // More idle sockets from one address than the server has slots: that address holds
    // only its share, another address is served at once, and the idle ones are gone
    // after the first-request time-out.
    TServer server(m_db->Url(), {QStringLiteral("--max-connections"), QStringLiteral("20"), QStringLiteral("--max-per-address"),
                                 QStringLiteral("8"), QStringLiteral("--open-timeout"), QStringLiteral("2")});
    QVERIFY(server.IsRunning());
    // Three addresses, each over its share, together over the server's slots.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (const char *from : {"127.0.0.1", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 12; ++i) {
            idle.push_back(Connected(server.Port(), QString::fromLatin1(from)));
            QVERIFY(idle.back());
        }
    }
    auto held = [&] {
        int open = 0;
        for (const std::unique_ptr<QTcpSocket> &socket : idle) {
            socket->waitForReadyRead(0);
            open += socket->state() == QAbstractSocket::ConnectedState;
        }
        return open;
    };
    QTest::qWait(300);
    QVERIFY2(held() <= 20, qPrintable(QString::number(held())));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.2")));
    QVERIFY(timer.elapsed() < 1500);
    // A connection that asked something is no longer held to the first-request time-out.
    const std::unique_ptr<QTcpSocket> working = Connected(server.Port(), QStringLiteral("127.0.0.3"));
    QVERIFY(working);
    QVERIFY(Exchange(*working, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
    QTRY_COMPARE_WITH_TIMEOUT(held(), 0, 6000);
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.1")));
    QVERIFY(Exchange(*working, Line(QStringLiteral("Handshake"), {}, 2)).contains("\"ok\":true"));
}

void TestAbuse::idleConnectionsMakeRoom()
{
    // Seven slots, one I/O thread: a client that never reads holds a reply unsent, six
    // connections made one call each and went idle. Each fresh client is served at once
    // in the place of the connection idle the longest; the one with its reply unsent stays.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("appserver.log"));
    TServer server(m_db->Url(), {QStringLiteral("--max-connections"), QStringLiteral("7"), QStringLiteral("--io-threads"), QStringLiteral("1")},
                   log);
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QTcpSocket> greedy = Connected(server.Port());
    QVERIFY(greedy);
    greedy->setReadBufferSize(4096);
    const QByteArray large = Line(QStringLiteral("GetPesqProgServ"), {QStringLiteral("0001"), QStringLiteral("T"), ScheduleList(20000),
                                                                      QStringLiteral("01/01/2000"), QStringLiteral("31/12/2099")});
    for (int i = 0; i < 100; ++i)
        greedy->write(large);
    // Held back once the server reads no more of it: its replies wait unsent.
    qint64 left = -1;
    while (greedy->bytesToWrite() != left) {
        left = greedy->bytesToWrite();
        greedy->waitForBytesWritten(500);
    }
    QVERIFY(left > 0);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 6; ++i) {
        idle.push_back(Connected(server.Port()));
        QVERIFY(idle.back());
        QVERIFY(Exchange(*idle.back(), Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
    }
    // The first is used again: the second is now idle the longest.
    QVERIFY(Exchange(*idle[0], Line(QStringLiteral("Handshake"), {}, 2)).contains("\"ok\":true"));
    // By the port each had: a socket closed forgets it.
    QHash<const QTcpSocket *, QString> peers;
    auto closedInLog = [&](const QTcpSocket &socket) {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains((peers.value(&socket) + QStringLiteral(" closed: idle the longest")).toUtf8());
    };
    peers[greedy.get()] = QStringLiteral("127.0.0.1:%1").arg(greedy->localPort());
    for (const std::unique_ptr<QTcpSocket> &socket : idle)
        peers[socket.get()] = QStringLiteral("127.0.0.1:%1").arg(socket->localPort());
    std::vector<std::unique_ptr<QTcpSocket>> fresh;
    for (int i = 0; i < 6; ++i) {
        fresh.push_back(Connected(server.Port(), QStringLiteral("127.0.0.2")));
        QVERIFY(fresh.back());
        peers[fresh.back().get()] = QStringLiteral("127.0.0.2:%1").arg(fresh.back()->localPort());
        QVERIFY2(Exchange(*fresh.back(), Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"), qPrintable(QString::number(i)));
        if (i == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(closedInLog(*idle[1]), 5000);
            QVERIFY(!closedInLog(*idle[0]));
        }
    }
    // The five older idle ones, then the reused one, went; the first fresh one, idle
    // the longest now, goes next.
    for (const std::unique_ptr<QTcpSocket> &socket : idle)
        QTRY_VERIFY_WITH_TIMEOUT(closedInLog(*socket), 5000);
    QVERIFY(!closedInLog(*fresh[0]));
    QVERIFY(!closedInLog(*greedy));
    QVERIFY(Served(server.Port(), QStringLiteral("127.0.0.3")));
    QTRY_VERIFY_WITH_TIMEOUT(closedInLog(*fresh[0]), 5000);
    QVERIFY(!closedInLog(*greedy));
}

// Processor time the process has used, in clock ticks.
qint64 CpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime, stime
}

void TestAbuse::openFilesLimitIsKept()
{
    // 64 descriptors, a common limit scaled down: more clients than that are closed at
    // once, the server does not spin, and serves again once they have gone.
    TServer server(m_db->Url(), {QStringLiteral("--io-threads"), QStringLiteral("1"), QStringLiteral("--workers"), QStringLiteral("1")},
                   {}, 64);
    QVERIFY(server.IsRunning());
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 100; ++i) {
        clients.push_back(Connected(server.Port()));
        QVERIFY(clients.back());
    }
    const qint64 before = CpuTicks(server.Pid());
    QTest::qWait(2000);
    const qint64 used = CpuTicks(server.Pid()) - before;
    QVERIFY2(used < 50, qPrintable(QStringLiteral("%1 ticks in 2 s").arg(used)));
    int open = 0;
    for (const std::unique_ptr<QTcpSocket> &socket : clients) {
        socket->waitForReadyRead(0);
        open += socket->state() == QAbstractSocket::ConnectedState;
    }
    QVERIFY2(open > 0 && open < 40, qPrintable(QString::number(open)));
    clients.clear();
    QTRY_VERIFY_WITH_TIMEOUT(Served(server.Port(), QStringLiteral("127.0.0.1")), 5000);
}

void TestAbuse::slowRequestLines()
{
    // The line's time-out well above the time the slow line takes, so that a loaded machine
    // does not close it first.
    TServer server(m_db->Url(), {QStringLiteral("--idle-timeout"), QStringLiteral("1"), QStringLiteral("--line-timeout"), QStringLiteral("4")});
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QTcpSocket> client = Connected(server.Port());
    QVERIFY(client);
    QVERIFY(Exchange(*client, Line(QStringLiteral("Handshake"), {}, 1)).startsWith("{\"id\":1,"));
    // A line sent in pieces for longer than the idle time-out, and within the line's: it
    // is answered.
    const QByteArray line = Line(QStringLiteral("Handshake"), {}, 2);
    for (qsizetype at = 0; at < line.size() - 1; at += line.size() / 5) {
        client->write(line.mid(at, std::min(line.size() / 5, line.size() - 1 - at)));
        QVERIFY(client->waitForBytesWritten(1000));
        QTest::qWait(300);
    }
    QVERIFY(Exchange(*client, "\n").startsWith("{\"id\":2,"));
    // A byte now and then that never makes a line: closed at the line's time-out.
    QElapsedTimer timer;
    timer.start();
    while (client->state() == QAbstractSocket::ConnectedState && timer.elapsed() < 15000) {
        client->write("x");
        client->waitForBytesWritten(100);
        client->waitForReadyRead(250);
    }
    QCOMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QVERIFY2(timer.elapsed() > 3500 && timer.elapsed() < 9000, qPrintable(QString::number(timer.elapsed())));
}

void TestAbuse::conformance_data()
{
    // Request line → the exact reply ("" for none), by the JSON-RPC 2.0 standard.
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("prefix"); // the reply starts with that (a reader's message follows)
    const QByteArray handshake = R"({"jsonrpc":"2.0","method":"QRV31500.rdmGerReqProd.Handshake")";
    const QByteArray ok = R"("jsonrpc":"2.0","result":{"args":[],"ok":true,"packet":{"fields":[{"name":"METODO","size":30,"type":"string"}],"rows":[["GetPesqProgServ"],["GeraRequiProd"],["GetGeracoes"],["GetRequisicoesGeracao"],["GetItensRequisicao"],["GetItensGeracao"],["EstornaGeracao"],["LoginExigido"],["Login"],["RenovaLogin"],["Health"]]}}})";
    const QByteArray invalid = R"({"error":{"code":-32600,"message":"Chamada JSON-RPC inválida: são exigidos \"jsonrpc\": \"2.0\" e \"method\"."},"id":null,"jsonrpc":"2.0"})";
    const QByteArray notObject = R"({"error":{"code":-32600,"message":"A chamada deve ser um objeto JSON-RPC ou uma lista deles."},"id":null,"jsonrpc":"2.0"})";
    QTest::newRow("no id, not a call") << QByteArray(R"({"jsonrpc":"2.0","method":5})") << invalid << false;
    QTest::newRow("notification with named params") << handshake + R"(,"params":{}})" << QByteArray() << false;
    QTest::newRow("notification of an unknown method") << QByteArray(R"({"jsonrpc":"2.0","method":"x"})") << QByteArray() << false;
    QTest::newRow("a text") << QByteArray(R"("hi")") << notObject << false;
    QTest::newRow("a number") << QByteArray("42") << notObject << false;
    QTest::newRow("empty batch") << QByteArray("[]") << notObject << false;
    QTest::newRow("batch of a number")
        << QByteArray("[1]")
        << QByteArray(R"([{"error":{"code":-32600,"message":"A chamada deve ser um objeto JSON-RPC ou uma lista deles."},"id":null,"jsonrpc":"2.0"}])") << false;
    QTest::newRow("batch") << "[" + handshake + R"(,"id":1},)" + handshake + R"(},)" + handshake + R"(,"id":"b"}])"
                           << QByteArray("[{\"id\":1,") + ok + ",{\"id\":\"b\"," + ok + "]" << false;
    QTest::newRow("batch of notifications") << "[" + handshake + "}," + handshake + "}]" << QByteArray() << false;
    QTest::newRow("id above 2^53") << handshake + R"(,"id":9007199254740993})" << QByteArray("{\"id\":9007199254740993,") + ok << false;
    QTest::newRow("id with a fraction") << handshake + R"(,"id":1.5})" << QByteArray("{\"id\":1.5,") + ok << false;
    // An integer id beyond 64 bits would come back rounded: refused, as no id was read.
    const QByteArray rounded = R"({"error":{"code":-32600,"message":"O \"id\" inteiro deve estar entre -9223372036854775808 e )"
                               R"(9223372036854775807; um maior pode ir como texto."},"id":null,"jsonrpc":"2.0"})";
    QTest::newRow("id 2^63 - 1") << handshake + R"(,"id":9223372036854775807})" << QByteArray("{\"id\":9223372036854775807,") + ok << false;
    QTest::newRow("id -2^63") << handshake + R"(,"id":-9223372036854775808})" << QByteArray("{\"id\":-9223372036854775808,") + ok << false;
    QTest::newRow("id 2^63") << handshake + R"(,"id":9223372036854775808})" << rounded << false;
    QTest::newRow("id -2^63 - 1") << handshake + R"(,"id":-9223372036854775809})" << rounded << false;
    QTest::newRow("id far below") << handshake + R"(,"id":-123456789012345678901234567890})" << rounded << false;
    QTest::newRow("id 2^63 in a batch") << "[" + handshake + R"(,"id":18446744073709551616},)" + handshake + R"(,"id":2}])"
                                        << "[" + rounded + ",{\"id\":2," + ok + "]" << false;
    QTest::newRow("id 2^63, then another id") << handshake + R"(,"id":9223372036854775808,"id":3})" << QByteArray("{\"id\":3,") + ok
                                              << false;
    QTest::newRow("id 2^63 as a text") << handshake + R"(,"id":"9223372036854775808"})"
                                       << QByteArray("{\"id\":\"9223372036854775808\",") + ok << false;
    QTest::newRow("id with an exponent, the same double") << handshake + R"(,"id":1e19})" << QByteArray("{\"id\":1e+19,") + ok << false;
    const QByteArray parse = R"({"error":{"code":-32700,"message":"A linha não é um texto JSON válido: )";
    QTest::newRow("control character in a text") << QByteArray("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"a\tb\"}") << parse << true;
    QTest::newRow("unknown escape") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"\q"})") << parse << true;
    QTest::newRow("1.") << QByteArray(R"({"jsonrpc":"2.0","id":1.,"method":"x"})") << parse << true;
    QTest::newRow(".5") << QByteArray(R"({"jsonrpc":"2.0","id":.5,"method":"x"})") << parse << true;
    QTest::newRow("id beyond a double") << QByteArray(R"({"jsonrpc":"2.0","id":1e400,"method":"x"})") << parse << true;
    QTest::newRow("batch with a syntax error") << "[" + handshake + R"(,"id":1},{]")" << parse << true;
}

void TestAbuse::conformance()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(bool, prefix);
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QTcpSocket> socket = Connected(server.Port());
    QVERIFY(socket);
    const QByteArray got = Exchange(*socket, request + '\n', reply.isEmpty() ? 1000 : 10000);
    if (prefix)
        QVERIFY2(got.startsWith(reply) && got.endsWith(R"(},"id":null,"jsonrpc":"2.0"})"), got.constData());
    else
        QCOMPARE(got, reply);
    // The connection goes on.
    QVERIFY(Exchange(*socket, Line(QStringLiteral("Handshake"), {}, 7)).startsWith("{\"id\":7,"));
}

void TestAbuse::genericClient()
{
    // jayson, a JSON-RPC 2.0 client for Node.js that knows nothing of this server, as
    // ./test installs it (scripts/deps.sh): the test never reaches the network itself.
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        QSKIP("no node: the generic client is not tried");
    const QString modules = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                            + QStringLiteral("/gerreqprod-tests/npm/node_modules");
    if (!QFile::exists(modules + QStringLiteral("/jayson/package.json")))
        QSKIP(qPrintable(QStringLiteral("jayson is not installed in %1 (./test installs it with npm)").arg(modules)));
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    QProcess node;
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NODE_PATH"), modules);
    node.setProcessEnvironment(environment);
    node.start(QStringLiteral("node"), {QFINDTESTDATA("jayson_client.js"), QString::number(server.Port())});
    QVERIFY(node.waitForFinished(30000));
    QCOMPARE(node.readAllStandardOutput().trimmed(),
             QByteArray(R"({"offered":4,"notification":true,"made":1,"batch":[[3,"ok"],[4,"*?ProgrSemMapa"]]})"));
}

void TestAbuse::lastDayTheDatabaseHolds_data()
{
    BackendRows(); // read by init(), from the row's name
}

void TestAbuse::lastDayTheDatabaseHolds()
{
    QSqlQuery q(m_db->Sql());
    QVERIFY(q.exec(QStringLiteral("INSERT INTO PROGSERV (IDPROGSERV, CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) "
                                  "VALUES (7, '0002-0000000009', '0002', 'CC03', '0000000009', '9999-12-31 23:00:00', '9999-12-31 23:30:00')")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) "
                                  "VALUES (7, '9999-12-31', '01', 'P3', 2)")));
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    for (const QString &end : {QStringLiteral("31/12/9998"), QStringLiteral("31/12/9999")}) {
        const QJsonObject reply = RawCall(server.Port(), Line(QStringLiteral("GetPesqProgServ"),
                                                              {QStringLiteral("0002"), QStringLiteral("T"), QString(),
                                                               QStringLiteral("01/01/2000"), end}));
        const QJsonArray rows = reply.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
        QCOMPARE(rows.size(), end.endsWith(QLatin1String("9999")) ? 2 : 1);
    }
    const QJsonObject made = RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                         {QStringLiteral("0002"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                          QString(), QStringLiteral("9999-12-31T00:00:00"),
                                                          QStringLiteral("9999-12-31T00:00:00")}));
    QCOMPARE(made.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray().size(), 1);
}

void TestAbuse::nothingToGenerateIsLoggedAsSuch()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("appserver.log"));
    {
        TServer server(m_db->Url(), {}, log);
        QVERIFY(server.IsRunning());
        const QJsonObject reply = RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"),
                                                              {QStringLiteral("0002"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                               QString(), QStringLiteral("2027-03-01T00:00:00"),
                                                               QStringLiteral("2027-03-31T00:00:00")}));
        QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), -32000);
        RawCall(server.Port(), Line(QStringLiteral("GeraRequiProd"), {QStringLiteral("0002")}));
        QCOMPARE(server.Stop(), 0);
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("GeraRequiProd") && text.contains(" nothing to generate\n"), text.constData());
    QVERIFY2(text.contains(" error -32602\n"), text.constData());
    QVERIFY2(!text.contains("error -32000"), text.constData());
}

void TestAbuse::databaseOutageIsRiddenOut_data()
{
    QTest::addColumn<QString>("backend"); // read by init(), from the row's name
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TestAbuse::databaseOutageIsRiddenOut()
{
    // The test's own database stops taking connections and loses those it has, as in a
    // restart, while the rest of the cluster goes on serving the other tests.
    QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("outage"));
    admin.setHostName(qEnvironmentVariable("PGTEST_HOST"));
    admin.setPort(qEnvironmentVariable("PGTEST_PORT").toInt());
    admin.setUserName(qEnvironmentVariable("PGTEST_USER"));
    admin.setDatabaseName(qEnvironmentVariable("PGTEST_DB"));
    QVERIFY2(admin.open(), qPrintable(admin.lastError().text()));
    const QString name = Scalar(m_db->Sql(), QStringLiteral("SELECT current_database()"));
    auto outage = [&](bool down) {
        QSqlQuery q(admin);
        QVERIFY2(q.exec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2").arg(name, down ? QStringLiteral("false") : QStringLiteral("true"))),
                 qPrintable(q.lastError().text()));
        if (down)
            QVERIFY(q.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                          "AND application_name = 'appserver'").arg(name)));
    };
    const QByteArray offer = Line(QStringLiteral("GetPesqProgServ"), {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                                      QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")});
    const QByteArray generate = Line(QStringLiteral("GeraRequiProd"), {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                                       QStringLiteral("T"), QString(), QStringLiteral("2026-03-01T00:00:00"),
                                                                       QStringLiteral("2026-03-31T00:00:00")});
    auto rows = [](const QByteArray &reply) {
        return QJsonDocument::fromJson(reply).object().value(QLatin1String("result")).toObject().value(QLatin1String("packet"))
            .toObject().value(QLatin1String("rows")).toArray().size();
    };
    {
        TServer server(m_db->Url(), {QStringLiteral("--workers"), QStringLiteral("1"), QStringLiteral("--call-timeout"), QStringLiteral("3")});
        QVERIFY(server.IsRunning());
        const std::unique_ptr<QTcpSocket> client = Connected(server.Port());
        QVERIFY(client);
        QCOMPARE(rows(Exchange(*client, offer)), 4);
        // An outage shorter than the call's time-out: the call waits, then is answered.
        outage(true);
        QElapsedTimer timer;
        timer.start();
        client->write(offer);
        QVERIFY(client->waitForBytesWritten(5000));
        QTest::qWait(1000);
        outage(false);
        QCOMPARE(rows(Exchange(*client, {})), 4);
        QVERIFY(timer.elapsed() >= 1000);
        // Longer than that: nothing is made, and the client is told why.
        outage(true);
        for (const QByteArray &line : {offer, generate}) {
            const QJsonObject error = QJsonDocument::fromJson(Exchange(*client, line)).object().value(QLatin1String("error")).toObject();
            QCOMPARE(error.value(QLatin1String("code")).toInt(), -32001);
            QVERIFY2(error.value(QLatin1String("message")).toString().contains(QStringLiteral("indisponível")),
                     qPrintable(error.value(QLatin1String("message")).toString()));
        }
        outage(false);
        QVERIFY(rows(Exchange(*client, generate)) > 0);
        QCOMPARE(rows(Exchange(*client, offer)), 0);
    }
    admin.close();
}

// `pg_ctl restart -m fast` while eight clients keep calling: the reads wait for the
// database and are answered, a generation is made or said to be not made, and no call
// meets an internal error.
void TestAbuse::databaseRestartedMidStream()
{
    TOwnCluster cluster;
    if (!cluster.IsAvailable())
        QSKIP("no PostgreSQL server programs to make a cluster of the test's own");
    QCOMPARE(RunAppServer({QStringLiteral("--db"), cluster.Url(), QStringLiteral("--migrate")}), 0);
    {
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("own cluster"));
        const QUrl url(cluster.Url());
        const QUrlQuery query(url);
        sql.setHostName(query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded));
        sql.setPort(query.queryItemValue(QStringLiteral("port")).toInt());
        sql.setUserName(url.userName());
        sql.setDatabaseName(QStringLiteral("postgres"));
        QVERIFY2(sql.open(), qPrintable(sql.lastError().text()));
        QCOMPARE(LoadFixture(sql), QString());
        sql.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("own cluster"));
    TServer server(cluster.Url(), {QStringLiteral("--call-timeout"), QStringLiteral("20")});
    QVERIFY(server.IsRunning());
    const QByteArray offer = Line(QStringLiteral("GetPesqProgServ"), {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                                      QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")});
    const QByteArray generate = Line(QStringLiteral("GeraRequiProd"), {QStringLiteral("0002"), QStringLiteral("T"), QString(),
                                                                       QStringLiteral("T"), QString(), QStringLiteral("2026-03-01T00:00:00"),
                                                                       QStringLiteral("2026-03-31T00:00:00")});
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    std::vector<QByteArray> pending(8);
    for (int i = 0; i < 8; ++i) {
        clients.push_back(Connected(server.Port()));
        QVERIFY(clients.back());
    }
    QMap<QString, int> outcomes;
    QStringList failures;
    auto settle = [&](int i, const QByteArray &reply, bool generation) {
        const QJsonObject object = QJsonDocument::fromJson(reply).object();
        const int code = object.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
        const QString outcome = object.contains(QLatin1String("result")) ? QStringLiteral("ok") : QString::number(code);
        ++outcomes[(generation ? QStringLiteral("generation ") : QStringLiteral("read ")) + outcome];
        // A read must come through; a generation may also be refused as made before
        // (nothing left) or as not made for want of the database.
        const bool fine = outcome == QLatin1String("ok")
            || (generation && (object.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString()
                                   == QLatin1String("*?ProgrSemMapa")
                               || code == -32001));
        if (!fine)
            failures << QStringLiteral("client %1: %2").arg(i).arg(QString::fromUtf8(reply.left(300)));
    };
    QElapsedTimer timer;
    timer.start();
    QProcess restart;
    int round = 0;
    // The loop reads the sockets without an event loop: the restart's end is polled.
    auto restarting = [&] { return restart.state() != QProcess::NotRunning && !restart.waitForFinished(0); };
    while (timer.elapsed() < 6000 || round <= 20 || restarting()) {
        // Client 0 asks for a generation every round, the others read.
        for (int i = 0; i < 8; ++i)
            clients[size_t(i)]->write(i == 0 ? generate : offer);
        for (auto &client : clients)
            client->flush();
        if (round++ == 20)
            cluster.ControlInBackground(QStringLiteral("restart"), restart);
        for (int i = 0; i < 8; ++i) {
            QTcpSocket &client = *clients[size_t(i)];
            QElapsedTimer wait;
            wait.start();
            while (!client.canReadLine() && wait.elapsed() < 30000 && client.state() == QAbstractSocket::ConnectedState)
                client.waitForReadyRead(100);
            const QByteArray reply = client.readLine();
            if (reply.isEmpty()) {
                failures << QStringLiteral("client %1: no reply").arg(i);
                break;
            }
            settle(i, reply.trimmed(), i == 0);
        }
        if (!failures.isEmpty())
            break;
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY2(restart.exitStatus() == QProcess::NormalExit && restart.exitCode() == 0, restart.readAll().constData());
    QVERIFY2(outcomes.value(QStringLiteral("read ok")) >= 7 * 21, qPrintable(QString::number(outcomes.value(QStringLiteral("read ok")))));
    QVERIFY(outcomes.value(QStringLiteral("generation ok")) == 1);
}

QTEST_GUILESS_MAIN(TestAbuse)
#include "tst_abuse.moc"
