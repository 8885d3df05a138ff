/*
 * Exercises TNetConnection from the outside with Qt Test, against a started application server or,
 * where the other end has to misbehave, against a small fake peer on loopback. The certificates
 * and a database holding one user are built once, and each data row then works on a fresh copy of
 * that database. The usual path is Net for an unconnected connection, Schedules for a call that
 * opens it, and RefusalOf to turn a server refusal into a number. The host configuration, login
 * session and login handler are shared by all connections of the process, so cleanup puts them
 * back after each row. Fake peers and timers run on the test's own thread, which works because a
 * waiting call keeps the event loop running.
 */
#include "tests/ServerFixture.h"
#include "tests/TestCa.h"

#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/Form.h"
#include "services/appserver/RpcError.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"
#include "services/hostlib/Session.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSslSocket>
#include <QSqlError>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace ServerFixture;

// The host library's connection against real servers: TLS with the server's
// certificate verified (certificates of a test CA made with the openssl command), and
// the login's token, its renewal and the new login a refused call asks for.
namespace {

// Used both when the user is added to the fixture database and at every successful login, so the
// two cannot drift apart.
const QString Password = QStringLiteral("palavra-secreta-9");

// Only sets the address; nothing is opened here. The first call, or setConnected(true), connects,
// so a test can still change the configuration or the port after this returns.
std::unique_ptr<TNetConnection> Net(quint16 port)
{
    auto net = std::make_unique<TNetConnection>();
    net->setServerName(ServerObject::Name);
    net->setHost(QStringLiteral("127.0.0.1"));
    net->setPort(port);
    return net;
}

// The standard probe of these tests: it needs a working connection and, where the server demands
// one, a login. The fixture data gives 4 rows for March 2026, the number the tests compare with. A
// failure leaves it as an exception, which RefusalOf or the caller's own catch picks up.
TDataPacket Schedules(TNetConnection &net)
{
    return CheckResultServ(net.AppServer().Call(QStringLiteral("GetPesqProgServ"),
                                                {QStringLiteral("0001"), QStringLiteral("T"), QString(),
                                                 QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")}),
                           true, 0);
}

// The code of the server's refusal of `call`, 0 when it was not refused.
int RefusalOf(const std::function<void()> &call, QString *message = nullptr)
{
    // Only EServerError is turned into a code. Any other type of exception travels on to the test,
    // so it can't pass for a call that was not refused.
    try {
        call();
    } catch (const EServerError &e) {
        if (message)
            *message = e.Message();
        return e.Code();
    }
    return 0;
}

// Gives the form in which the server keeps a token in SESSAO.HASHTOKEN: the SHA-256 of its UTF-8
// bytes as 64 lower-case hex digits. The queries here have to search by this value, as the token
// itself would match no row. Being hex digits only, it can be put between quotes in the SQL text.
QString HashOf(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around every row of every test. A slot
// whose name ends in _data fills the rows for the test of the same name. A new test can therefore
// count on an untouched database and on no login being set.
class TestConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void tlsVerification_data();
    void tlsVerification();
    void tokenOnEveryCall();
    void newLoginWhenAsked_data();
    void newLoginWhenAsked();
    void renewal_data();
    void renewal();
    void clientErrors_data();
    void clientErrors();
    void failedConnectWithoutThrowIsToldOnce();
    void handshakeRefusesAnotherObject();
    void nextCallReconnects();
    void overlayWhileTheServerWaits();
    void callWhileACallWaitsIsRefused();

private:
    QString File(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    // Ends a session at the server only: the host's own copy keeps its old expiry date, so the
    // host goes on sending the token and learns of the end from the refusal.
    void Expire(const QString &token);

    // Holds the certificates and keys for the whole run; the servers and the host read them from
    // here by path.
    QTemporaryDir m_dir;
    TFixtureDatabases m_fixture;
    // This row's own copy. Sessions, changed expiry dates and generated rows stay in it and don't
    // reach the next row.
    std::unique_ptr<TTestDatabase> m_db;
};

void TestConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Two authorities; a certificate of the first for 127.0.0.1 and one for another address.
    const TTestCa ca(m_dir.path());
    // Each step returns an error text, empty on success. A braced list is evaluated from left to
    // right, so the authority "ca" exists before the two server certificates are signed with it;
    // keep that order when adding certificates.
    for (const QString &failed : {ca.MakeAuthority(QStringLiteral("ca"), QStringLiteral("/CN=ca")),
                                  ca.MakeAuthority(QStringLiteral("other"), QStringLiteral("/CN=other")),
                                  ca.MakeServer(QStringLiteral("server"), QStringLiteral("/CN=server"), QStringLiteral("IP:127.0.0.1"),
                                                QStringLiteral("ca")),
                                  ca.MakeServer(QStringLiteral("elsewhere"), QStringLiteral("/CN=elsewhere"),
                                                QStringLiteral("IP:127.0.0.2"), QStringLiteral("ca"))})
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

    // The user goes into the database before any copy is taken, so every copy made by init knows
    // "ana" and can log her in. The callback follows the same rule as the steps above: an empty
    // text means success.
    const QString failed = m_fixture.Build({QStringLiteral("sqlite")}, [](TTestDatabase &db) {
        return AddUser(db.Url(), QStringLiteral("ana"), QStringLiteral("Ana Souza"), Password) == 0 ? QString()
                                                                                                  : QStringLiteral("appserver user add failed");
    });
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void TestConnection::init()
{
    m_db = m_fixture.Copy(QStringLiteral("sqlite"));
    QVERIFY(m_db);
}

void TestConnection::cleanup()
{
    // These three are process-wide. The login handlers capture locals of the test function by
    // reference, so one left in place would point at dead variables when the next row makes a
    // call.
    SetHostConfig(THostConfig());
    SetLoginSession({});
    SetLoginHandler({});
    // The servers are locals of the test functions, so they are already gone when their database
    // is dropped here.
    m_db.reset();
}

void TestConnection::Expire(const QString &token)
{
    QSqlQuery q(m_db->Sql());
    QVERIFY2(q.exec(QStringLiteral("UPDATE SESSAO SET DTEXPIRA = '2000-01-01 00:00:00' WHERE HASHTOKEN = '%1'").arg(HashOf(token))),
             qPrintable(q.lastError().text()));
    // An UPDATE that matches no row still succeeds, so the count is what proves that the token's
    // hash was found and the session really ended.
    QCOMPARE(q.numRowsAffected(), 1);
}

void TestConnection::tlsVerification_data()
{
    QTest::addColumn<QString>("certificate"); // the server's; empty: no TLS at the server
    QTest::addColumn<QString>("caFile");      // the host's; empty: the system's authorities
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("error"); // the start of the connection's error ({port}, {ca}, {object}); empty: the call works
    // The braces are filled in by the test itself, because the port is known only once the server
    // runs. What follows the colon is Qt's own reason, which the rows leave open.
    const QString unverified = QStringLiteral("Não foi possível verificar o certificado do servidor de aplicação 127.0.0.1:{port}: ");
    QTest::newRow("signed by the CA file") << QStringLiteral("server") << QStringLiteral("ca.pem") << QStringLiteral("pt_BR") << QString();
    // The server's certificate is signed by "ca" while the host accepts only "other", so the chain
    // leads to no accepted authority.
    QTest::newRow("another CA") << QStringLiteral("server") << QStringLiteral("other.pem") << QStringLiteral("pt_BR") << unverified;
    // No CA file is given, and the system's authorities don't include one made for this run, so
    // verification has to fail here too.
    QTest::newRow("the system's authorities") << QStringLiteral("server") << QString() << QStringLiteral("pt_BR") << unverified;
    QTest::newRow("a certificate for another address") << QStringLiteral("elsewhere") << QStringLiteral("ca.pem") << QStringLiteral("pt_BR") << unverified;
    QTest::newRow("another CA, in English")
        << QStringLiteral("server") << QStringLiteral("other.pem") << QStringLiteral("en") << QStringLiteral("Could not verify the certificate of the application server 127.0.0.1:{port}: ");
    // Names the authority's key where its certificate is expected. The error has to be about the
    // CA file, not about the server's certificate, so that the user looks in the right place.
    QTest::newRow("a CA file without certificates")
        << QStringLiteral("server") << QStringLiteral("ca.key") << QStringLiteral("pt_BR") << QStringLiteral("O arquivo de autoridades certificadoras {ca} não pôde ser lido");
    // The host still asks for TLS, but the server gets no certificate options. That is a failed
    // connection, not a failed verification, hence the other message.
    QTest::newRow("a server without TLS") << QString() << QStringLiteral("ca.pem") << QStringLiteral("pt_BR")
                                          << QStringLiteral("Não foi possível conectar ao servidor de aplicação \"{object}\" em 127.0.0.1:{port}: ");
}

void TestConnection::tlsVerification()
{
    QFETCH(QString, certificate);
    QFETCH(QString, caFile);
    QFETCH(QString, language);
    QFETCH(QString, error);
    // A QTranslator removes itself from the application when it is destroyed, so the English texts
    // end with this function and the next row is in Portuguese again.
    QTranslator english;
    if (language == QLatin1String("en")) {
        QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/hostlib_en.qm")));
        QCoreApplication::installTranslator(&english);
    }
    QStringList tls;
    if (!certificate.isEmpty())
        tls = QStringList{QStringLiteral("--tls-certificate"), m_dir.filePath(certificate + QStringLiteral(".pem")),
                          QStringLiteral("--tls-key"), m_dir.filePath(certificate + QStringLiteral(".key"))};
    TServer server(m_db->Url(), tls);
    QVERIFY(server.IsRunning());
    THostConfig config;
    // Set in every row, also when the server has no TLS: the host must then fail and not fall back
    // to a plain connection.
    config.serverTls = true;
    config.serverCaFile = caFile.isEmpty() ? QString() : m_dir.filePath(caFile);
    // Has to come before the first call, as that call opens the connection with these settings.
    SetHostConfig(config);
    auto net = Net(server.Port());
    QString raised;
    // The exception is kept rather than judged here, so that the success rows can show its text
    // when they fail and the error rows can compare it below.
    try {
        QCOMPARE(Schedules(*net).rows.size(), 4);
    } catch (const Exception &e) {
        raised = e.Message();
    }
    if (error.isEmpty()) {
        QVERIFY2(raised.isEmpty(), qPrintable(raised));
        // A returned result alone would not show that TLS was used, so the socket itself is asked.
        auto *socket = qobject_cast<QSslSocket *>(net->Socket());
        QVERIFY(socket);
        QVERIFY(socket->isEncrypted());
        QVERIFY(socket->sessionProtocol() >= QSsl::TlsV1_2);
        return;
    }
    const QString expected = QString(error)
                                 .replace(QStringLiteral("{port}"), QString::number(server.Port()))
                                 .replace(QStringLiteral("{ca}"), config.serverCaFile)
                                 .replace(QStringLiteral("{object}"), ServerObject::Name);
    QVERIFY2(raised.startsWith(expected), qPrintable(raised));
    // Qt's reason follows, then the sentence ends.
    QVERIFY2(raised.size() > expected.size() + 1 && raised.endsWith(QLatin1Char('.')), qPrintable(raised));
    // A failed handshake must not leave a half-open connection that a later call would take for a
    // usable one.
    QVERIFY(!net->Connected());
}

void TestConnection::tokenOnEveryCall()
{
    TServer server(m_db->Url(), {QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(server.IsRunning());
    auto net = Net(server.Port());
    // Asked before any login, so the server has to answer this question without a token even when
    // it demands one for other calls.
    QVERIFY(ServerRequiresLogin(*net));
    QCOMPARE(RefusalOf([&] { Schedules(*net); }), RpcCode::LoginRequired);

    QString refusal;
    QCOMPARE(RefusalOf([&] { LogIn(*net, QStringLiteral("ana"), QStringLiteral("errada")); }, &refusal), RpcCode::LoginFailed);
    QVERIFY(!refusal.isEmpty());
    // A refused login must leave no session behind, or the next call would send a token that was
    // never granted.
    QVERIFY(!LoginSession().IsSet());

    LogIn(*net, QStringLiteral("ana"), Password);
    const TLoginSession session = LoginSession();
    QCOMPARE(session.login, QStringLiteral("ana"));
    QCOMPARE(session.name, QStringLiteral("Ana Souza"));
    // Looks the session up by the token's hash, which shows at once that the server stored it in
    // that form and tied it to the right user.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT LOGIN FROM SESSAO WHERE HASHTOKEN = '%1'").arg(HashOf(session.token))),
             QStringLiteral("ana"));
    QVERIFY(session.expires > QDateTime::currentDateTime().addSecs(3600));
    // The token goes with every call, on this connection and on a new one.
    QCOMPARE(Schedules(*net).rows.size(), 4);
    // This connection never logged in itself. Its call works because the token comes from the
    // process-wide session and not from the connection that made the login.
    auto another = Net(server.Port());
    QCOMPARE(Schedules(*another).rows.size(), 4);
}

void TestConnection::newLoginWhenAsked_data()
{
    QTest::addColumn<bool>("expired");   // else no login at all
    QTest::addColumn<QString>("handler"); // "logs in", "cancelled", "says so without a login", "none"
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("refusal"); // 0: the call works
    // With no token at all the server refuses with LoginRequired, with an ended one with
    // SessionInvalid. Both have to lead to the handler, and a repetition that works hides the
    // refusal from the caller.
    QTest::newRow("no login, the handler logs in") << false << QStringLiteral("logs in") << 1 << 0;
    QTest::newRow("expired, the handler logs in") << true << QStringLiteral("logs in") << 1 << 0;
    // When the handler returns false the call is not repeated, and the caller gets the refusal
    // that led to the question.
    QTest::newRow("expired, cancelled") << true << QStringLiteral("cancelled") << 1 << RpcCode::SessionInvalid;
    // The call goes once more only.
    QTest::newRow("no login made after all") << false << QStringLiteral("says so without a login") << 1 << RpcCode::LoginRequired;
    QTest::newRow("no handler") << true << QStringLiteral("none") << 0 << RpcCode::SessionInvalid;
}

void TestConnection::newLoginWhenAsked()
{
    QFETCH(bool, expired);
    QFETCH(QString, handler);
    QFETCH(int, asked);
    QFETCH(int, refusal);
    TServer server(m_db->Url(), {QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(server.IsRunning());
    auto net = Net(server.Port());
    if (expired) {
        LogIn(*net, QStringLiteral("ana"), Password);
        // The host's copy of the session still looks valid, so the token is sent and only the
        // server's answer can start the new login.
        Expire(LoginSession().token);
    }
    const QString before = LoginSession().token;
    int times = 0;
    if (handler != QLatin1String("none")) {
        // The handler's result says whether to repeat the call. "says so without a login" returns
        // true with nothing changed, so the repetition is refused as well; `times` staying at 1
        // shows that the handler isn't asked again, which would otherwise go round without end.
        SetLoginHandler([&] {
            ++times;
            // The login goes over a connection of its own, apart from the one whose call was
            // refused. That call picks up the new token from the shared session when it is
            // repeated.
            if (handler == QLatin1String("logs in"))
                LogIn(*Net(server.Port()), QStringLiteral("ana"), Password);
            return handler != QLatin1String("cancelled");
        });
    }
    int rows = 0;
    QCOMPARE(RefusalOf([&] { rows = int(Schedules(*net).rows.size()); }), refusal);
    QCOMPARE(times, asked);
    if (refusal == 0) {
        QCOMPARE(rows, 4);
        // Rules out a call that passed on the old token: the session in use has to be another one
        // than before the call.
        QVERIFY(LoginSession().IsSet() && LoginSession().token != before);
    }
}

void TestConnection::renewal_data()
{
    QTest::addColumn<double>("lifeGone");
    QTest::addColumn<bool>("endedAtTheServer");
    QTest::addColumn<bool>("renewed");
    // The two unhindered rows stand on either side of the point where renewal becomes due, 0.25 of
    // the life below it and 0.6 above.
    QTest::newRow("a quarter of its life gone") << 0.25 << false << false;
    QTest::newRow("more than half gone") << 0.6 << false << true;
    // The renewal is refused: the old token is sent, and the login it meets is a new one.
    QTest::newRow("more than half gone, ended at the server") << 0.6 << true << false;
}

void TestConnection::renewal()
{
    QFETCH(double, lifeGone);
    QFETCH(bool, endedAtTheServer);
    QFETCH(bool, renewed);
    TServer server(m_db->Url(), {QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(server.IsRunning());
    auto net = Net(server.Port());
    LogIn(*net, QStringLiteral("ana"), Password);
    TLoginSession session = LoginSession();
    // Moves the session's whole life into the past without changing its length. With a life of
    // 28800 s, for example, 0.25 puts the start 7200 s back and leaves 21600 s, while 0.6 puts it
    // 17280 s back and leaves 11520 s. The token is therefore unexpired in every row, and only its
    // age differs.
    const qint64 life = session.obtained.secsTo(session.expires);
    session.obtained = QDateTime::currentDateTime().addSecs(-qint64(life * lifeGone));
    session.expires = session.obtained.addSecs(life);
    SetLoginSession(session);
    if (endedAtTheServer)
        Expire(session.token);
    int asked = 0;
    // In the first two rows this must not run: a renewal happens without asking the user. The
    // count checked below tells a renewed token from one that a new login brought.
    SetLoginHandler([&] {
        ++asked;
        LogIn(*Net(server.Port()), QStringLiteral("ana"), Password);
        return true;
    });

    QCOMPARE(Schedules(*net).rows.size(), 4);
    QCOMPARE(asked, endedAtTheServer ? 1 : 0);
    const TLoginSession now = LoginSession();
    // The token changes in two ways, by renewal or by the handler's login. Only the young session
    // has to keep the one it had.
    QCOMPARE(now.token != session.token, renewed || endedAtTheServer);
    QCOMPARE(now.login, QStringLiteral("ana"));
    // A renewed token is ended at the server.
    if (renewed) {
        // Without a handler the refusal reaches RefusalOf; with it, a new login would hide that
        // the old token is dead. The old token is put into the renewed session with its fresh
        // dates, so the host has no reason to renew it first and sends it as it is.
        SetLoginHandler({});
        TLoginSession stale = LoginSession();
        stale.token = session.token;
        SetLoginSession(stale);
        QCOMPARE(RefusalOf([&] { Schedules(*net); }), RpcCode::SessionInvalid);
    }
}

void TestConnection::clientErrors_data()
{
    QTest::addColumn<QString>("peer"); // what listens at the other end
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keyed"); // the call carries a request key
    // The messages are fragments looked for anywhere in the error, so the rows name neither the
    // port nor the system's own wording.
    QTest::newRow("connection refused") << QStringLiteral("nothing") << QStringLiteral("pt_BR") << QStringLiteral("conexão recusada") << false;
    QTest::newRow("server gone during the call") << QStringLiteral("hangs up") << QStringLiteral("pt_BR") << QStringLiteral("caiu durante GetPesqProgServ") << false;
    QTest::newRow("no reply in time") << QStringLiteral("silent") << QStringLiteral("pt_BR") << QStringLiteral("não respondeu a GetPesqProgServ em 1 s") << false;
    QTest::newRow("malformed reply") << QStringLiteral("garbage") << QStringLiteral("pt_BR") << QStringLiteral("Resposta inválida do servidor de aplicação") << false;
    QTest::newRow("reply to another call") << QStringLiteral("wrong id") << QStringLiteral("pt_BR") << QStringLiteral("o \"id\" não é o da chamada") << false;
    // A notification is passed over, and the call still has its time-out as a whole.
    QTest::newRow("notifications, then no reply") << QStringLiteral("notifies") << QStringLiteral("pt_BR")
                                                  << QStringLiteral("não respondeu a GetPesqProgServ em 1 s") << false;
    QTest::newRow("a result without id") << QStringLiteral("no id") << QStringLiteral("pt_BR") << QStringLiteral("o \"id\" não é o da chamada") << false;
    // The host library's catalogue, as the host installs it for --lang en.
    QTest::newRow("en: connection refused") << QStringLiteral("nothing") << QStringLiteral("en")
                                            << QStringLiteral("Could not connect to the application server \"QRV31500.rdmGerReqProd\" at 127.0.0.1:") << false;
    QTest::newRow("en: server gone") << QStringLiteral("hangs up") << QStringLiteral("en")
                                     << QStringLiteral("dropped during GetPesqProgServ") << false;
    QTest::newRow("en: no reply in time") << QStringLiteral("silent") << QStringLiteral("en")
                                          << QStringLiteral("did not answer GetPesqProgServ within 1 s") << false;
    QTest::newRow("en: reply to another call") << QStringLiteral("wrong id") << QStringLiteral("en")
                                               << QStringLiteral("the \"id\" is not the call's") << false;
    // A keyed call is repeated once; when the repetition falls too, what the first did
    // cannot be known.
    QTest::newRow("keyed call, server gone twice")
        << QStringLiteral("hangs up") << QStringLiteral("pt_BR")
        << QStringLiteral("caiu durante GetPesqProgServ. Não é possível saber se GetPesqProgServ foi feito no servidor: "
                          "confira o resultado antes de repetir.")
        << true;
    QTest::newRow("en: keyed call, server gone twice")
        << QStringLiteral("hangs up") << QStringLiteral("en")
        << QStringLiteral("dropped during GetPesqProgServ. Whether GetPesqProgServ was done on the server cannot be known: "
                          "check the result before repeating it.")
        << true;
}

void TestConnection::clientErrors()
{
    QFETCH(QString, peer);
    QFETCH(QString, language);
    QFETCH(QString, message);
    QFETCH(bool, keyed);
    QTranslator english;
    if (language == QLatin1String("en")) {
        QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/hostlib_en.qm")));
        QCoreApplication::installTranslator(&english);
    }
    THostConfig config = HostConfig();
    // Keeps the silent rows short, and it is the "1 s" that their messages name.
    config.callTimeoutSeconds = 1;
    SetHostConfig(config);

    // A fake peer on loopback that answers each line as the row says.
    QTcpServer fake;
    // Port 0 lets the system pick a free port. For "nothing" the listener is closed again after
    // its number was read, which leaves a port that refuses connections.
    QVERIFY(fake.listen(QHostAddress::LocalHost, 0));
    const quint16 port = fake.serverPort();
    if (peer == QLatin1String("nothing"))
        fake.close();
    // Counts how often the call was sent, since after each failure the host drops the connection
    // and a repetition has to open a new one.
    QList<QTcpSocket *> accepted;
    connect(&fake, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *s = fake.nextPendingConnection();
        accepted << s;
        // The socket is also the context of its own handler, so the handler goes with it. "silent"
        // has no branch below: the request is read and nothing is written, which leaves the
        // time-out to end the call.
        connect(s, &QTcpSocket::readyRead, s, [s, peer] {
            s->readAll();
            if (peer == QLatin1String("hangs up"))
                s->disconnectFromHost();
            else if (peer == QLatin1String("garbage"))
                s->write("<html>\n");
            else if (peer == QLatin1String("wrong id"))
                s->write(R"({"jsonrpc":"2.0","id":999,"result":{"ok":true}})" "\n");
            else if (peer == QLatin1String("no id"))
                s->write(R"({"jsonrpc":"2.0","result":{"ok":true}})" "\n");
            else if (peer == QLatin1String("notifies"))
                for (int i = 0; i < 3; ++i)
                    QTimer::singleShot(i * 400, s, [s] {
                        // The messages go out after 0, 400 and 800 ms, all within the one-second
                        // limit. The id stands inside "params" and the message has none at its top
                        // level, which in JSON-RPC makes it a notification and not the reply. With
                        // the socket as the timers' context, those still pending are dropped when
                        // it goes.
                        s->write(R"({"jsonrpc":"2.0","method":"Progresso","params":{"id":1,"estado":"AguardandoGeracao"}})" "\n");
                    });
        });
    });
    TNetConnection connection;
    connection.setServerName(QStringLiteral("QRV31500.rdmGerReqProd"));
    connection.setHost(QStringLiteral("127.0.0.1"));
    connection.setPort(port);
    QString t = QStringLiteral("T"), none;
    QList<TCallArg> args{QStringLiteral("0001"), ByRef(t), ByRef(none), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
    // The key is what allows a repetition: the server can then recognise the second sending as the
    // same request. Without it the host can't send again without the risk of doing the work twice.
    if (keyed)
        args << RequestKey(QStringLiteral("k"));
    try {
        connection.AppServer().Call(QStringLiteral("GetPesqProgServ"), args);
        QFAIL("no exception");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
    }
    // A call without a key is sent once, a keyed one twice.
    QCOMPARE(accepted.size(), peer == QLatin1String("nothing") ? 0 : keyed ? 2 : 1);
    QVERIFY(!connection.Connected()); // the next call starts on a fresh connection
    // A call that failed must leave the variables passed by reference as they were.
    QCOMPARE(t, QStringLiteral("T"));
}

void TestConnection::failedConnectWithoutThrowIsToldOnce()
{
    TApplication application;
    QStringList shown;
    // Collects what the application would show to the user, so the test can count the messages and
    // no dialog opens.
    application.OnException = [&](const std::exception &e) { shown << QString::fromUtf8(e.what()); };
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    TNetConnection connection;
    // This governs connecting through setConnected only: its failure goes to OnException. The call
    // further down raises all the same, as its caller can't go on without a result.
    connection.setThrowException(false);
    int beforeConnect = 0;
    connection.setServerName(QStringLiteral("QRV31500.rdmGerReqProd"));
    // Host and port are set nowhere else in this test, so each attempt can reach the closed port
    // only if the hook ran before it.
    connection.BeforeConnect = [&](QObject *) {
        ++beforeConnect;
        connection.setHost(QStringLiteral("127.0.0.1"));
        connection.setPort(port);
    };
    connection.setConnected(true); // does not raise
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("conexão recusada")), qPrintable(shown.first()));
    QVERIFY(!connection.Connected());
    // A later call tries again, with BeforeConnect, and raises.
    QString t = QStringLiteral("T"), none;
    QVERIFY_THROWS_EXCEPTION(Exception, connection.AppServer().Call(QStringLiteral("GetPesqProgServ"),
                                                                    {QStringLiteral("0001"), ByRef(t), ByRef(none),
                                                                     QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")}));
    // One run for setConnected and one for the call. The count of shown messages stays at 1
    // because the second failure was raised and must not be told a second time.
    QCOMPARE(beforeConnect, 2);
    QCOMPARE(shown.size(), 1);
}

void TestConnection::handshakeRefusesAnotherObject()
{
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    TNetConnection connection;
    // With the handshake on, the object's name is checked while connecting, so a wrong name shows
    // up in setConnected and not at the first call.
    connection.setHandshake(true);
    connection.setServerName(QStringLiteral("QRV99999.rdmOutro"));
    connection.setHost(QStringLiteral("127.0.0.1"));
    connection.setPort(server.Port());
    try {
        connection.setConnected(true);
        QFAIL("no exception");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(QLatin1String("Objeto de servidor desconhecido")), qPrintable(e.Message()));
    }
    QVERIFY(!connection.Connected());
}

void TestConnection::nextCallReconnects()
{
    auto server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(server->IsRunning());
    const auto connection = Net(server->Port());
    connection->setHandshake(true);
    connection->setConnected(true);
    QVERIFY(connection->Connected());
    QCOMPARE(server->Stop(), 0);
    QString t = QStringLiteral("T"), none;
    const QList<TCallArg> args = {QStringLiteral("0001"), ByRef(t), ByRef(none), QStringLiteral("01/03/2026"), QStringLiteral("31/03/2026")};
    // The request carries no key, so meeting the stopped server raises here and is not repeated.
    // The next call has to start afresh from this state.
    QVERIFY_THROWS_EXCEPTION(Exception, connection->AppServer().Call(QStringLiteral("GetPesqProgServ"), args));
    // A new server; the connection's next call finds it.
    server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(server->IsRunning());
    // The new server listens on another port, which the hook supplies just before the
    // reconnection. The raw pointer is enough because the connection holds the lambda and so
    // outlives it; the port is copied when the hook is set.
    connection->BeforeConnect = [net = connection.get(), port = server->Port()](QObject *) { net->setPort(port); };
    QCOMPARE(CheckResultServ(connection->AppServer().Call(QStringLiteral("GetPesqProgServ"), args), true, 0).rows.size(), 4);
}

void TestConnection::overlayWhileTheServerWaits()
{
    // The screen's call through the host library: the overlay counts the seconds and says
    // that the server waits for another generation; the answer is as without the wait.
    TServer server(m_db->Url());
    QVERIFY(server.IsRunning());
    // A second database connection, separate from the server's, so that its open transaction
    // really stands in the way of the server's own.
    QSqlDatabase lock = m_db->Sql(QStringLiteral("lock"));
    QVERIFY(QSqlQuery(lock).exec(QStringLiteral("BEGIN IMMEDIATE"))); // the branch's generation lock, as another generation holds it
    TForm main;
    main.resize(400, 300);
    main.AfterConstruction();
    main.Show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    const auto connection = Net(server.Port());
    connection->setHandshake(true);
    connection->setConnected(true);
    const QString waiting = QStringLiteral("Aguardando outra geração desta filial…");
    QStringList texts;
    QTimer watch;
    // Ticks run inside the waiting call's event loop. Only changes of the text are recorded, so
    // `texts` is the sequence of captions the user would have seen.
    connect(&watch, &QTimer::timeout, this, [&] {
        TBusyOverlay *overlay = ShowAviOverlay();
        const QString text = overlay ? overlay->Text() : QStringLiteral("(none)");
        if (texts.isEmpty() || texts.last() != text)
            texts << text;
        // The lock is let go only once the caption shows both the wait and a count of seconds, so
        // the generation can't finish before the state under test was seen. Later ticks may send
        // COMMIT again; with no transaction open it fails, and the result is ignored.
        if (text.startsWith(waiting) && text.endsWith(QLatin1String(" s decorridos")))
            QSqlQuery(lock).exec(QStringLiteral("COMMIT"));
    });
    watch.start(50);
    // Let go anyway, so that an overlay that never says so fails below, not by time-out.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [&] { QSqlQuery(lock).exec(QStringLiteral("COMMIT")); });
    giveUp.start(10000);
    QString t = QStringLiteral("T"), none, t2 = QStringLiteral("T"), none2;
    TDataPacket made;
    {
        // The overlay lives as long as this scope, which has to enclose the whole call. The check
        // at the end of the test relies on its being gone afterwards.
        TShowAviGuard busy(&main, 1);
        made = CheckResultServ(connection->AppServer().Call(
            QStringLiteral("GeraRequiProd"),
            {QStringLiteral("0001"), ByRef(t), ByRef(none), ByRef(t2), ByRef(none2), QDateTime(QDate(2026, 3, 1), QTime(0, 0)),
             QDateTime(QDate(2026, 3, 31), QTime(0, 0))}));
    }
    // Stopped as soon as the call is back: a later tick would find no overlay and record "(none)",
    // which the pattern below rejects.
    watch.stop();
    QCOMPARE(made.rows.size(), 6);
    // The generation's caption until the notification comes (at once, unless the machine
    // is slow), then the wait's; the seconds from the first on.
    static const QRegularExpression shown(QStringLiteral("^(Gerando requisições…|Aguardando outra geração desta filial…)"
                                                         "( — ([0-9]+) s decorridos)?$"));
    int seconds = 0;
    bool told = false;
    for (const QString &text : std::as_const(texts)) {
        // Captions may only move forward: from generating to waiting, never back, and with seconds
        // that don't fall. A caption without seconds has an empty third group, which toInt reads
        // as 0. Thus "Gerando requisições…", "Aguardando outra geração desta filial…" and the
        // latter with " — 1 s decorridos" give 0, 0 and 1.
        const QRegularExpressionMatch m = shown.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(texts.join(QLatin1String(" | "))));
        QVERIFY2(!told || text.startsWith(waiting), qPrintable(texts.join(QLatin1String(" | "))));
        told = text.startsWith(waiting);
        QVERIFY(m.captured(3).toInt() >= seconds);
        seconds = m.captured(3).toInt();
    }
    QVERIFY2(texts.last().startsWith(waiting) && seconds >= 1, qPrintable(texts.join(QLatin1String(" | "))));
    QVERIFY(!ShowAviOverlay());
}

// What the event loop runs while a call waits (here a timer) may call again: that call
// is refused and sends nothing, and the call waiting gets its own reply.
void TestConnection::callWhileACallWaitsIsRefused()
{
    // Answers each request with an error naming its number, in order, once the second
    // call was tried, or once a second request came (then the first reply goes to it).
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> peer;
    QList<QJsonValue> unanswered;
    int received = 0;
    bool released = false;
    // Called from both sides, when a request arrives and when the second call is over, because
    // either may come last; it does nothing until there is a peer and the replies are released.
    // The number counts requests in order of arrival: with two received, taking the first leaves
    // one, so 2 - 1 = 1, and the next gives 2 - 0 = 2.
    auto answer = [&] {
        if (!peer || !released)
            return;
        while (!unanswered.isEmpty()) {
            const QJsonValue id = unanswered.takeFirst();
            const QJsonObject error{{QStringLiteral("code"), -32000},
                                    {QStringLiteral("message"), QStringLiteral("resposta %1").arg(received - unanswered.size())}};
            peer->write(QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id},
                                                  {QStringLiteral("error"), error}})
                            .toJson(QJsonDocument::Compact)
                        + '\n');
        }
    };
    connect(&server, &QTcpServer::newConnection, this, [&] {
        peer = server.nextPendingConnection();
        connect(peer, &QTcpSocket::readyRead, this, [&] {
            // One readyRead may bring part of a request or several at once, so only complete lines
            // are taken and the rest waits for the next signal.
            while (peer->canReadLine()) {
                unanswered << QJsonDocument::fromJson(peer->readLine()).object().value(QLatin1String("id"));
                // Tested before the increment, so it becomes true on the second request. A second
                // call that did go out would thereby be answered and fail the checks below, not
                // hang.
                released = released || received == 1;
                ++received;
            }
            answer();
        });
    });
    // A call that hangs ends in bounded time.
    THostConfig config = HostConfig();
    config.callTimeoutSeconds = 10;
    SetHostConfig(config);

    auto net = Net(server.serverPort());
    QString second;
    // No event loop runs between here and the first call, so this timer can fire only while that
    // call is under way; that is how the second call gets inside the first.
    QTimer::singleShot(0, this, [&] {
        // The exception has to be caught in here, as Qt doesn't support exceptions passing through
        // its event loop, which lies between this lambda and the first call.
        try {
            net->AppServer().Call(QStringLiteral("GetPesqProgServ"), {});
            second = QStringLiteral("(answered)");
        } catch (const Exception &e) {
            second = e.Message();
        }
        // Only now may the fake peer answer, so the first call was certainly still waiting while
        // the second was tried.
        released = true;
        answer();
    });
    QString first;
    try {
        net->AppServer().Call(QStringLiteral("GetPesqProgServ"), {});
    } catch (const Exception &e) {
        first = e.Message();
    }
    // The fake peer replies with an error, so the first call's own reply arrives as the message of
    // its exception.
    QCOMPARE(first, QStringLiteral("resposta 1"));
    QCOMPARE(second, QStringLiteral("Uma chamada ao servidor de aplicação \"%1\" em 127.0.0.1:%2 ainda aguarda resposta: "
                                    "GetPesqProgServ não foi enviada.")
                         .arg(ServerObject::Name)
                         .arg(server.serverPort()));
    QCOMPARE(received, 1);
    // Neither the refused second call nor an error sent by the server costs the connection, unlike
    // the lost or malformed replies in clientErrors.
    QVERIFY(net->Connected());
}

// Supplies the application object that the translators, windows and event loop need. The class
// with Q_OBJECT is declared in a .cpp, so the moc output has to be included at the end of it.
QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
