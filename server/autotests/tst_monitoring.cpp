#include "tests/ServerFixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ServerFixture;

namespace {

// An appserver with its metrics endpoint, its standard error in a file (or on the
// descriptor `standardError`) and the environment given (NOTIFY_SOCKET, JOURNAL_STREAM...).
std::unique_ptr<TServer> Monitored(const QString &url, const QString &logFile, const QProcessEnvironment &environment,
                                   const QStringList &extra = {}, int standardError = -1)
{
    TServerOptions options;
    options.extra = QStringList{QStringLiteral("--metrics-listen"), QStringLiteral("0")} + extra;
    options.logFile = logFile;
    options.standardError = standardError;
    options.environment = environment;
    return std::make_unique<TServer>(url, options);
}

struct THttpReply
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

THttpReply HttpGet(quint16 port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The reply ends after its Content-Length: the connection may stay open.
    QByteArray bytes;
    THttpReply reply;
    qsizetype end = -1, length = -1;
    while (length < 0 || bytes.size() < end + 4 + length) {
        if (!socket.waitForReadyRead(10000))
            return {};
        bytes += socket.readAll();
        end = bytes.indexOf("\r\n\r\n");
        if (end < 0 || length >= 0)
            continue;
        const QList<QByteArray> head = bytes.left(end).split('\n');
        reply.status = head.first().split(' ').value(1).toInt();
        length = 0;
        for (const QByteArray &line : head) {
            if (line.toLower().startsWith("content-type:"))
                reply.contentType = line.mid(13).trimmed();
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
    }
    reply.body = bytes.mid(end + 4, length);
    return reply;
}

// What the endpoint answers to `request`, sent whole: read until it closes the connection.
THttpReply HttpExchange(quint16 port, const QByteArray &request, QByteArray *head = nullptr)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request);
    QByteArray bytes;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        bytes += socket.readAll();
    bytes += socket.readAll();
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    THttpReply reply;
    reply.status = bytes.left(bytes.indexOf('\r')).split(' ').value(1).toInt();
    reply.body = end < 0 ? QByteArray() : bytes.mid(end + 4);
    if (head)
        *head = bytes.left(end + 2);
    return reply;
}

qsizetype OpenDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
}

// The value of one sample of the exposition text ("name{labels}"), -1 when absent.
double Sample(const QByteArray &text, const QByteArray &series)
{
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// One sample of the exposition text.
struct TSample
{
    QByteArray name;
    QMap<QByteArray, QByteArray> labels;
    double value = 0;
};

// The samples of an exposition text, read as a scraper reads them; a line that is none,
// or a sample of a family with no TYPE line before it, is an error.
QList<TSample> ParseExposition(const QByteArray &text, QString *error)
{
    static const QRegularExpression sampleLine(QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\\{(.*)\\})? (\\S+)$"));
    static const QRegularExpression label(QStringLiteral("\\G([a-zA-Z_][a-zA-Z0-9_]*)=\"((?:[^\"\\\\]|\\\\.)*)\"(,|$)"));
    QList<TSample> samples;
    QSet<QByteArray> typed;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty() || line.startsWith("# HELP "))
            continue;
        if (line.startsWith("# TYPE ")) {
            typed.insert(line.mid(7).split(' ').value(0));
            continue;
        }
        const QRegularExpressionMatch m = sampleLine.match(QString::fromUtf8(line));
        bool number = false;
        TSample sample;
        if (m.hasMatch()) {
            sample.name = m.captured(1).toUtf8();
            const QString value = m.captured(3);
            sample.value = value == QLatin1String("+Inf") ? qInf() : value.toDouble(&number);
            number = number || value == QLatin1String("+Inf");
        }
        if (!number) {
            *error = QStringLiteral("not a sample: ") + QString::fromUtf8(line);
            return {};
        }
        const QString labels = m.captured(2);
        qsizetype at = 0;
        while (at < labels.size()) {
            const QRegularExpressionMatch l = label.match(labels, at);
            if (!l.hasMatch()) {
                *error = QStringLiteral("bad labels: ") + QString::fromUtf8(line);
                return {};
            }
            sample.labels.insert(l.captured(1).toUtf8(), l.captured(2).toUtf8());
            at = l.capturedEnd();
        }
        QByteArray family = sample.name;
        for (const char *suffix : {"_bucket", "_sum", "_count"})
            if (!typed.contains(family) && family.endsWith(suffix))
                family.chop(qsizetype(std::strlen(suffix)));
        if (!typed.contains(family)) {
            *error = QStringLiteral("no TYPE before: ") + QString::fromUtf8(line);
            return {};
        }
        samples.append(sample);
    }
    return samples;
}

// The metrics endpoint's samples now; the test fails when the text is not the format.
QList<TSample> Scrape(quint16 metricsPort)
{
    const THttpReply reply = HttpGet(metricsPort, "/metrics");
    QString error;
    const QList<TSample> samples = ParseExposition(reply.body, &error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return reply.status == 200 && error.isEmpty() ? samples : QList<TSample>();
}

// The sum of the samples of `name` whose labels include `labels` (all of them when
// none are given); NaN when there is none.
double Value(const QList<TSample> &samples, const QByteArray &name, const QMap<QByteArray, QByteArray> &labels = {})
{
    double sum = 0;
    bool found = false;
    for (const TSample &sample : samples) {
        if (sample.name != name)
            continue;
        bool match = true;
        for (auto it = labels.begin(); it != labels.end(); ++it)
            match = match && sample.labels.value(it.key()) == it.value();
        if (match) {
            sum += sample.value;
            found = true;
        }
    }
    return found ? sum : qQNaN();
}

// The values one label takes among the samples of `name`.
QSet<QByteArray> LabelValues(const QList<TSample> &samples, const QByteArray &name, const QByteArray &label)
{
    QSet<QByteArray> values;
    for (const TSample &sample : samples)
        if (sample.name == name)
            values.insert(sample.labels.value(label));
    return values;
}

// The test's own PostgreSQL database stops taking connections and loses the server's
// (those that answer calls and its check's), as in an outage, while the rest of the cluster goes on; it takes them again when this
// ends.
class TOutage
{
public:
    explicit TOutage(const QString &database)
        : m_database(database)
    {
        QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("outage"));
        admin.setHostName(qEnvironmentVariable("PGTEST_HOST"));
        admin.setPort(qEnvironmentVariable("PGTEST_PORT").toInt());
        admin.setUserName(qEnvironmentVariable("PGTEST_USER"));
        admin.setDatabaseName(qEnvironmentVariable("PGTEST_DB"));
        m_ok = admin.open() && Run(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS false").arg(m_database))
            && Run(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                                  "AND application_name LIKE 'appserver%'").arg(m_database));
    }
    ~TOutage() { End(); }
    bool IsDown() const { return m_ok; }
    void End()
    {
        if (!QSqlDatabase::contains(QStringLiteral("outage")))
            return;
        Run(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS true").arg(m_database));
        QSqlDatabase::database(QStringLiteral("outage"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("outage"));
    }

private:
    static bool Run(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("outage"), false));
        const bool ran = q.exec(sql);
        if (!ran)
            qWarning("%s", qPrintable(q.lastError().text()));
        return ran;
    }

    QString m_database;
    bool m_ok = false;
};

