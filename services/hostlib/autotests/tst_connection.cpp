#include "tests/ServerFixture.h"
#include "tests/TestCa.h"

#include "platform/Exceptions.h"
#include "services/appserver/RpcError.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"
#include "services/hostlib/Session.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace ServerFixture;

// The host library's connection against real servers: TLS with the server's
// certificate verified (certificates of a test CA made with the openssl command), and
// the login's token, its renewal and the new login a refused call asks for.
namespace {

const QString Password = QStringLiteral("palavra-secreta-9");

std::unique_ptr<TNetConnection> Net(quint16 port)
{
    auto net = std::make_unique<TNetConnection>();
    net->setServerName(ServerObject::Name);
    net->setHost(QStringLiteral("127.0.0.1"));
    net->setPort(port);
    return net;
}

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
    try {
        call();
    } catch (const EServerError &e) {
        if (message)
            *message = e.Message();
        return e.Code();
    }
    return 0;
}

QString HashOf(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

class TestConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void tlsVerification_data();
    void tlsVerification();
    void tokenOnEveryCall();
    void newLoginWhenAsked_data();
    void newLoginWhenAsked();
    void renewal_data();
    void renewal();

private:
    QString File(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    void Expire(const QString &token);

    QTemporaryDir m_dir;
    std::unique_ptr<TTestDatabase> m_db;
};

void TestConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Two authorities; a certificate of the first for 127.0.0.1 and one for another address.
    const TTestCa ca(m_dir.path());
    for (const QString &failed : {ca.MakeAuthority(QStringLiteral("ca"), QStringLiteral("/CN=ca")),
                                  ca.MakeAuthority(QStringLiteral("other"), QStringLiteral("/CN=other")),
                                  ca.MakeServer(QStringLiteral("server"), QStringLiteral("/CN=server"), QStringLiteral("IP:127.0.0.1"),
                                                QStringLiteral("ca")),
                                  ca.MakeServer(QStringLiteral("elsewhere"), QStringLiteral("/CN=elsewhere"),
                                                QStringLiteral("IP:127.0.0.2"), QStringLiteral("ca"))})
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

    m_db = std::make_unique<TTestDatabase>(QStringLiteral("sqlite"));
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QCOMPARE(LoadFixture(m_db->Sql()), QString());
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("ana"), QStringLiteral("Ana Souza"), Password), 0);
}

void TestConnection::cleanup()
{
    SetHostConfig(THostConfig());
    SetLoginSession({});
    SetLoginHandler({});
}

void TestConnection::Expire(const QString &token)
{
    QSqlQuery q(m_db->Sql());
    QVERIFY2(q.exec(QStringLiteral("UPDATE SESSAO SET DTEXPIRA = '2000-01-01 00:00:00' WHERE HASHTOKEN = '%1'").arg(HashOf(token))),
             qPrintable(q.lastError().text()));
    QCOMPARE(q.numRowsAffected(), 1);
}

void TestConnection::tlsVerification_data()
{
    QTest::addColumn<QString>("certificate"); // the server's; empty: no TLS at the server
    QTest::addColumn<QString>("caFile");      // the host's; empty: the system's authorities
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("error"); // the start of the connection's error ({port}, {ca}, {object}); empty: the call works
    const QString unverified = QStringLiteral("Não foi possível verificar o certificado do servidor de aplicação 127.0.0.1:{port}: ");
    QTest::newRow("signed by the CA file") << QStringLiteral("server") << QStringLiteral("ca.pem") << QStringLiteral("pt_BR") << QString();
    QTest::newRow("another CA") << QStringLiteral("server") << QStringLiteral("other.pem") << QStringLiteral("pt_BR") << unverified;
    QTest::newRow("the system's authorities") << QStringLiteral("server") << QString() << QStringLiteral("pt_BR") << unverified;
    QTest::newRow("a certificate for another address") << QStringLiteral("elsewhere") << QStringLiteral("ca.pem") << QStringLiteral("pt_BR") << unverified;
    QTest::newRow("another CA, in English")
        << QStringLiteral("server") << QStringLiteral("other.pem") << QStringLiteral("en") << QStringLiteral("Could not verify the certificate of the application server 127.0.0.1:{port}: ");
    QTest::newRow("a CA file without certificates")
        << QStringLiteral("server") << QStringLiteral("ca.key") << QStringLiteral("pt_BR") << QStringLiteral("O arquivo de autoridades certificadoras {ca} não pôde ser lido");
    QTest::newRow("a server without TLS") << QString() << QStringLiteral("ca.pem") << QStringLiteral("pt_BR")
                                          << QStringLiteral("Não foi possível conectar ao servidor de aplicação \"{object}\" em 127.0.0.1:{port}: ");
}

