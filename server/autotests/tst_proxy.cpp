#include "tests/Balancer.h"
#include "tests/ServerFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

using namespace ServerFixture;

// Clients behind a balancer: the PROXY protocol v2 header from the balancers the server
// is told of, and nowhere else; then the same through a real HAProxy on loopback.
namespace {

// The balancer of the header tests, and the clients' addresses they name.
const QString Balancer = QStringLiteral("127.0.0.9");

QByteArray Header(quint8 versionCommand, quint8 family, const QByteArray &block)
{
    QByteArray header("\r\n\r\n\0\r\nQUIT\n", 12);
    header += char(versionCommand);
    header += char(family);
    header += char(block.size() >> 8);
    header += char(block.size() & 0xFF);
    return header + block;
}

QByteArray Port(quint16 port)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(port, bytes.data());
    return bytes;
}

// A client's TCP connection over IPv4 from `client`:`port` to 127.0.0.1:8211.
QByteArray Ipv4(const char *client, quint16 port)
{
    QByteArray block(8, '\0');
    qToBigEndian(QHostAddress(QLatin1String(client)).toIPv4Address(), block.data());
    qToBigEndian(QHostAddress(QHostAddress::LocalHost).toIPv4Address(), block.data() + 4);
    return block + Port(port) + Port(8211);
}

QByteArray Ipv6(const char *client, quint16 port)
{
    const Q_IPV6ADDR from = QHostAddress(QLatin1String(client)).toIPv6Address();
    const Q_IPV6ADDR to = QHostAddress(QHostAddress::LocalHostIPv6).toIPv6Address();
    return QByteArray(reinterpret_cast<const char *>(from.c), 16) + QByteArray(reinterpret_cast<const char *>(to.c), 16) + Port(port)
        + Port(8211);
}

std::unique_ptr<QTcpSocket> Connected(quint16 port, const QString &from, quint16 to = 0)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->bind(QHostAddress(from), 0);
    socket->connectToHost(QStringLiteral("127.0.0.1"), to ? to : port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    return socket;
}

// The lines `socket` receives until one holds `wanted` or the server closes; that line,
// or empty.
QByteArray ReplyWith(QTcpSocket &socket, const QByteArray &wanted, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine();
            if (line.contains(wanted))
                return line;
        }
        if (socket.state() != QAbstractSocket::ConnectedState)
            return QByteArray();
        socket.waitForReadyRead(100);
    }
    return QByteArray();
}

bool ClosedUnanswered(QTcpSocket &socket, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray received;
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(100);
        received += socket.readAll();
    }
    return socket.state() != QAbstractSocket::ConnectedState && received.isEmpty();
}

const QByteArray HandshakeLine = Line(QStringLiteral("Handshake"), {});

QByteArray LogText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the log line of a call of `method` by `peer` holds.
QByteArray LogLine(const QString &peer, const char *method)
{
    return (QLatin1Char(' ') + peer + QStringLiteral(" QRV31500.rdmGerReqProd.") + QLatin1String(method) + QLatin1Char(' ')).toUtf8();
}

int Code(const QJsonObject &reply)
{
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt();
}

} // namespace

class TestProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void headerFromABalancer_data();
    void headerFromABalancer();
    void headerFromAnotherAddressIsBadInput();
    void limitsCountTheClient();
    void clientsThroughHaproxy();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    QString m_log;
};

void TestProxy::initTestCase()
{
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("sqlite"));
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QSqlDatabase sql = m_db->Sql();
    QCOMPARE(LoadFixture(sql), QString());
    m_log = m_dir.filePath(QStringLiteral("appserver.log"));
    m_server = std::make_unique<TServer>(m_db->Url(),
                                         QStringList{QStringLiteral("--proxy-from"), Balancer + QStringLiteral(", 10.1.0.0/16"),
                                                     QStringLiteral("--open-timeout"), QStringLiteral("1"),
                                                     QStringLiteral("--max-per-address"), QStringLiteral("2")},
                                         m_log);
    QVERIFY(m_server->IsRunning());
}