// The expression of the alert rule docs/operations.md gives for the database, when it is
// of the form `increase(SERIES[RANGE]) > 0`: the series.
QByteArray DatabaseAlertSeries()
{
    QFile page(qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/operations.md"));
    if (!page.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression rule(
        QStringLiteral("- alert: AppserverDatabaseUnavailable\\n\\s*expr: increase\\(([a-z_]+)\\[\\d+[smh]\\]\\) > 0\\n"));
    return rule.match(QString::fromUtf8(page.readAll())).captured(1).toUtf8();
}

QJsonArray HealthRow(const QJsonObject &reply)
{
    return reply.value(QLatin1String("result"))[QLatin1String("packet")][QLatin1String("rows")][0].toArray();
}

// Health's BANCO, asked again until it is `expected` or `timeoutMs` passed (each call
// waiting at most a second for its reply); the last one seen.
QString HealthBanco(quint16 port, const QString &expected, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QString banco;
    do {
        banco = HealthRow(RawCall(port, Line(QStringLiteral("Health"), {}), 1000)).at(0).toString();
        if (banco == expected)
            break;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return banco;
}

void Exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
}

// A datagram socket for NOTIFY_SOCKET, as systemd listens for a Type=notify service.
class TNotifySocket
{
public:
    explicit TNotifySocket(const QString &path)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~TNotifySocket() { ::close(m_fd); }
    bool IsBound() const { return m_bound; }

    // The next message, empty when none came in time.
    QByteArray Next(int timeoutMs)
    {
        pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return {};
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, n) : QByteArray();
    }

private:
    int m_fd;
    bool m_bound = false;
};

} // namespace

// The server as an operator watches it: the Health method, the metrics endpoint, the
// log's priorities under the journal and the readiness told to systemd.
class TestMonitoring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void healthTellsTheServersState();
    void healthWhenTheDatabaseFails();
    void busyAndWaitingGenerations();
    void busyAndWaitingLogins();
    void metricsCountTheCalls();
    void metricsServeOnlyTheirPath();
    void endpointRequests_data();
    void endpointRequests();
    void endpointRefusesHugeRequests_data();
    void endpointRefusesHugeRequests();
    void endpointConnectionsAreBounded();
    void healthAndMetricsInADatabaseOutage();
    void metricsHaveALabelPerMethod();
    void metricsCountLoginRefusals();
    void processMetrics();
    void journalPriorities_data();
    void journalPriorities();
    void readinessAndStopAreNotified();
    void logThatIsNotReadStallsNothing();

private:
    QProcessEnvironment Environment() const;
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    QTemporaryDir m_dir;
};

void TestMonitoring::initTestCase_data()
{
    BackendRows();
}

QProcessEnvironment TestMonitoring::Environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"JOURNAL_STREAM", "NOTIFY_SOCKET", "APPSERVER_CONFIG", "APPSERVER_METRICS_LISTEN"})
        environment.remove(QLatin1String(name));
    return environment;
}

void TestMonitoring::initTestCase()
{
    QCOMPARE(m_fixture.Build(), QString());
}

void TestMonitoring::init()
{
    QFETCH_GLOBAL(QString, backend);
    if (backend != QLatin1String("sqlite") && QByteArrayView(QTest::currentTestFunction()).startsWith("endpoint"))
        QSKIP("the endpoint is the same whatever the database");
    m_db = m_fixture.Copy(backend);
    if (!m_db)
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
}

void TestMonitoring::cleanup()
{
    m_server.reset();
    m_db.reset();
}

