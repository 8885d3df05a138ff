#include "tests/Balancer.h"
#include "tests/ServerFixture.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

using namespace ServerFixture;

namespace {

// The balancer's health check: every second, one failure takes a server out, one
// success brings it back.
constexpr int CheckIntervalMs = 1000;
constexpr int RetryPauseMs = 200;
constexpr int Clients = 32;
constexpr int RunMs = 20000;
const char *const Branches[] = {"0001", "0002", "0012", "00SP", "0030", "0041"};

// A server of the balancer's pool on `port` (0: a port of its own), its log dropped: a
// few hundred thousand call lines would swamp the test's output.
std::unique_ptr<TServer> PoolServer(const QString &url, quint16 port)
{
    TServerOptions options;
    options.extra = {QStringLiteral("--io-threads"), QStringLiteral("2"), QStringLiteral("--workers"), QStringLiteral("4"),
                     QStringLiteral("--proxy-from"), QStringLiteral("127.0.0.1")};
    options.logFile = QProcess::nullDevice();
    options.port = port;
    return std::make_unique<TServer>(url, options);
}

// One client's connection through the balancer: a call is one line out, one line back;
// a failed call leaves the connection closed, the next call opens a new one.
class TClient
{
public:
    // `from`: the address to connect from, when not the balancer's own.
    explicit TClient(quint16 port, const QString &from = QString())
        : m_port(port)
        , m_from(from)
    {
    }

    // The reply, or nothing when the connection failed on the way.
    std::optional<QJsonObject> Call(const QByteArray &line)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.abort();
            if (!m_from.isEmpty())
                m_socket.bind(QHostAddress(m_from), 0);
            m_socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
            if (!m_socket.waitForConnected(10000))
                return std::nullopt;
        }
        m_socket.write(line);
        if (!m_socket.waitForBytesWritten(10000))
            return Failed();
        const QJsonObject reply = NextReply(m_socket);
        if (reply.isEmpty())
            return Failed();
        return reply;
    }

private:
    std::optional<QJsonObject> Failed()
    {
        m_socket.abort();
        return std::nullopt;
    }

    quint16 m_port;
    QString m_from;
    QTcpSocket m_socket;
};

struct TTally
{
    std::mutex mutex;
    int readFailures = 0;       // read-only calls that failed on their first try
    int retriesFailed = 0;      // ... and again on their retry
    int generationsLost = 0;    // generations whose connection failed: their outcome is unknown
    int generationsMade = 0;
    int calls = 0;
    qint64 longestCall = 0;     // ms, one attempt that succeeded
    qint64 longestWait = 0;     // ms, from a call's first try to its answer, retry included
    QStringList unexpected;     // replies no call here should get
};

bool IsResult(const std::optional<QJsonObject> &reply)
{
    return reply && reply->contains(QLatin1String("result"));
}

} // namespace

// Three servers on one PostgreSQL behind HAProxy in TCP mode, checked through Health;
// one of them killed in the middle of a run of 32 clients, then started again.
class TestFailover : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedServerBehindTheBalancer();
};