void TestProxy::cleanupTestCase()
{
    m_server.reset();
    m_db.reset();
}

void TestProxy::headerFromABalancer_data()
{
    const auto Invalid = [](const char *why) { return QStringLiteral("a balancer's connection without a valid PROXY header: ") + QLatin1String(why); };
    QTest::addColumn<QByteArray>("sent");
    // What the log calls the connection; a Handshake line follows what was sent when
    // the connection is to be served, and it is not when `closed` says why it is not.
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("closed");

    QTest::newRow("IPv4 client") << Header(0x21, 0x11, Ipv4("203.0.113.7", 4201)) << QStringLiteral("203.0.113.7:4201") << QString();
    QTest::newRow("IPv6 client") << Header(0x21, 0x21, Ipv6("2001:db8::7", 4202)) << QStringLiteral("2001:db8::7:4202") << QString();
    QTest::newRow("IPv4 client as IPv6") << Header(0x21, 0x21, Ipv6("::ffff:203.0.113.8", 4203)) << QStringLiteral("203.0.113.8:4203")
                                         << QString();
    QTest::newRow("extensions after the addresses") << Header(0x21, 0x11, Ipv4("203.0.113.9", 4204) + QByteArray("\x04\x00\x02ok", 5))
                                                    << QStringLiteral("203.0.113.9:4204") << QString();
    // The balancer's own connections, its health checks: its address stays.
    QTest::newRow("LOCAL") << Header(0x20, 0x00, {}) << QString() << QString();
    QTest::newRow("LOCAL with addresses") << Header(0x20, 0x11, Ipv4("203.0.113.10", 4205)) << QString() << QString();
    QTest::newRow("no header") << QByteArray() << QString() << Invalid("no PROXY protocol v2 header");
    QTest::newRow("version 1's text") << QByteArray("PROXY TCP4 203.0.113.7 127.0.0.1 4206 8211\r\n") << QString()
                                     << Invalid("no PROXY protocol v2 header");
    QTest::newRow("version 3") << Header(0x31, 0x11, Ipv4("203.0.113.7", 4207)) << QString() << Invalid("PROXY protocol version 3, not 2");
    QTest::newRow("unknown command") << Header(0x22, 0x11, Ipv4("203.0.113.7", 4208)) << QString() << Invalid("unknown PROXY command 2");
    QTest::newRow("UDP") << Header(0x21, 0x12, Ipv4("203.0.113.7", 4209)) << QString()
                         << Invalid("PROXY address family 0x12, not TCP over IPv4 or IPv6");
    QTest::newRow("Unix socket") << Header(0x21, 0x31, QByteArray(216, 'x')) << QString()
                                 << Invalid("PROXY address family 0x31, not TCP over IPv4 or IPv6");
    QTest::newRow("IPv6 block too short") << Header(0x21, 0x21, Ipv4("203.0.113.7", 4210)) << QString()
                                          << Invalid("PROXY address block of 12 bytes, too short");
    // Cut short: the rest never comes, and the first-request time-out (1 s here) ends it.
    QTest::newRow("header cut short") << Header(0x21, 0x11, Ipv4("203.0.113.7", 4211)).left(20) << QString()
                                      << QStringLiteral("no request in time");
}