void TestMonitoring::healthTellsTheServersState()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("health.log")), Environment(),
                                                  QStringList{QStringLiteral("--workers"), QStringLiteral("3")});
    QVERIFY(m_server->Port());
    // A generation answered before on the same connection: its worker is idle again.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(socket.waitForConnected(10000));
    auto call = [&](const QByteArray &line) {
        socket.write(line);
        while (!socket.canReadLine() && socket.waitForReadyRead(60000)) {
        }
        return QJsonDocument::fromJson(socket.readLine()).object();
    };
    const QJsonObject generation = call(Line(QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
         QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")}));
    QVERIFY2(generation.contains(QLatin1String("result")), QJsonDocument(generation).toJson().constData());

    // The worker is free once it has also written the generation's log line, just after the reply.
    QTRY_COMPARE(HealthRow(call(Line(QStringLiteral("Health"), {}))).at(2).toInt(), 0);
    const QJsonObject reply = call(Line(QStringLiteral("Health"), {}));
    const QJsonArray fields = reply.value(QLatin1String("result"))[QLatin1String("packet")][QLatin1String("fields")].toArray();
    QStringList names;
    for (const QJsonValue &field : fields)
        names << field[QLatin1String("name")].toString();
    QCOMPARE(names, (QStringList{QStringLiteral("BANCO"), QStringLiteral("VERSAOESQUEMA"), QStringLiteral("OCUPADOS"),
                                 QStringLiteral("LIVRES"), QStringLiteral("FILA"), QStringLiteral("CONEXOES"),
                                 QStringLiteral("SEGUNDOSATIVO"), QStringLiteral("MSVERIFICACAO")}));
    const QJsonArray row = HealthRow(reply);
    QCOMPARE(row[0].toString(), QStringLiteral("ok"));
    QCOMPARE(QString::number(row[1].toInt()), Scalar(m_db->Sql(), QStringLiteral("SELECT MAX(VERSAO) FROM SCHEMA_VERSAO")));
    QCOMPARE(row[2].toInt(), 0);
    QCOMPARE(row[3].toInt(), 3);
    QCOMPARE(row[4].toInt(), 0);
    QCOMPARE(row[5].toInt(), 1); // the connection asking
    QVERIFY(row[6].toInt() >= 0 && row[6].toInt() < 60);
    // The database was checked within the last seconds.
    QVERIFY2(row[7].isDouble() && row[7].toInt() >= 0 && row[7].toInt() <= 5000, qPrintable(QString::number(row[7].toInt())));

    const QJsonObject withArguments = RawCall(m_server->Port(), Line(QStringLiteral("Health"), {QStringLiteral("x")}));
    QCOMPARE(withArguments.value(QLatin1String("error"))[QLatin1String("code")].toInt(), -32602);
}

void TestMonitoring::healthWhenTheDatabaseFails()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("fails.log")), Environment());
    QVERIFY(m_server->Port());
    QCOMPARE(HealthRow(RawCall(m_server->Port(), Line(QStringLiteral("Health"), {}))).at(0).toString(), QStringLiteral("ok"));
    QCOMPARE(Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, "appserver_database_errors_total"), 0.0);
    Exec(m_db->Sql(), QStringLiteral("DROP TABLE SCHEMA_VERSAO"));

    // Still an answer, which says the database failed, from the next check on.
    int calls = 1;
    QJsonArray row;
    QTRY_VERIFY_WITH_TIMEOUT(++calls && (row = HealthRow(RawCall(m_server->Port(), Line(QStringLiteral("Health"), {})))).at(0).toString()
                                 == QStringLiteral("indisponível"),
                             10000);
    QVERIFY(row[1].isNull());
    QTRY_COMPARE(Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, "appserver_calls_total{method=\"Health\",outcome=\"ok\"}"),
                 double(calls));
    const QByteArray metrics = HttpGet(m_server->MetricsPort(), "/metrics").body;
    QVERIFY(Sample(metrics, "appserver_database_errors_total") >= 1.0);
    QCOMPARE(Sample(metrics, "appserver_database_up"), 0.0);
}

