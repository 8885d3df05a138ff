#include "tests/ServerFixture.h"
#include "tests/TestCa.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <tuple>

using namespace ServerFixture;

// The server's TLS: certificates of a test CA made here with the openssl command, real
// clients over 127.0.0.1.
namespace {

const QByteArray GetPesqProgServLine = Line(QStringLiteral("GetPesqProgServ"),
                                            {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                             QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")});

// A client that trusts only `ca`, encrypted to 127.0.0.1:`port`; null when the handshake
// failed, with the errors it met in `errors`.
std::unique_ptr<QSslSocket> TlsConnected(quint16 port, const QString &ca, QList<QSslError> *errors = nullptr)
{
    auto socket = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(ca));
    socket->setSslConfiguration(configuration);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (socket->waitForEncrypted(10000))
        return socket;
    if (errors)
        *errors = socket->sslHandshakeErrors();
    return nullptr;
}

// Whether a plain connection to `port` is closed by the server within `ms`, and what it
// was sent before that.
bool ClosedWithin(QTcpSocket &socket, int ms, QByteArray *received)
{
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms) {
        socket.waitForReadyRead(100);
        *received += socket.readAll();
    }
    *received += socket.readAll();
    return socket.state() != QAbstractSocket::ConnectedState;
}

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void callsOverTls();
    void anotherCaIsNotTrusted();
    void plainClientIsClosedUnanswered();
    void handshakePerCall();
    void handshakeHasTheOpenTimeout();
    void handshakesTakeTurns();
    void balancerHeaderBeforeTls();
    void clientThatNeverReadsKeepsMemoryFlat();
    void beyondLoopbackWithTlsAndLogin();
    void hangupReadsThePairAgain();
    void badFilesStopTheStart_data();
    void badFilesStopTheStart();
    void outdatedCertificate_data();
    void outdatedCertificate();
    void documentedExample();

private:
    QStringList TlsArgs() const;
    QString File(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
};

void TestTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCOMPARE(m_fixture.Build({QStringLiteral("sqlite")}), QString());
    const TTestCa ca(m_dir.path());
    for (const QString &failed : {ca.MakeAuthority(QStringLiteral("ca"), QStringLiteral("/CN=Test CA")),
                                  ca.MakeAuthority(QStringLiteral("other"), QStringLiteral("/CN=Other CA")),
                                  ca.MakeServer(QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                                                QStringLiteral("IP:127.0.0.1,IP:::1,DNS:localhost"), QStringLiteral("ca"))})
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    for (const QStringList &args : {
             // The renewal: a new certificate for the same key.
             QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), QStringLiteral("server.key"),
                         QStringLiteral("-out"), QStringLiteral("renewed.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=renewed")},
             QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("renewed.csr"),
                         QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                         QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                         QStringLiteral("-out"), QStringLiteral("renewed.pem")},
             QStringList{QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("server.key"), QStringLiteral("-aes256"),
                         QStringLiteral("-passout"), QStringLiteral("pass:segredo"), QStringLiteral("-out"), QStringLiteral("encrypted.key")},
         }) {
        const QString failed = ca.Openssl(args);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    // The server's key certified again, for the dates given: expired, not yet valid.
    QFile config(File("ca.cnf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\ncertificate = ca.pem\n"
                 "private_key = ca.key\ndefault_md = sha256\npolicy = any\nserial = serial\nunique_subject = no\n"
                 "[any]\ncommonName = supplied\n");
    config.close();
    QFile index(File("index.txt")), serial(File("serial"));
    QVERIFY(index.open(QIODevice::WriteOnly) && serial.open(QIODevice::WriteOnly) && serial.write("01\n") == 3);
    index.close();
    serial.close();
    for (const auto &[name, from, to] : {std::tuple("expired.pem", "20200101000000Z", "20200102000000Z"),
                                         std::tuple("future.pem", "20990101000000Z", "20991231000000Z")}) {
        const QStringList args{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                               QStringLiteral("-in"), QStringLiteral("server.csr"), QStringLiteral("-notext"), QStringLiteral("-extfile"),
                               QStringLiteral("server.ext"), QStringLiteral("-startdate"), QLatin1String(from),
                               QStringLiteral("-enddate"), QLatin1String(to), QStringLiteral("-out"), QLatin1String(name)};
        const QString failed = ca.Openssl(args);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    // The chains as a site would install them: the server's own certificate, then its CA's.
    for (const auto &[name, own] : {std::pair("chain.pem", "server.pem"), std::pair("expired-chain.pem", "expired.pem"),
                                    std::pair("future-chain.pem", "future.pem")}) {
        QFile chain(File(name));
        QFile server(File(own)), ca(File("ca.pem"));
        QVERIFY(chain.open(QIODevice::WriteOnly) && server.open(QIODevice::ReadOnly) && ca.open(QIODevice::ReadOnly));
        chain.write(server.readAll() + ca.readAll());
    }
}

void TestTls::init()
{
    m_db = m_fixture.Copy(QStringLiteral("sqlite"));
    QVERIFY(m_db);
}

void TestTls::cleanup()
{
    m_db.reset();
}

QStringList TestTls::TlsArgs() const
{
    return {QStringLiteral("--tls-certificate"), File("chain.pem"), QStringLiteral("--tls-key"), File("server.key")};
}

// A kept connection over TLS gets what a plain one gets, call after call.
void TestTls::callsOverTls()
{
    TServer plain(m_db->Url());
    TServer tls(m_db->Url(), TlsArgs());
    QVERIFY(plain.IsRunning() && tls.IsRunning());
    QTcpSocket plainClient;
    plainClient.connectToHost(QStringLiteral("127.0.0.1"), plain.Port());
    QVERIFY(plainClient.waitForConnected(5000));
    const QByteArray expected = Exchange(plainClient, GetPesqProgServLine);
    QVERIFY2(expected.contains("0001-0000000001"), expected.constData());

    QList<QSslError> errors;
    const std::unique_ptr<QSslSocket> client = TlsConnected(tls.Port(), File("ca.pem"), &errors);
    QVERIFY2(client, errors.isEmpty() ? "no handshake" : qPrintable(errors.first().errorString()));
    QVERIFY(client->sessionProtocol() >= QSsl::TlsV1_2);
    QVERIFY(Exchange(*client, Line(QStringLiteral("Handshake"), {})).contains("\"rows\":[[\"GetPesqProgServ\"],[\"GeraRequiProd\"],"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Exchange(*client, GetPesqProgServLine), expected);
    // A generation's reply comes from a worker to the connection's own thread, and is
    // written over TLS there.
    const QByteArray generated = Exchange(*client, Line(QStringLiteral("GeraRequiProd"),
                                                        {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                         QString(), QStringLiteral("2026-03-01T00:00:00"),
                                                         QStringLiteral("2026-03-31T00:00:00")}));
    QVERIFY2(generated.contains("\"ok\":true") && generated.contains("0001000001"), generated.constData());
    QVERIFY(Exchange(*client, GetPesqProgServLine).contains("\"ok\":true"));
    // A stop with the TLS connection still open closes it and ends.
    QCOMPARE(tls.Stop(), 0);
    QVERIFY(client->state() == QAbstractSocket::UnconnectedState || client->waitForDisconnected(5000));
}

// The server's certificate does not pass with a client that trusts another CA, and the
// server goes on serving those that trust its own.
void TestTls::anotherCaIsNotTrusted()
{
    TServer server(m_db->Url(), TlsArgs());
    QVERIFY(server.IsRunning());
    QList<QSslError> errors;
    QVERIFY(!TlsConnected(server.Port(), File("other.pem"), &errors));
    QVERIFY(!errors.isEmpty());
    for (const QSslError &error : std::as_const(errors))
        QVERIFY2(error.error() != QSslError::HostNameMismatch, qPrintable(error.errorString()));
    const std::unique_ptr<QSslSocket> trusting = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(trusting);
    QVERIFY(Exchange(*trusting, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
}

// A client that speaks plain JSON to the TLS port is closed at once, unanswered: not
// left open for the open time-out.
void TestTls::plainClientIsClosedUnanswered()
{
    TServer server(m_db->Url(), TlsArgs() + QStringList{QStringLiteral("--open-timeout"), QStringLiteral("60")});
    QVERIFY(server.IsRunning());
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(Line(QStringLiteral("Handshake"), {}));
    QByteArray received;
    QVERIFY(ClosedWithin(socket, 10000, &received));
    QVERIFY2(!received.contains("jsonrpc"), received.constData());
    // The server is not the worse for it.
    const std::unique_ptr<QSslSocket> client = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(client);
    QVERIFY(Exchange(*client, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
}

// A client that opens a connection for each call, as the screens' client does.
void TestTls::handshakePerCall()
{
    TServer server(m_db->Url(), TlsArgs());
    QVERIFY(server.IsRunning());
    for (int i = 0; i < 20; ++i) {
        const std::unique_ptr<QSslSocket> client = TlsConnected(server.Port(), File("ca.pem"));
        QVERIFY2(client, qPrintable(QString::number(i)));
        QVERIFY(Exchange(*client, GetPesqProgServLine).contains("0001-0000000001"));
    }
}

// A connection that never begins its handshake holds its slot no longer than one that
// never sends a request.
void TestTls::handshakeHasTheOpenTimeout()
{
    TServer server(m_db->Url(), TlsArgs() + QStringList{QStringLiteral("--open-timeout"), QStringLiteral("1")});
    QVERIFY(server.IsRunning());
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(silent.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    QByteArray received;
    QVERIFY(ClosedWithin(silent, 15000, &received));
    QVERIFY2(timer.elapsed() >= 500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(received.isEmpty());
}

// One handshake at a time here: a connection that never begins its handshake holds the
// turn, the next one waits (its first-request time-out running) and begins once the turn
// is free, while a connection already encrypted is served all the while.
void TestTls::handshakesTakeTurns()
{
    TServer server(m_db->Url(), TlsArgs() + QStringList{QStringLiteral("--max-handshakes"), QStringLiteral("1"),
                                                        QStringLiteral("--io-threads"), QStringLiteral("1")});
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QSslSocket> kept = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(kept);
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(silent.waitForConnected(5000));
    QSslSocket waiting;
    QSslConfiguration configuration = waiting.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(File("ca.pem")));
    waiting.setSslConfiguration(configuration);
    waiting.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(!waiting.waitForEncrypted(1000));
    QCOMPARE(waiting.state(), QAbstractSocket::ConnectedState);
    QVERIFY(Exchange(*kept, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
    silent.abort();
    QVERIFY(waiting.waitForEncrypted(10000));
    QVERIFY(Exchange(waiting, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
}

// A balancer's header comes in the clear before the TLS it carries, as HAProxy sends it.
void TestTls::balancerHeaderBeforeTls()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("appserver.log"));
    TServer server(m_db->Url(), TlsArgs() + QStringList{QStringLiteral("--proxy-from"), QStringLiteral("127.0.0.9")}, log);
    QVERIFY(server.IsRunning());
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(File("ca.pem")));
    socket.setSslConfiguration(configuration);
    socket.bind(QHostAddress(QStringLiteral("127.0.0.9")), 0);
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(socket.waitForConnected(5000));
    // From 203.0.113.7:4242 to 127.0.0.1:8211, over TCP and IPv4.
    socket.write(QByteArray("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c\xcb\x00\x71\x07\x7f\x00\x00\x01\x10\x92\x20\x13", 28));
    QVERIFY(socket.waitForBytesWritten(5000));
    socket.startClientEncryption();
    QVERIFY(socket.waitForEncrypted(10000));
    QVERIFY(Exchange(socket, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(" 203.0.113.7:4242 QRV31500.rdmGerReqProd.Handshake ");
        }(),
        5000);
}

// Over TLS too, a client that keeps asking and never reads stops being read: what waits
// encrypted for it counts with what waits to be encrypted.
void TestTls::clientThatNeverReadsKeepsMemoryFlat()
{
    const std::unique_ptr<TServer> measured = MeasuredServer(m_db->Url(), TlsArgs());
    QVERIFY(measured->IsRunning());
    const std::unique_ptr<QSslSocket> greedy = TlsConnected(measured->Port(), File("ca.pem"));
    QVERIFY(greedy);
    // What this client takes from the kernel stays small: the rest waits at the server.
    greedy->setReadBufferSize(64 << 10);
    QString list;
    for (int i = 0; i < 20000; ++i)
        list += QStringLiteral("%1'9999-%2'").arg(i ? QStringLiteral(",") : QString()).arg(i, 10, 10, QLatin1Char('0'));
    const QByteArray line = Line(QStringLiteral("GetPesqProgServ"),
                                 {QStringLiteral("0001"), QStringLiteral("T"), list, QStringLiteral("01/01/2000"),
                                  QStringLiteral("31/12/2099")});
    const qint64 before = ResidentKiB(measured->Pid());
    QVERIFY(before > 0);
    QElapsedTimer timer;
    timer.start();
    qint64 sent = 0;
    while (timer.elapsed() < 4000) {
        if (greedy->bytesToWrite() + greedy->encryptedBytesToWrite() < 8 * line.size()) {
            greedy->write(line);
            sent += line.size();
        }
        greedy->waitForBytesWritten(20);
    }
    const qint64 grown = ResidentKiB(measured->Pid()) - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("grew %1 KiB with %2 MB sent").arg(grown).arg(sent >> 20)));
    const std::unique_ptr<QSslSocket> other = TlsConnected(measured->Port(), File("ca.pem"));
    QVERIFY(other);
    QVERIFY(Exchange(*other, Line(QStringLiteral("Handshake"), {})).contains("\"ok\":true"));
}

// Beyond loopback the server starts with TLS and required login, without a warning. It
// listens on every address; the test reaches it on 127.0.0.1 only.
void TestTls::beyondLoopbackWithTlsAndLogin()
{
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"), QStringList{QStringLiteral("--db"), m_db->Url(), QStringLiteral("--listen"),
                                                                   QStringLiteral("0.0.0.0:0"), QStringLiteral("--require-login"),
                                                                   QStringLiteral("on")} + TlsArgs());
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 30000 && appserver.state() != QProcess::NotRunning) {
        appserver.waitForReadyRead(200);
        out += appserver.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("listening on 0.0.0.0:"), out.constData());
    QVERIFY(out.contains("(TLS, "));
    const quint16 port = quint16(out.mid(21, out.indexOf(' ', 21) - 21).toUInt());
    const std::unique_ptr<QSslSocket> client = TlsConnected(port, File("ca.pem"));
    QVERIFY(client);
    QVERIFY(!Exchange(*client, Line(QStringLiteral("Handshake"), {})).isEmpty());
    appserver.terminate();
    QVERIFY(appserver.waitForFinished(30000));
    QVERIFY2(!appserver.readAllStandardError().contains("warning"), "a warning with TLS and login on");
}

// SIGHUP, as systemctl reload sends it after a renewal: connections made from then on
// get the new certificate, those open go on with theirs, and a pair that does not load
// leaves the one in use.
void TestTls::hangupReadsThePairAgain()
{
    const QString certificate = File("live.pem"), key = File("live.key"), log = File("hangup.log");
    auto install = [](const QString &from, const QString &to) { return (!QFile::exists(to) || QFile::remove(to)) && QFile::copy(from, to); };
    QVERIFY(install(File("chain.pem"), certificate) && install(File("server.key"), key));
    TServer server(m_db->Url(), {QStringLiteral("--tls-certificate"), certificate, QStringLiteral("--tls-key"), key}, log);
    QVERIFY(server.IsRunning());
    const std::unique_ptr<QSslSocket> kept = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(kept);
    const QByteArray handshake = Line(QStringLiteral("Handshake"), {});
    QVERIFY(Exchange(*kept, handshake).contains("\"result\""));
    QCOMPARE(kept->peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("localhost")});

    QVERIFY(install(File("renewed.pem"), certificate));
    QCOMPARE(::kill(pid_t(server.Pid()), SIGHUP), 0);
    const QByteArray reloaded = WaitForLogLine(log, "hangup signal");
    QVERIFY2(reloaded.contains(" hangup signal: new connections use the TLS certificate " + certificate.toUtf8()), reloaded.constData());
    const std::unique_ptr<QSslSocket> fresh = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(fresh);
    QCOMPARE(fresh->peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("renewed")});
    QVERIFY(Exchange(*fresh, handshake).contains("\"result\""));
    QVERIFY(Exchange(*kept, handshake).contains("\"result\""));

    // Another certificate's key: the renewed pair stays in use.
    QVERIFY(install(File("other.key"), key));
    QCOMPARE(::kill(pid_t(server.Pid()), SIGHUP), 0);
    const QByteArray kept2 = WaitForLogLine(log, "the TLS certificate in use is kept");
    QVERIFY2(kept2.contains("TLS cannot start with the certificate " + certificate.toUtf8()), kept2.constData());
    const std::unique_ptr<QSslSocket> after = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(after);
    QCOMPARE(after->peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("renewed")});
    QVERIFY(Exchange(*after, handshake).contains("\"result\""));

    // A pair whose certificate has expired, which every client would refuse: the renewed
    // pair stays in use.
    QVERIFY(install(File("server.key"), key) && install(File("expired-chain.pem"), certificate));
    QCOMPARE(::kill(pid_t(server.Pid()), SIGHUP), 0);
    const QByteArray kept3 = WaitForLogLine(log, "expired on");
    QVERIFY2(kept3.contains("the TLS certificate in use is kept: the TLS certificate \"localhost\" in " + certificate.toUtf8()
                            + " expired on 2020-01-02T00:00:00Z"),
             kept3.constData());
    const std::unique_ptr<QSslSocket> later = TlsConnected(server.Port(), File("ca.pem"));
    QVERIFY(later);
    QCOMPARE(later->peerCertificate().subjectInfo(QSslCertificate::CommonName), QStringList{QStringLiteral("renewed")});
    QCOMPARE(server.Stop(), 0);
}

void TestTls::badFilesStopTheStart_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message"); // what the error says; %1 the certificate, %2 the key
    const QString chain = QStringLiteral("chain.pem"), key = QStringLiteral("server.key");
    QTest::newRow("no certificate file") << QStringLiteral("missing.pem") << key
                                         << QStringLiteral("cannot read the TLS certificate file %1: ");
    QTest::newRow("a key for a certificate") << key << key << QStringLiteral("the TLS certificate file %1 holds no PEM certificate");
    QTest::newRow("no key file") << chain << QStringLiteral("missing.key") << QStringLiteral("cannot read the TLS key file %2: ");
    QTest::newRow("a certificate for a key") << chain << chain << QStringLiteral("the TLS key file %2 holds no unencrypted PEM private key");
    QTest::newRow("an encrypted key") << chain << QStringLiteral("encrypted.key")
                                      << QStringLiteral("the TLS key file %2 holds no unencrypted PEM private key");
    QTest::newRow("another certificate's key") << chain << QStringLiteral("other.key")
                                               << QStringLiteral("TLS cannot start with the certificate %1 and the key %2");
}