void TestProxy::headerFromABalancer()
{
    QFETCH(QByteArray, sent);
    QFETCH(QString, peer);
    QFETCH(QString, closed);
    const std::unique_ptr<QTcpSocket> socket = Connected(m_server->Port(), Balancer);
    QVERIFY(socket);
    const QString own = QStringLiteral("%1:%2").arg(Balancer).arg(socket->localPort());
    if (peer.isEmpty())
        peer = own;
    if (closed.isEmpty()) {
        socket->write(sent + HandshakeLine);
        QVERIFY(!ReplyWith(*socket, "\"ok\":true").isEmpty());
        // The next call on the connection goes under the same name.
        socket->write(Line(QStringLiteral("LoginExigido"), {}));
        QVERIFY(!ReplyWith(*socket, "\"ok\":true").isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(LogText(m_log).contains(LogLine(peer, "LoginExigido")), 5000);
        QVERIFY(LogText(m_log).contains(LogLine(peer, "Handshake")));
        return;
    }
    socket->write(sent.isEmpty() ? HandshakeLine : sent);
    QVERIFY(ClosedUnanswered(*socket));
    const QByteArray expected = (own + QStringLiteral(" closed: ") + closed).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(LogText(m_log).contains(expected), 5000);
}

void TestProxy::headerFromAnotherAddressIsBadInput()
{
    // A header from an address not listed names nobody: it is bytes of bad lines, and the
    // call after them goes under the connection's own address.
    const std::unique_ptr<QTcpSocket> socket = Connected(m_server->Port(), QStringLiteral("127.0.0.1"));
    QVERIFY(socket);
    socket->write(Header(0x21, 0x11, Ipv4("203.0.113.99", 4299)) + "\n" + HandshakeLine);
    QVERIFY(!ReplyWith(*socket, "\"ok\":true").isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(LogText(m_log).contains(LogLine(QStringLiteral("127.0.0.1:%1").arg(socket->localPort()), "Handshake")), 5000);
    QVERIFY(!LogText(m_log).contains("203.0.113.99"));
}

void TestProxy::limitsCountTheClient()
{
    // Two connections per client address here: a client behind the balancer holds two,
    // another client two more, over the balancer's own address's share.
    std::vector<std::unique_ptr<QTcpSocket>> served;
    auto open = [&](const char *client, quint16 port) {
        served.push_back(Connected(m_server->Port(), Balancer));
        QTcpSocket &socket = *served.back();
        socket.write(Header(0x21, 0x11, Ipv4(client, port)) + HandshakeLine);
        return &socket;
    };
    QVERIFY(!ReplyWith(*open("203.0.113.50", 4301), "\"ok\":true").isEmpty());
    QVERIFY(!ReplyWith(*open("203.0.113.50", 4302), "\"ok\":true").isEmpty());
    QVERIFY(ClosedUnanswered(*open("203.0.113.50", 4303)));
    QVERIFY(!ReplyWith(*open("203.0.113.51", 4304), "\"ok\":true").isEmpty());
    QVERIFY(!ReplyWith(*open("203.0.113.51", 4305), "\"ok\":true").isEmpty());
    // A balancer of the listed subnet, and its health checks, count for no client.
    for (const char *balancer : {"127.0.0.9", "127.0.0.9", "127.0.0.9"}) {
        served.push_back(Connected(m_server->Port(), QLatin1String(balancer)));
        served.back()->write(Header(0x20, 0x00, {}) + HandshakeLine);
        QVERIFY(!ReplyWith(*served.back(), "\"ok\":true").isEmpty());
    }
    // The client's slots are its own again once its connections end.
    served.front()->abort();
    // (Asked again until the server has seen the end: each try is a connection.)
    bool reopened = false;
    for (int i = 0; i < 50 && !reopened; ++i) {
        reopened = !ReplyWith(*open("203.0.113.50", quint16(4306 + i)), "\"ok\":true").isEmpty();
        if (!reopened)
            QTest::qWait(100);
    }
    QVERIFY(reopened);
}

void TestProxy::clientsThroughHaproxy()
{
    if (TBalancer::Executable().isEmpty())
        QSKIP("no haproxy (./test installs it)");
    // docs/operations.md's set-up on loopback: the balancer's connections come from
    // 127.0.0.1, the clients from 127.0.0.2 and 127.0.0.3.
    const QString password = QStringLiteral("segredo-de-teste");
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("ana"), QStringLiteral("Ana"), password), 0);
    const QString log = m_dir.filePath(QStringLiteral("behind.log"));
    TServer server(m_db->Url(),
                   {QStringLiteral("--proxy-from"), QStringLiteral("127.0.0.1"), QStringLiteral("--max-per-address"), QStringLiteral("2")},
                   log);
    QVERIFY(server.IsRunning());
    const quint16 front = TBalancer::FreePort();
    const QByteArray health = "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"QRV31500.rdmGerReqProd.Health\"}\n";
    const TBalancer balancer("global\n    maxconn 100\n"
                             "defaults\n    mode tcp\n    timeout connect 2s\n    timeout client 30s\n    timeout server 30s\n"
                             "frontend planners\n    bind 127.0.0.1:" + QByteArray::number(front) + "\n    default_backend appservers\n"
                             "backend appservers\n    option tcp-check\n    tcp-check connect default\n"
                             "    tcp-check send-binary " + health.toHex() + "\n"
                             "    tcp-check expect string \"rows\\\":[[\\\"ok\\\",\"\n"
                             "    server app 127.0.0.1:" + QByteArray::number(server.Port())
                             + " send-proxy-v2 check inter 500ms fall 1 rise 1\n");
    QVERIFY(balancer.IsRunning());
    auto call = [&](const char *from, const QString &method, const QJsonArray &params) {
        const std::unique_ptr<QTcpSocket> socket = Connected(0, QLatin1String(from), front);
        if (!socket)
            return QJsonObject();
        socket->write(Line(method, params));
        return NextReply(*socket, 20000);
    };
    QTRY_VERIFY_WITH_TIMEOUT(call("127.0.0.2", QStringLiteral("Handshake"), {}).contains(QLatin1String("result")), 20000);
    // The balancer's health checks pass: they are its own connections, under its address.
    QTRY_VERIFY_WITH_TIMEOUT(LogText(log).contains(" 127.0.0.1:") && LogText(log).contains(".Health 0 ms ok"), 5000);
    QVERIFY(!LogText(log).contains("PROXY"));

    // Each client's run records the client.
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        const QJsonObject reply = call(from, QStringLiteral("GeraRequiProd"),
                                       {QStringLiteral("0002"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                                        QStringLiteral("2027-03-01T00:00:00"), QStringLiteral("2027-03-31T00:00:00")});
        QCOMPARE(Code(reply), -32000);
    }
    QSqlQuery runs(m_db->Sql());
    QVERIFY(runs.exec(QStringLiteral("SELECT CLIENTE FROM GERACAO ORDER BY IDGERACAO")));
    QStringList clients;
    while (runs.next())
        clients << runs.value(0).toString().section(QLatin1Char(':'), 0, 0);
    QCOMPARE(clients, (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));

    // Failed logins lock out the address that made them, not every client of the balancer.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(Code(call("127.0.0.2", QStringLiteral("Login"), {QStringLiteral("x%1").arg(i), QStringLiteral("errada")})), -32012);
    QCOMPARE(Code(call("127.0.0.2", QStringLiteral("Login"), {QStringLiteral("ana"), password})), -32013);
    const QJsonObject in = call("127.0.0.3", QStringLiteral("Login"), {QStringLiteral("ana"), password});
    QVERIFY2(in.contains(QLatin1String("result")), QJsonDocument(in).toJson().constData());

    // The per-address share is the client's: a third connection of one client is closed,
    // another client is served.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(Connected(0, QStringLiteral("127.0.0.2"), front));
        QVERIFY(held.back());
        held.back()->write(HandshakeLine);
        QVERIFY(!ReplyWith(*held.back(), "\"ok\":true").isEmpty());
    }
    const std::unique_ptr<QTcpSocket> third = Connected(0, QStringLiteral("127.0.0.2"), front);
    QVERIFY(third);
    third->write(HandshakeLine);
    QVERIFY(ClosedUnanswered(*third));
    QVERIFY(call("127.0.0.3", QStringLiteral("Handshake"), {}).contains(QLatin1String("result")));
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