// With the only worker held by a generation that waits for a lock, a second one queues;
// Health and the metrics both say so, and both go back to idle once the lock is let go.
void TestMonitoring::busyAndWaitingGenerations()
{
    if (!m_db->IsPostgres())
        QSKIP("the table lock that holds a generation is PostgreSQL's");
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("busy.log")), Environment(),
                                                  QStringList{QStringLiteral("--workers"), QStringLiteral("1")});
    QVERIFY(m_server->Port());
    QSqlDatabase holder = m_db->Sql(QStringLiteral("holder"));
    QSqlQuery lock(holder);
    QVERIFY(lock.exec(QStringLiteral("BEGIN")) && lock.exec(QStringLiteral("LOCK TABLE ITREQUIPROD IN SHARE ROW EXCLUSIVE MODE")));
    std::vector<std::unique_ptr<QTcpSocket>> generations;
    for (const char *branch : {"0001", "0002"}) {
        generations.push_back(std::make_unique<QTcpSocket>());
        generations.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(generations.back()->waitForConnected(10000));
        generations.back()->write(Line(QStringLiteral("GeraRequiProd"),
            {QLatin1String(branch), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
             QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")}));
        QVERIFY(generations.back()->waitForBytesWritten(10000));
    }
    auto health = [&] {
        const QJsonArray row = HealthRow(RawCall(m_server->Port(), Line(QStringLiteral("Health"), {})));
        return QStringLiteral("busy %1 free %2 queued %3").arg(row[2].toInt()).arg(row[3].toInt()).arg(row[4].toInt());
    };
    QTRY_COMPARE_WITH_TIMEOUT(health(), QStringLiteral("busy 1 free 0 queued 1"), 20000);
    const QByteArray metrics = HttpGet(m_server->MetricsPort(), "/metrics").body;
    QCOMPARE(Sample(metrics, "appserver_workers_busy"), 1.0);
    QCOMPARE(Sample(metrics, "appserver_worker_queue_length"), 1.0);
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    for (const std::unique_ptr<QTcpSocket> &socket : generations) {
        while (!socket->canReadLine())
            QVERIFY(socket->waitForReadyRead(60000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(health(), QStringLiteral("busy 0 free 1 queued 0"), 20000);
}

// With the only login worker held by a login that waits to record its attempt, a second
// login queues for it; the generations' workers stay free all the while.
void TestMonitoring::busyAndWaitingLogins()
{
    if (!m_db->IsPostgres())
        QSKIP("the table lock that holds a login is PostgreSQL's");
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("logins.log")), Environment(),
                                                  QStringList{QStringLiteral("--login-workers"), QStringLiteral("1")});
    QVERIFY(m_server->Port());
    QSqlDatabase holder = m_db->Sql(QStringLiteral("holder"));
    QSqlQuery lock(holder);
    QVERIFY(lock.exec(QStringLiteral("BEGIN")) && lock.exec(QStringLiteral("LOCK TABLE TENTATIVALOGIN IN EXCLUSIVE MODE")));
    std::vector<std::unique_ptr<QTcpSocket>> logins;
    for (const char *login : {"ana", "bia"}) {
        logins.push_back(std::make_unique<QTcpSocket>());
        logins.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(logins.back()->waitForConnected(10000));
        logins.back()->write(Line(QStringLiteral("Login"), {QLatin1String(login), QStringLiteral("errada")}));
        QVERIFY(logins.back()->waitForBytesWritten(10000));
    }
    auto gauges = [&] {
        const QByteArray text = HttpGet(m_server->MetricsPort(), "/metrics").body;
        return QStringLiteral("logins %1 busy %2 queued %3, workers busy %4")
            .arg(Sample(text, "appserver_login_workers"))
            .arg(Sample(text, "appserver_login_workers_busy"))
            .arg(Sample(text, "appserver_login_queue_length"))
            .arg(Sample(text, "appserver_workers_busy"));
    };
    QTRY_COMPARE_WITH_TIMEOUT(gauges(), QStringLiteral("logins 1 busy 1 queued 1, workers busy 0"), 20000);
    QVERIFY(lock.exec(QStringLiteral("COMMIT")));
    for (const std::unique_ptr<QTcpSocket> &socket : logins) {
        while (!socket->canReadLine())
            QVERIFY(socket->waitForReadyRead(60000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(gauges(), QStringLiteral("logins 1 busy 0 queued 0, workers busy 0"), 20000);
}

void TestMonitoring::metricsCountTheCalls()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("metrics.log")), Environment(),
                                                  QStringList{QStringLiteral("--workers"), QStringLiteral("5")});
    QVERIFY(m_server->Port());
    const QJsonArray offered{QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("01/03/2026"),
                             QStringLiteral("31/03/2026")};
    for (int i = 0; i < 3; ++i)
        QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("GetPesqProgServ"), offered)).contains(QLatin1String("result")));
    QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("GetPesqProgServ"), {QStringLiteral("0001")})).contains(QLatin1String("error")));
    const QJsonArray generate{QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                              QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")};
    const QJsonObject generated = RawCall(m_server->Port(), Line(QStringLiteral("GeraRequiProd"), generate));
    const qsizetype requisitions = generated[QLatin1String("result")][QLatin1String("packet")][QLatin1String("rows")].toArray().size();
    QVERIFY(requisitions > 0);
    // Nothing left: the server's own refusal, not a failure.
    QCOMPARE(RawCall(m_server->Port(), Line(QStringLiteral("GeraRequiProd"), generate))[QLatin1String("error")][QLatin1String("code")].toInt(),
             -32000);
    QCOMPARE(RawCall(m_server->Port(), "not json\n")[QLatin1String("error")][QLatin1String("code")].toInt(), -32700);

    // A call is counted as its log line is written, just after its reply went out; a
    // generation's by its worker, which may come after the short calls that followed it.
    QTRY_COMPARE(Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, "appserver_calls_total{method=\"other\",outcome=\"invalid\"}"), 1.0);
    for (const char *generation : {"appserver_calls_total{method=\"GeraRequiProd\",outcome=\"ok\"}",
                                   "appserver_calls_total{method=\"GeraRequiProd\",outcome=\"rejected\"}"})
        QTRY_COMPARE(Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, generation), 1.0);
    const THttpReply reply = HttpGet(m_server->MetricsPort(), "/metrics");
    QCOMPARE(reply.status, 200);
    QVERIFY2(reply.contentType.startsWith("text/plain; version=0.0.4"), reply.contentType.constData());
    const QByteArray &text = reply.body;
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"GetPesqProgServ\",outcome=\"ok\"}"), 3.0);
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"GetPesqProgServ\",outcome=\"invalid\"}"), 1.0);
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"GeraRequiProd\",outcome=\"ok\"}"), 1.0);
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"GeraRequiProd\",outcome=\"rejected\"}"), 1.0);
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"other\",outcome=\"invalid\"}"), 1.0);
    QCOMPARE(Sample(text, "appserver_calls_total{method=\"GeraRequiProd\",outcome=\"internal_error\"}"), 0.0);
    QCOMPARE(Sample(text, "appserver_requisitions_generated_total"), double(requisitions));
    QCOMPARE(Sample(text, "appserver_workers"), 5.0);
    QCOMPARE(Sample(text, "appserver_workers_busy"), 0.0);
    QCOMPARE(Sample(text, "appserver_worker_queue_length"), 0.0);
    QTRY_COMPARE(Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, "appserver_connections_open"), 0.0);
    QCOMPARE(Sample(text, "appserver_database_errors_total"), 0.0);
    QCOMPARE(Sample(text, "appserver_log_lines_dropped_total"), 0.0);
    QVERIFY(Sample(text, "process_start_time_seconds") > 1.7e9);

    // The histogram: cumulative buckets up to +Inf, which is the count.
    QCOMPARE(Sample(text, "appserver_call_duration_seconds_count{method=\"GetPesqProgServ\"}"), 4.0);
    QCOMPARE(Sample(text, "appserver_call_duration_seconds_bucket{method=\"GetPesqProgServ\",le=\"+Inf\"}"), 4.0);
    double last = 0;
    int buckets = 0;
    static const QRegularExpression bucket(QStringLiteral("^appserver_call_duration_seconds_bucket\\{method=\"GeraRequiProd\",le=\"[^\"]+\"\\} (\\d+)$"));
    for (const QByteArray &line : text.split('\n')) {
        const QRegularExpressionMatch m = bucket.match(QString::fromUtf8(line));
        if (!m.hasMatch())
            continue;
        QVERIFY2(m.captured(1).toDouble() >= last, line.constData());
        last = m.captured(1).toDouble();
        ++buckets;
    }
    QCOMPARE(buckets, 15);
    QCOMPARE(last, 2.0);
    const double sum = Sample(text, "appserver_call_duration_seconds_sum{method=\"GeraRequiProd\"}");
    QVERIFY(sum > 0 && sum < 120);

    // Every line is a comment or a sample of the text format.
    static const QRegularExpression sample(QStringLiteral("^[a-z_]+(\\{[a-z]+=\"[^\"]*\"(,[a-z]+=\"[^\"]*\")*\\})? [0-9.e+-]+$"));
    for (const QByteArray &line : text.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("# HELP ") || line.startsWith("# TYPE ") || sample.match(QString::fromUtf8(line)).hasMatch(),
                 line.constData());
}

void TestMonitoring::metricsServeOnlyTheirPath()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("paths.log")), Environment());
    QVERIFY(m_server->MetricsPort());
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/").status, 404);
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/metrics").status, 200);
    // The RPC port is not the metrics port.
    QVERIFY(m_server->Port() != m_server->MetricsPort());
}