void TestConnection::tlsVerification()
{
    QFETCH(QString, certificate);
    QFETCH(QString, caFile);
    QFETCH(QString, language);
    QFETCH(QString, error);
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
    config.serverTls = true;
    config.serverCaFile = caFile.isEmpty() ? QString() : m_dir.filePath(caFile);
    SetHostConfig(config);
    auto net = Net(server.Port());
    QString raised;
    try {
        QCOMPARE(Schedules(*net).rows.size(), 4);
    } catch (const Exception &e) {
        raised = e.Message();
    }
    if (error.isEmpty()) {
        QVERIFY2(raised.isEmpty(), qPrintable(raised));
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
    QVERIFY(!net->Connected());
}

void TestConnection::tokenOnEveryCall()
{
    TServer server(m_db->Url(), {QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(server.IsRunning());
    auto net = Net(server.Port());
    QVERIFY(ServerRequiresLogin(*net));
    QCOMPARE(RefusalOf([&] { Schedules(*net); }), RpcCode::LoginRequired);

    QString refusal;
    QCOMPARE(RefusalOf([&] { LogIn(*net, QStringLiteral("ana"), QStringLiteral("errada")); }, &refusal), RpcCode::LoginFailed);
    QVERIFY(!refusal.isEmpty());
    QVERIFY(!LoginSession().IsSet());

    LogIn(*net, QStringLiteral("ana"), Password);
    const TLoginSession session = LoginSession();
    QCOMPARE(session.login, QStringLiteral("ana"));
    QCOMPARE(session.name, QStringLiteral("Ana Souza"));
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT LOGIN FROM SESSAO WHERE HASHTOKEN = '%1'").arg(HashOf(session.token))),
             QStringLiteral("ana"));
    QVERIFY(session.expires > QDateTime::currentDateTime().addSecs(3600));
    // The token goes with every call, on this connection and on a new one.
    QCOMPARE(Schedules(*net).rows.size(), 4);
    auto another = Net(server.Port());
    QCOMPARE(Schedules(*another).rows.size(), 4);
}

void TestConnection::newLoginWhenAsked_data()
{
    QTest::addColumn<bool>("expired");   // else no login at all
    QTest::addColumn<QString>("handler"); // "logs in", "cancelled", "says so without a login", "none"
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("refusal"); // 0: the call works
    QTest::newRow("no login, the handler logs in") << false << QStringLiteral("logs in") << 1 << 0;
    QTest::newRow("expired, the handler logs in") << true << QStringLiteral("logs in") << 1 << 0;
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
        Expire(LoginSession().token);
    }
    const QString before = LoginSession().token;
    int times = 0;
    if (handler != QLatin1String("none")) {
        SetLoginHandler([&] {
            ++times;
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
        QVERIFY(LoginSession().IsSet() && LoginSession().token != before);
    }
}

void TestConnection::renewal_data()
{
    QTest::addColumn<double>("lifeGone");
    QTest::addColumn<bool>("endedAtTheServer");
    QTest::addColumn<bool>("renewed");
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
    const qint64 life = session.obtained.secsTo(session.expires);
    session.obtained = QDateTime::currentDateTime().addSecs(-qint64(life * lifeGone));
    session.expires = session.obtained.addSecs(life);
    SetLoginSession(session);
    if (endedAtTheServer)
        Expire(session.token);
    int asked = 0;
    SetLoginHandler([&] {
        ++asked;
        LogIn(*Net(server.Port()), QStringLiteral("ana"), Password);
        return true;
    });

    QCOMPARE(Schedules(*net).rows.size(), 4);
    QCOMPARE(asked, endedAtTheServer ? 1 : 0);
    const TLoginSession now = LoginSession();
    QCOMPARE(now.token != session.token, renewed || endedAtTheServer);
    QCOMPARE(now.login, QStringLiteral("ana"));
    // A renewed token is ended at the server.
    if (renewed) {
        SetLoginHandler({});
        TLoginSession stale = LoginSession();
        stale.token = session.token;
        SetLoginSession(stale);
        QCOMPARE(RefusalOf([&] { Schedules(*net); }), RpcCode::SessionInvalid);
    }
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