// A file that cannot serve stops the start with a usage error, before the port opens.
void TestTls::badFilesStopTheStart()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, message);
    const QString certificatePath = m_dir.filePath(certificate), keyPath = m_dir.filePath(key);
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"),
                    {QStringLiteral("--db"), m_db->Url(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--tls-certificate"), certificatePath, QStringLiteral("--tls-key"), keyPath});
    QVERIFY(appserver.waitForFinished(30000));
    QCOMPARE(appserver.exitCode(), 2);
    const QString err = QString::fromUtf8(appserver.readAllStandardError());
    QVERIFY2(err.startsWith(QStringLiteral("appserver: ") + message.replace(QLatin1String("%1"), certificatePath).replace(QLatin1String("%2"), keyPath)), qPrintable(err));
    QVERIFY(!appserver.readAllStandardOutput().contains("listening"));
}

void TestTls::outdatedCertificate_data()
{
    QTest::addColumn<QString>("chain");
    QTest::addColumn<bool>("allowed"); // --tls-outdated on
    QTest::addColumn<QString>("why");  // %1 the file
    QTest::addColumn<int>("clientError");
    const QString expired = QStringLiteral("the TLS certificate \"localhost\" in %1 expired on 2020-01-02T00:00:00Z");
    const QString future = QStringLiteral("the TLS certificate \"localhost\" in %1 is not valid before 2099-01-01T00:00:00Z");
    QTest::newRow("expired") << QStringLiteral("expired-chain.pem") << false << expired << 0;
    QTest::newRow("not yet valid") << QStringLiteral("future-chain.pem") << false << future << 0;
    QTest::newRow("expired, on purpose") << QStringLiteral("expired-chain.pem") << true << expired << int(QSslError::CertificateExpired);
    QTest::newRow("not yet valid, on purpose") << QStringLiteral("future-chain.pem") << true << future
                                               << int(QSslError::CertificateNotYetValid);
}

// A certificate out of its dates fails every client's handshake: the start stops, naming
// the file and the date, unless told to serve it anyway, which it warns of.
void TestTls::outdatedCertificate()
{
    QFETCH(QString, chain);
    QFETCH(bool, allowed);
    QFETCH(QString, why);
    QFETCH(int, clientError);
    why = why.arg(m_dir.filePath(chain));
    const QStringList args{QStringLiteral("--tls-certificate"), m_dir.filePath(chain), QStringLiteral("--tls-key"), File("server.key")};
    if (!allowed) {
        QProcess appserver;
        appserver.start(qEnvironmentVariable("APPSERVER"),
                        QStringList{QStringLiteral("--db"), m_db->Url(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + args);
        QVERIFY(appserver.waitForFinished(30000));
        QCOMPARE(appserver.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(appserver.readAllStandardError()),
                 QStringLiteral("appserver: %1; TLS clients refuse it: renew it, or --tls-outdated on to serve it so anyway\n"
                                "Try 'appserver --help'.\n")
                     .arg(why));
        QVERIFY(appserver.readAllStandardOutput().isEmpty());
        return;
    }
    QTemporaryDir logs;
    const QString log = logs.filePath(QStringLiteral("server.log"));
    {
        TServer server(m_db->Url(), args + QStringList{QStringLiteral("--tls-outdated"), QStringLiteral("on")}, log);
        QVERIFY(server.IsRunning());
        QList<QSslError> errors;
        QVERIFY(!TlsConnected(server.Port(), File("ca.pem"), &errors));
        QVERIFY2(std::any_of(errors.begin(), errors.end(), [&](const QSslError &e) { return e.error() == clientError; }),
                 errors.isEmpty() ? "no error" : qPrintable(errors.first().errorString()));
        QCOMPARE(server.Stop(), 0);
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains((QStringLiteral("warning: %1; TLS clients refuse it (--tls-outdated on)\n").arg(why)).toUtf8()), text.constData());
}

// The protocol page's TLS example, run as written but for the port, in a folder that has
// the CA as ca.pem, answers what the page shows.
void TestTls::documentedExample()
{
    QFile page(qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/protocol.md"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression example(
        QStringLiteral("^\\(echo '[^']*'; sleep 1\\) \\| openssl s_client -connect 127\\.0\\.0\\.1:8211 -CAfile ca\\.pem -quiet -no_ign_eof$"));
    const qsizetype at = lines.indexOf(example);
    QVERIFY2(at >= 0, "no TLS example on the protocol page");
    qsizetype reply = at + 1;
    while (reply < lines.size() && !lines[reply].startsWith(QLatin1Char('{')))
        ++reply;
    QVERIFY(reply < lines.size());
    TServer server(m_db->Url(), TlsArgs());
    QVERIFY(server.IsRunning());
    QProcess shell;
    shell.setWorkingDirectory(m_dir.path());
    shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString(lines[at]).replace(QLatin1String("127.0.0.1:8211"),
                                                                                          QStringLiteral("127.0.0.1:%1").arg(server.Port()))});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()).trimmed(), lines[reply]);
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