void TestMonitoring::endpointRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header"); // a line of the reply's head
    QTest::addColumn<QByteArray>("body");   // "# HELP" stands for the metrics
    const QByteArray metrics = "# HELP";
    const QByteArray type = "Content-Type: text/plain; version=0.0.4; charset=utf-8";
    QTest::newRow("GET") << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << 200 << type << metrics;
    QTest::newRow("a query") << QByteArray("GET /metrics?x=1 HTTP/1.1\r\n\r\n") << 200 << type << metrics;
    QTest::newRow("HTTP/1.0, bare line feeds") << QByteArray("GET /metrics HTTP/1.0\n\n") << 200 << type << metrics;
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << 200 << type << QByteArray();
    QTest::newRow("a head just within the bound")
        << "GET /metrics HTTP/1.1\r\nX-Filler: " + QByteArray(8000, 'a') + "\r\n\r\n" << 200 << type << metrics;
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << 405
                          << QByteArray("Allow: GET, HEAD") << QByteArray("405 Method Not Allowed\n");
    QTest::newRow("DELETE") << QByteArray("DELETE /metrics HTTP/1.1\r\n\r\n") << 405 << QByteArray("Allow: GET, HEAD")
                            << QByteArray("405 Method Not Allowed\n");
    QTest::newRow("GET with a body") << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << 413
                                     << QByteArray("Connection: close") << QByteArray("413 Content Too Large\n");
    QTest::newRow("GET with a chunked body") << QByteArray("GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
                                             << 413 << QByteArray("Connection: close") << QByteArray("413 Content Too Large\n");
    QTest::newRow("another path") << QByteArray("GET /metricsx HTTP/1.1\r\n\r\n") << 404 << QByteArray("Connection: close")
                                  << QByteArray("404 Not Found\n");
    QTest::newRow("not HTTP/1") << QByteArray("GET /metrics HTTP/2.0\r\n\r\n") << 400 << QByteArray("Connection: close")
                                << QByteArray("400 Bad Request\n");
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << 400 << QByteArray("Connection: close")
                                << QByteArray("400 Bad Request\n");
    // Exactly as much as is read: nothing is left unread for the close to reset.
    QTest::newRow("a head past the bound") << "GET /metrics HTTP/1.1\r\nX-Filler: " + QByteArray(8192 - 33, 'a') << 431
                                           << QByteArray("Connection: close") << QByteArray("431 Request Header Fields Too Large\n");
}

// One read-only page: GET or HEAD of /metrics, with a short head and no body; anything
// else a short 4xx. Every exchange ends with the close.
void TestMonitoring::endpointRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("requests.log")), Environment());
    QVERIFY(m_server->MetricsPort());
    QByteArray head;
    const THttpReply reply = HttpExchange(m_server->MetricsPort(), request, &head);
    QCOMPARE(reply.status, status);
    QVERIFY2(head.split('\n').contains(header + '\r'), head.constData());
    QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(body == "# HELP" ? reply.body.size() : body.size()) + "\r\n")
                 || request.startsWith("HEAD"),
             head.constData());
    if (body == "# HELP")
        QVERIFY2(reply.body.startsWith(body), reply.body.left(200).constData());
    else
        QCOMPARE(reply.body, body);
}

void TestMonitoring::endpointRefusesHugeRequests_data()
{
    QTest::addColumn<QByteArray>("head"); // then filler, without end
    QTest::newRow("a POST of 1.2 GB") << QByteArray("POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1258291200\r\n\r\n");
    QTest::newRow("a GET with a body of 1.2 GB") << QByteArray("GET /metrics HTTP/1.1\r\nContent-Length: 1258291200\r\n\r\n");
    QTest::newRow("a header line without end") << QByteArray("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ");
    QTest::newRow("a request line without end") << QByteArray("GET /");
}

// Whatever a client sends, the endpoint holds a few KiB of it and closes the connection:
// the client cannot get its 256 MiB through, and the server's memory stays put.
void TestMonitoring::endpointRefusesHugeRequests()
{
    QFETCH(QByteArray, head);
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("huge.log")), Environment());
    QVERIFY(m_server->MetricsPort());
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/metrics").status, 200);
    const qint64 before = ResidentKiB(m_server->Pid());
    QVERIFY(before > 0);
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->MetricsPort());
    QVERIFY(socket.waitForConnected(10000));
    socket.write(head);
    const QByteArray filler(1 << 20, 'a');
    constexpr qint64 total = qint64(256) << 20;
    qint64 sent = 0;
    while (sent < total && socket.state() == QAbstractSocket::ConnectedState) {
        socket.write(filler);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
        }
        if (socket.bytesToWrite() > 0)
            break;
        sent += filler.size();
    }
    QVERIFY2(sent < total, "all of it went through");
    QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
    const qint64 after = ResidentKiB(m_server->Pid());
    QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("%1 KiB, then %2 KiB").arg(before).arg(after)));
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/metrics").status, 200);
}

// Idle connections cannot pile up: past a few the endpoint closes them as they come,
// and the open time-out closes the rest. The RPC port answers all along.
void TestMonitoring::endpointConnectionsAreBounded()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("idle.log")), Environment(),
                                                  QStringList{QStringLiteral("--open-timeout"), QStringLiteral("2")});
    QVERIFY(m_server->MetricsPort());
    const qsizetype before = OpenDescriptors(m_server->Pid());
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    auto closed = [&] {
        return std::count_if(idle.begin(), idle.end(), [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; });
    };
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->MetricsPort());
        QVERIFY(idle.back()->waitForConnected(10000));
    }
    QTRY_VERIFY2(closed() >= 24, qPrintable(QStringLiteral("%1 of 40 closed").arg(closed())));
    QVERIFY2(OpenDescriptors(m_server->Pid()) - before <= 16,
             qPrintable(QStringLiteral("%1 descriptors, then %2").arg(before).arg(OpenDescriptors(m_server->Pid()))));
    QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {})).contains(QLatin1String("result")));
    QTRY_VERIFY_WITH_TIMEOUT(closed() == 40, 30000);
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/metrics").status, 200);
}