void TestFailover::killedServerBehindTheBalancer()
{
    if (TBalancer::Executable().isEmpty())
        QSKIP("no haproxy (./test installs it)");
    TTestDatabase db(QStringLiteral("postgresql"));
    if (!db.IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QCOMPARE(RunAppServer({QStringLiteral("--db"), db.Url(), QStringLiteral("--init-demo")}), 0);

    std::vector<std::unique_ptr<TServer>> servers;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(PoolServer(db.Url(), 0));
        QVERIFY(servers.back()->Port());
    }

    const quint16 front = TBalancer::FreePort();
    // The check sends a Health call and wants a database that answered.
    const QByteArray health = "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"QRV31500.rdmGerReqProd.Health\"}\n";
    QByteArray config = "global\n    maxconn 2000\n"
                        "defaults\n    mode tcp\n    timeout connect 2s\n    timeout client 120s\n    timeout server 120s\n"
                        "    retries 2\n    option redispatch 1\n"
                        "frontend planners\n    bind 127.0.0.1:" + QByteArray::number(front) + "\n    default_backend appservers\n"
                        "backend appservers\n    balance leastconn\n    option tcp-check\n    tcp-check connect default\n"
                        "    tcp-check send-binary " + health.toHex() + "\n"
                        "    tcp-check expect string \"rows\\\":[[\\\"ok\\\",\"\n";
    for (size_t i = 0; i < servers.size(); ++i)
        config += "    server s" + QByteArray::number(qulonglong(i)) + " 127.0.0.1:" + QByteArray::number(servers[i]->Port())
            + " send-proxy-v2 check inter " + QByteArray::number(CheckIntervalMs) + "ms fall 1 rise 1\n";
    const TBalancer balancer(config);
    QVERIFY(balancer.IsRunning());
    QTRY_VERIFY_WITH_TIMEOUT(IsResult(TClient(front).Call(Line(QStringLiteral("Health"), {}))), 20000);

    // The demo's schedules start on the days of eight weeks from the Monday before last.
    const QDate today = QDate::currentDate();
    const QDate firstWeek = today.addDays(-(today.dayOfWeek() - 1) - 14);
    TTally tally;
    std::atomic<bool> running{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            TClient client(front);
            std::mt19937 random(c);
            QElapsedTimer attempt, wait;
            while (running) {
                // A planner's pace is far slower; this keeps the machine free for the tests beside.
                QThread::msleep(1);
                const QString branch = QLatin1String(Branches[random() % std::size(Branches)]);
                const QDate day = firstWeek.addDays(qint64(random() % 56));
                const QString from = day.toString(QStringLiteral("dd/MM/yyyy")), to = day.addDays(6).toString(QStringLiteral("dd/MM/yyyy"));
                // The read-only call is retried once on a new connection, as a client may.
                wait.start();
                attempt.start();
                std::optional<QJsonObject> offered = client.Call(Line(QStringLiteral("GetPesqProgServ"), {branch, QStringLiteral("T"), QString(), from, to}));
                bool failed = !IsResult(offered), retryFailed = false;
                const qint64 first = attempt.elapsed();
                if (failed) {
                    // A moment's pause first, as clients back off: in the instant a server
                    // dies its listening socket may still take a connection, which the
                    // balancer has then handed on and cannot send elsewhere.
                    QThread::msleep(RetryPauseMs);
                    attempt.start();
                    offered = client.Call(Line(QStringLiteral("GetPesqProgServ"), {branch, QStringLiteral("T"), QString(), from, to}));
                    retryFailed = !IsResult(offered);
                }
                const qint64 answered = attempt.elapsed(), waited = wait.elapsed();

                attempt.start();
                const QString isoDay = day.toString(Qt::ISODate) + QStringLiteral("T00:00:00");
                const std::optional<QJsonObject> generated = client.Call(Line(QStringLiteral("GeraRequiProd"),
                    {branch, QStringLiteral("T"), QString(), QStringLiteral("T"), QString(), isoDay, isoDay}));
                const qint64 generation = attempt.elapsed();

                const std::lock_guard lock(tally.mutex);
                tally.calls += 2 + (failed ? 1 : 0);
                tally.readFailures += failed;
                tally.retriesFailed += retryFailed;
                tally.longestWait = std::max({tally.longestWait, waited, generation});
                if (!failed)
                    tally.longestCall = std::max(tally.longestCall, first);
                else if (!retryFailed)
                    tally.longestCall = std::max(tally.longestCall, answered);
                if (!generated) {
                    ++tally.generationsLost;
                } else if (generated->contains(QLatin1String("result"))) {
                    ++tally.generationsMade;
                    tally.longestCall = std::max(tally.longestCall, generation);
                } else if ((*generated)[QLatin1String("error")][QLatin1String("code")].toInt() != -32000) {
                    tally.unexpected << QString::fromUtf8(QJsonDocument(*generated).toJson(QJsonDocument::Compact));
                }
            }
        });
    }
    QThread::msleep(RunMs / 2);
    const quint16 killedPort = servers[1]->Port();
    servers[1]->Kill();
    QThread::msleep(2 * CheckIntervalMs);
    servers[1] = PoolServer(db.Url(), killedPort);
    const bool restarted = servers[1]->Port() == killedPort;
    QThread::msleep(RunMs / 2);
    running = false;
    for (std::thread &t : clients)
        t.join();
    QVERIFY(restarted);

    qInfo("%d calls, %d generations made, %d lost with the killed server, %d read-only calls retried; "
          "longest call %lld ms, longest wait %lld ms",
          tally.calls, tally.generationsMade, tally.generationsLost, tally.readFailures, tally.longestCall, tally.longestWait);
    QVERIFY2(tally.unexpected.isEmpty(), qPrintable(tally.unexpected.join(QLatin1Char('\n'))));
    QVERIFY(tally.generationsMade > 0);
    QVERIFY2(tally.readFailures > 0 || tally.generationsLost > 0, "the killed server had no client");
    QCOMPARE(tally.retriesFailed, 0);
    QVERIFY2(tally.longestWait <= CheckIntervalMs + tally.longestCall,
             qPrintable(QStringLiteral("a client waited %1 ms").arg(tally.longestWait)));

    // The restarted server is back in the balancer: the rest is generated through it too.
    TClient sweep(front);
    for (const char *branch : Branches) {
        const std::optional<QJsonObject> reply = sweep.Call(Line(QStringLiteral("GeraRequiProd"),
            {QLatin1String(branch), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
             QStringLiteral("2000-01-01T00:00:00"), QStringLiteral("2099-12-31T00:00:00")}));
        QVERIFY(reply);
    }
    // Straight to the server, from an address that is not the balancer's.
    QVERIFY(IsResult(TClient(killedPort, QStringLiteral("127.0.0.2")).Call(Line(QStringLiteral("Health"), {}))));

    QSqlDatabase sql = db.Sql();
    // Every map line is in exactly one requisition, of its own airline, sector, date and
    // shift; the items sum the maps; the killed server's generation left nothing.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM MAPAPROD m WHERE NOT EXISTS "
                                        "(SELECT 1 FROM REQUIMAPA r WHERE r.IDMAPA = m.IDMAPA)")),
             QStringLiteral("0"));
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM (SELECT IDMAPA FROM REQUIMAPA GROUP BY IDMAPA HAVING COUNT(*) > 1) d")),
             QStringLiteral("0"));
    QCOMPARE(Scalar(sql, LinesInAnotherGroup), QStringLiteral("0"));
    for (const QString &apart : ItemsApartFromTheirLines)
        QCOMPARE(Scalar(sql, apart), QStringLiteral("0"));
    // No number twice, and none skipped: a lost generation's number went back with it.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) - COUNT(DISTINCT NRREQUIPROD) FROM REQUIPROD")), QStringLiteral("0"));
    for (const char *branch : Branches)
        QCOMPARE(Scalar(sql, QStringLiteral("SELECT COALESCE(MAX(CAST(SUBSTR(NRREQUIPROD, 5) AS INTEGER)), 0) - COUNT(*) "
                                            "FROM REQUIPROD WHERE CDFILIAL = '%1'").arg(QLatin1String(branch))),
                 QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestFailover)
#include "tst_failover.moc"