// The test's database stops taking connections. Health says so at once, from the
// server's last check of it, on every connection, while calls that need the database
// wait for it up to their time-out; the handshake of a client that comes meanwhile is
// answered too. The metrics show the outage as the alert rule of docs/operations.md
// reads them.
void TestMonitoring::healthAndMetricsInADatabaseOutage()
{
    if (!m_db->IsPostgres())
        QSKIP("a database that stops taking connections is PostgreSQL's");
    const QByteArray alertSeries = DatabaseAlertSeries();
    QVERIFY2(!alertSeries.isEmpty(), "docs/operations.md gives no rule AppserverDatabaseUnavailable of the form increase(...) > 0");
    // Calls of the first server wait the default time-out (minutes); the second's give up
    // after a second.
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("outage.log")), Environment());
    const auto impatient = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("outage-impatient.log")), Environment(),
                               {QStringLiteral("--call-timeout"), QStringLiteral("1")});
    QVERIFY(m_server->Port() && impatient->Port());
    const QByteArray health = Line(QStringLiteral("Health"), {});
    const QByteArray offer = Line(QStringLiteral("GetPesqProgServ"), {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                                      QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")});
    QCOMPARE(HealthRow(RawCall(m_server->Port(), health)).at(0).toString(), QStringLiteral("ok"));
    QVERIFY(RawCall(impatient->Port(), offer).contains(QLatin1String("result")));

    // While the database answers, the alert's series stays where it is over a few checks.
    const double healthy = Value(Scrape(m_server->MetricsPort()), alertSeries);
    QCOMPARE(healthy, 0.0);
    QTest::qWait(2500);
    QCOMPARE(Value(Scrape(m_server->MetricsPort()), alertSeries), healthy);
    QCOMPARE(Value(Scrape(m_server->MetricsPort()), "appserver_database_up"), 1.0);

    TOutage outage(Scalar(m_db->Sql(), QStringLiteral("SELECT current_database()")));
    QVERIFY(outage.IsDown());
    QCOMPARE(HealthBanco(m_server->Port(), QStringLiteral("indisponível"), 10000), QStringLiteral("indisponível"));

    // Five checks at once, then a client's handshake: every one answered, none waiting
    // for the database (the calls' time-out is minutes).
    std::vector<std::unique_ptr<QTcpSocket>> checks;
    for (int i = 0; i < 5; ++i) {
        checks.push_back(std::make_unique<QTcpSocket>());
        checks.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(checks.back()->waitForConnected(10000));
        checks.back()->write(Line(QStringLiteral("Health"), {}, i));
        QVERIFY(checks.back()->waitForBytesWritten(10000));
    }
    QTcpSocket client;
    client.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(client.waitForConnected(10000));
    client.write(Line(QStringLiteral("Handshake"), {}));
    QVERIFY(NextReply(client, 10000).contains(QLatin1String("result")));
    for (const std::unique_ptr<QTcpSocket> &check : checks) {
        const QJsonArray row = HealthRow(NextReply(*check, 10000));
        QCOMPARE(row[0].toString(), QStringLiteral("indisponível"));
        QVERIFY(row[1].isNull());
        QVERIFY2(row[7].toInt() >= 0 && row[7].toInt() <= 5000, qPrintable(QString::number(row[7].toInt())));
    }

    // The alert fires: its series goes up from check to check.
    const QList<TSample> down = Scrape(m_server->MetricsPort());
    QCOMPARE(Value(down, "appserver_database_up"), 0.0);
    QVERIFY(Value(down, alertSeries) > healthy);
    QTRY_VERIFY_WITH_TIMEOUT(Value(Scrape(m_server->MetricsPort()), alertSeries) > Value(down, alertSeries), 10000);

    // A call that gave up on the database is counted as such.
    const QJsonObject gaveUp = RawCall(impatient->Port(), offer, 30000);
    QCOMPARE(gaveUp[QLatin1String("error")][QLatin1String("code")].toInt(), -32001);
    QTRY_COMPARE(Value(Scrape(impatient->MetricsPort()), "appserver_calls_total",
                       {{"method", "GetPesqProgServ"}, {"outcome", "unavailable"}}),
                 1.0);
    QVERIFY(Value(Scrape(impatient->MetricsPort()), alertSeries) >= 1.0);

    // Back: Health says so after the next check, and the calls are answered again.
    outage.End();
    QCOMPARE(HealthBanco(m_server->Port(), QStringLiteral("ok"), 10000), QStringLiteral("ok"));
    QCOMPARE(Value(Scrape(m_server->MetricsPort()), "appserver_database_up"), 1.0);
    QVERIFY(RawCall(m_server->Port(), offer, 30000).contains(QLatin1String("result")));
}

// Every method of the server object has a label value of its own; any other name counts
// as "other", so that no client can add series.
void TestMonitoring::metricsHaveALabelPerMethod()
{
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("methods.log")), Environment());
    QVERIFY(m_server->Port());
    QSet<QByteArray> methods;
    const QJsonObject handshake = RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {}));
    for (const QJsonValue &row : handshake[QLatin1String("result")][QLatin1String("packet")][QLatin1String("rows")].toArray())
        methods.insert(row[0].toString().toUtf8());
    QVERIFY(methods.contains("Health") && methods.contains("Login"));
    methods.insert("Handshake");
    // Each once, with arguments none takes: answered without the database.
    const QJsonArray nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const QByteArray &method : std::as_const(methods))
        QVERIFY(RawCall(m_server->Port(), Line(QString::fromUtf8(method), nine)).contains(QLatin1String("error")));
    QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("MetodoNovo"), {})).contains(QLatin1String("error")));
    QVERIFY(RawCall(m_server->Port(), R"({"jsonrpc":"2.0","id":1,"method":"Outro.Objeto.Handshake"})" "\n").contains(QLatin1String("error")));

    const QSet<QByteArray> labels = methods + QSet<QByteArray>{"other"};
    auto counted = [&] {
        const QList<TSample> samples = Scrape(m_server->MetricsPort());
        QStringList wrong;
        for (const QByteArray &method : labels) {
            const double expected = method == "Handshake" || method == "other" ? 2 : 1;
            if (Value(samples, "appserver_calls_total", {{"method", method}}) != expected
                || Value(samples, "appserver_call_duration_seconds_count", {{"method", method}}) != expected)
                wrong << QString::fromUtf8(method);
        }
        if (LabelValues(samples, "appserver_calls_total", "method") != labels)
            wrong << QStringLiteral("(the set of labels)");
        return wrong.join(QLatin1Char(' '));
    };
    QTRY_COMPARE(counted(), QString());
    // No call broke the protocol's rules for who may call, none was an internal error.
    const QList<TSample> samples = Scrape(m_server->MetricsPort());
    QCOMPARE(Value(samples, "appserver_calls_total", {{"method", "RenovaLogin"}, {"outcome", "denied"}}), 1.0);
    QCOMPARE(Value(samples, "appserver_calls_total", {{"outcome", "internal_error"}}), 0.0);
    QCOMPARE(LabelValues(samples, "appserver_calls_total", "outcome"),
             (QSet<QByteArray>{"ok", "rejected", "invalid", "denied", "internal_error", "unavailable", "ignored"}));
}

// Refused logins are counted by reason, and as the outcome "denied", not as calls that
// broke the protocol.
void TestMonitoring::metricsCountLoginRefusals()
{
    const QString password = QStringLiteral("correta-cavalo-9");
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("ana"), QStringLiteral("Ana Souza"), password), 0);
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("bia"), QStringLiteral("Bia Lima"), password), 0);
    Exec(m_db->Sql(), QStringLiteral("UPDATE USUARIO SET ATIVO = 0 WHERE LOGIN = 'bia'"));
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("logins.log")), Environment());
    QVERIFY(m_server->Port());
    const struct
    {
        const char *login, *password;
        int code;
    } attempts[] = {{"ana", "errada-cavalo-9", -32012}, {"zeca", "correta-cavalo-9", -32012}, {"bia", "correta-cavalo-9", -32012},
                    {"ana", "correta-cavalo-9", 0}};
    for (const auto &attempt : attempts) {
        const QJsonObject reply = RawCall(m_server->Port(), Line(QStringLiteral("Login"), {QLatin1String(attempt.login), QLatin1String(attempt.password)}));
        QCOMPARE(reply[QLatin1String("error")][QLatin1String("code")].toInt(), attempt.code);
    }
    QTRY_COMPARE(Value(Scrape(m_server->MetricsPort()), "appserver_calls_total", {{"method", "Login"}}), 4.0);
    const QList<TSample> samples = Scrape(m_server->MetricsPort());
    QCOMPARE(Value(samples, "appserver_calls_total", {{"method", "Login"}, {"outcome", "denied"}}), 3.0);
    QCOMPARE(Value(samples, "appserver_calls_total", {{"method", "Login"}, {"outcome", "ok"}}), 1.0);
    QCOMPARE(Value(samples, "appserver_calls_total", {{"method", "Login"}, {"outcome", "invalid"}}), 0.0);
    const QMap<QByteArray, double> reasons{{"wrong_password", 1}, {"unknown_user", 1}, {"disabled_user", 1}, {"too_many_attempts", 0},
                                           {"other", 0}};
    QCOMPARE(LabelValues(samples, "appserver_login_failures_total", "reason"), QSet<QByteArray>(reasons.keyBegin(), reasons.keyEnd()));
    for (auto it = reasons.begin(); it != reasons.end(); ++it)
        QCOMPARE(Value(samples, "appserver_login_failures_total", {{"reason", it.key()}}), it.value());
}

// The process series a scraper expects of any process, from the server's own /proc, and
// the build's version.
void TestMonitoring::processMetrics()
{
    QString version;
    QCOMPARE(RunAppServer({QStringLiteral("--version")}, &version), 0);
    const qint64 launched = QDateTime::currentSecsSinceEpoch();
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("process.log")), Environment());
    QVERIFY(m_server->Port());
    const QList<TSample> before = Scrape(m_server->MetricsPort());
    const double started = Value(before, "process_start_time_seconds");
    QVERIFY2(started >= double(launched - 2) && started <= double(QDateTime::currentSecsSinceEpoch() + 1),
             qPrintable(QStringLiteral("%1, launched at %2").arg(started, 0, 'f').arg(launched)));
    QCOMPARE(LabelValues(before, "appserver_build_info", "version"), QSet<QByteArray>{version.trimmed().section(QLatin1Char(' '), 1).toUtf8()});
    QCOMPARE(Value(before, "appserver_build_info"), 1.0);

    // Twenty connections more hold twenty descriptors more.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
        QVERIFY(clients.back()->waitForConnected(10000));
        clients.back()->write(Line(QStringLiteral("Handshake"), {}));
        QVERIFY(NextReply(*clients.back(), 10000).contains(QLatin1String("result")));
    }
    const QList<TSample> after = Scrape(m_server->MetricsPort());
    QVERIFY2(Value(after, "process_open_fds") >= Value(before, "process_open_fds") + 20,
             qPrintable(QStringLiteral("%1 then %2").arg(Value(before, "process_open_fds")).arg(Value(after, "process_open_fds"))));
    QVERIFY(Value(after, "process_open_fds") <= Value(after, "process_max_fds"));
    QVERIFY(Value(after, "process_cpu_seconds_total") >= Value(before, "process_cpu_seconds_total"));
    QVERIFY(Value(after, "process_cpu_seconds_total") >= 0);
    // What the kernel says of the process, within wide margins.
    const double resident = Value(after, "process_resident_memory_bytes"), kernel = double(ResidentKiB(m_server->Pid())) * 1024;
    QVERIFY2(resident > kernel / 2 && resident < kernel * 2, qPrintable(QStringLiteral("%1 against %2").arg(resident).arg(kernel)));
    QVERIFY(Value(after, "process_virtual_memory_bytes") >= resident);
}

void TestMonitoring::journalPriorities_data()
{
    QTest::addColumn<bool>("journal");
    QTest::newRow("standard error is the journal's stream") << true;
    QTest::newRow("JOURNAL_STREAM names another file") << false;
}

void TestMonitoring::journalPriorities()
{
    QFETCH(bool, journal);
    const QString log = m_dir.filePath(QStringLiteral("journal-%1.log").arg(journal));
    QFile file(log);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    struct stat st;
    QVERIFY(::fstat(file.handle(), &st) == 0);
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"),
                       QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino) + (journal ? 0 : 1)));
    // Qt's plugin loader tells of each plugin in a message of many lines.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.core.plugin.loader.debug=true"));
    // The file stays, with its inode, while the server writes to it.
    m_server = Monitored(m_db->Url(), log, environment);
    QVERIFY(m_server->Port());
    QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("Handshake"), {})).contains(QLatin1String("result")));
    // The generation's SQL names TURNO: the call fails inside.
    Exec(m_db->Sql(), QStringLiteral("ALTER TABLE TURNO RENAME TO TURNO_ANTIGO"));
    const QJsonObject failed = RawCall(m_server->Port(), Line(QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
         QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")}));
    QCOMPARE(failed[QLatin1String("error")][QLatin1String("code")].toInt(), -32603);
    QCOMPARE(m_server->Stop(), 0);

    QFile written(log);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = written.readAll().split('\n');
    auto line = [&](const char *contains) {
        for (const QByteArray &l : lines)
            if (l.contains(contains))
                return l;
        return QByteArray();
    };
    const QByteArray handshake = line(".Handshake "), generation = line(".GeraRequiProd "), stopping = line("stopping:");
    QVERIFY2(handshake.endsWith(" ms ok"), handshake.constData());
    QVERIFY2(generation.contains(" ms error -32603 ("), generation.constData());
    QVERIFY(!stopping.isEmpty());
    // Qt's own messages are log lines as well, each on one line.
    const QByteArray plugin = line("qt.core.plugin.loader: ");
    QVERIFY2(plugin.contains(", metadata=\\n{\\n "), plugin.constData());
    QVERIFY2(!plugin.endsWith("\\n"), plugin.constData());
    static const QRegularExpression logLine(QStringLiteral("^(<[0-7]>)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\S"));
    for (const QByteArray &l : lines)
        QVERIFY2(l.isEmpty() || (logLine.match(QString::fromUtf8(l)).hasMatch() && l.startsWith('<') == journal), l.constData());
    QVERIFY(lines.last().isEmpty());
    if (journal) {
        QVERIFY2(plugin.startsWith("<7>2"), plugin.constData());
        QVERIFY2(handshake.startsWith("<6>2"), handshake.constData());
        QVERIFY2(generation.startsWith("<3>2"), generation.constData());
        QVERIFY2(stopping.startsWith("<5>2"), stopping.constData());
    } else {
        for (const QByteArray &l : {handshake, generation, stopping})
            QVERIFY2(l.startsWith("2"), l.constData());
    }
}

void TestMonitoring::readinessAndStopAreNotified()
{
    const QString path = m_dir.filePath(QStringLiteral("notify"));
    QFile::remove(path);
    TNotifySocket notify(path);
    QVERIFY(notify.IsBound());
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), path);
    m_server = Monitored(m_db->Url(), m_dir.filePath(QStringLiteral("notify.log")), environment);
    QVERIFY(m_server->Port());
    QCOMPARE(notify.Next(10000), QByteArray("READY=1"));
    // Ready means both ports take connections.
    QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("Health"), {})).contains(QLatin1String("result")));
    QCOMPARE(HttpGet(m_server->MetricsPort(), "/metrics").status, 200);
    QCOMPARE(m_server->Stop(), 0);
    QCOMPARE(notify.Next(10000), QByteArray("STOPPING=1"));
}

// A journal that stops taking lines: standard error is a pipe nobody reads. The calls
// are all answered, the lines that found no room are counted and, once the pipe is read
// again, a line says how many; a stop while nobody reads still ends the process.
void TestMonitoring::logThatIsNotReadStallsNothing()
{
    int pipe[2];
    QCOMPARE(::pipe2(pipe, O_CLOEXEC), 0);
    const auto closePipe = qScopeGuard([&] {
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    QVERIFY(::fcntl(pipe[1], F_SETPIPE_SZ, 4096) > 0);
    struct stat st;
    QVERIFY(::fstat(pipe[1], &st) == 0);
    QProcessEnvironment environment = Environment();
    environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)));
    m_server = Monitored(m_db->Url(), QString(), environment, QStringList(), pipe[1]);
    QVERIFY(m_server->Port());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->Port());
    QVERIFY(socket.waitForConnected(10000));
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A batch of unknown methods logs a line of a thousand characters: a few thousand
    // fill the pipe and the server's queue of lines.
    QJsonArray batch;
    for (int i = 0; i < 12; ++i)
        batch.append(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), i},
                                 {QStringLiteral("method"), QString(80, QLatin1Char('X'))}});
    const QByteArray longLine = QJsonDocument(batch).toJson(QJsonDocument::Compact) + '\n';
    constexpr int Batches = 1500;
    // `calls` lines sent and their replies read, twenty at a time; the calls answered.
    auto callsAnswered = [&](const QByteArray &line, int calls) {
        int answered = 0;
        while (answered < calls) {
            const int chunk = std::min(20, calls - answered);
            socket.write(line.repeated(chunk));
            for (int i = 0; i < chunk; ++i, ++answered) {
                while (!socket.canReadLine())
                    if (!socket.waitForReadyRead(10000))
                        return answered;
                socket.readLine();
            }
        }
        return answered;
    };
    auto dropped = [&] { return Sample(HttpGet(m_server->MetricsPort(), "/metrics").body, "appserver_log_lines_dropped_total"); };
    QCOMPARE(callsAnswered(longLine, Batches), Batches);
    QVERIFY(dropped() > 0);

    // Read again: the first line with room again comes after the count of those lost.
    QByteArray written;
    QElapsedTimer timer;
    timer.start();
    const QByteArray handshake = Line(QStringLiteral("Handshake"), {});
    while (!written.contains(".Handshake ") && timer.elapsed() < 30000) {
        QCOMPARE(callsAnswered(handshake, 1), 1);
        pollfd p = {pipe[0], POLLIN, 0};
        while (::poll(&p, 1, 100) == 1) {
            char buffer[65536];
            const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            written.append(buffer, n);
        }
    }
    const QList<QByteArray> lines = written.split('\n');
    const qsizetype first = std::find_if(lines.cbegin(), lines.cend(), [](const QByteArray &l) { return l.contains(".Handshake "); })
        - lines.cbegin();
    QVERIFY2(first > 0 && first < lines.size(), "no Handshake line once the pipe was read");
    static const QRegularExpression notice(QStringLiteral("^<4>\\S+ (\\d+) log line\\(s\\) dropped: standard error did not take them$"));
    const QRegularExpressionMatch told = notice.match(QString::fromUtf8(lines[first - 1]));
    QVERIFY2(told.hasMatch(), lines[first - 1].left(200).constData());
    QCOMPARE(told.captured(1).toDouble(), dropped());
    QVERIFY2(lines[first].startsWith("<6>2"), lines[first].constData());

    // Not read again, and stopped: the calls in flight end and so does the process.
    QCOMPARE(callsAnswered(longLine, Batches), Batches);
    QCOMPARE(m_server->Stop(), 0);
}

QTEST_GUILESS_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
