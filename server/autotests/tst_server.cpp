#include "db/Database.h"
#include "server/Dispatcher.h"
#include "server/Metrics.h"
#include "server/Options.h"
#include "server/ProxyHeader.h"
#include "server/QueryPacket.h"
#include "services/appserver/MethodTable.h"
#include "services/appserver/RpcError.h"
#include "services/appserver/ServerObject.h"
#include "tests/ServerFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <new>
#include <stdexcept>

namespace {

// What the connection throws as it opens: the way a call meets an exception that is
// none of the server's own errors.
std::function<void()> throwOnOpen;

class TThrowingDriver : public QSqlDriver
{
public:
    bool hasFeature(DriverFeature) const override { return false; }
    bool open(const QString &, const QString &, const QString &, const QString &, int, const QString &) override
    {
        throwOnOpen();
        return false;
    }
    void close() override {}
    QSqlResult *createResult() const override { return nullptr; }
};

QString Summary(const TServerOptions &o)
{
    const char *actions[] = {"serve", "init-demo", "migrate", "help", "version", "user", "check-config"};
    const TServerSettings &s = o.settings;
    // The I/O threads' default follows the machine's processors.
    const QString io = s.ioThreads == TServerSettings().ioThreads ? QStringLiteral("default") : QString::number(s.ioThreads);
    return QStringLiteral("%1 %2 %3:%4 io=%5 workers=%6 maxLine=%7 maxOutput=%8 idle=%9 call=%10 connections=%11 scale=%12")
        .arg(QLatin1String(actions[int(o.action)]), s.database.Describe(), s.address.toString())
        .arg(s.port)
        .arg(io)
        .arg(s.workers)
        .arg(s.maxLineBytes)
        .arg(s.maxOutputBytes)
        .arg(s.idleTimeoutMs)
        .arg(s.callTimeoutMs)
        .arg(s.maxConnections)
        .arg(o.scale);
}

// The settings of `args`, with `config` as their settings file (appserver.ini in `dir`)
// when it is not empty.
std::optional<TServerOptions> ParsedWithFile(QStringList args, const QString &config, const QTemporaryDir &dir, QString *error)
{
    if (!config.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("appserver.ini")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size()) {
            *error = QStringLiteral("could not write ") + file.fileName();
            return std::nullopt;
        }
        args << QStringLiteral("--config") << file.fileName();
    }
    return ParseServerOptions(QStringList{QStringLiteral("appserver")} + args, error);
}

// A start the settings refuse: exit code 2, nothing on standard output, and standard
// error beginning with `message`.
void ExpectRefusedStart(QProcess &appserver, const QString &message)
{
    QVERIFY(appserver.waitForFinished(30000));
    const QString err = QString::fromUtf8(appserver.readAllStandardError());
    QVERIFY2(err.startsWith(message), qPrintable(err));
    QCOMPARE(appserver.exitCode(), 2);
    QVERIFY(appserver.readAllStandardOutput().isEmpty());
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void options_data();
    void options();
    void helpListsEverySetting();
    void programExitCodes_data();
    void programExitCodes();
    void checkConfig_data();
    void checkConfig();
    void metricsListen_data();
    void metricsListen();
    void packagedConfigGivesTheDefaults();
    void anyExceptionIsAnInternalError_data();
    void anyExceptionIsAnInternalError();
    void passwordNeverPrinted_data();
    void passwordNeverPrinted();
    void listenPolicy_data();
    void listenPolicy();
    void metricsListenPolicy_data();
    void metricsListenPolicy();
    void missingSqliteDatabaseIsNotMade_data();
    void missingSqliteDatabaseIsNotMade();
    void logLinesCannotBeForged_data();
    void logLinesCannotBeForged();
    void hangupWithoutTlsIsLoggedAndIgnored();
    void packetFromLibpqIsTheDriversPacket_data();
    void packetFromLibpqIsTheDriversPacket();
    void balancerSettings_data();
    void balancerSettings();
    void proxyHeader_data();
    void proxyHeader();
    void methodTableRoutesLines_data();
    void methodTableRoutesLines();
    void methodTableCountsArguments_data();
    void methodTableCountsArguments();
    void handshakeAndMetricsListTheTable();

private:
    QTemporaryDir m_dir;
    QString m_servedUrl; // a database made once, for the tests that only start a server on it
};

void TestServer::initTestCase()
{
    // This program's SQLite is the throwing driver (a registered driver wins over the plug-in).
    QSqlDatabase::registerSqlDriver(QStringLiteral("QSQLITE"), new QSqlDriverCreator<TThrowingDriver>);
    for (const char *name : {"APPSERVER_DB", "APPSERVER_LISTEN", "APPSERVER_IO_THREADS", "APPSERVER_WORKERS", "APPSERVER_MAX_LINE", "APPSERVER_MAX_OUTPUT",
                             "APPSERVER_IDLE_TIMEOUT", "APPSERVER_CALL_TIMEOUT", "APPSERVER_MAX_CONNECTIONS",
                             "APPSERVER_SCALE", "APPSERVER_CONFIG", "APPSERVER_METRICS_LISTEN", "APPSERVER_METRICS_PUBLIC"})
        qunsetenv(name);
    m_servedUrl = QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("served.db"));
    QCOMPARE(ServerFixture::RunAppServer({QStringLiteral("--db"), m_servedUrl, QStringLiteral("--migrate")}), 0);
}

void TestServer::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("workersEnv");
    QTest::addColumn<QString>("config"); // INI text; a file is made for it and named by --config
    QTest::addColumn<QString>("expected"); // the summary, or the start of the error (%FILE: the file's name)
    const QString db = QStringLiteral("--db"), sqlite = QStringLiteral("sqlite:/tmp/x.db");
    const QString defaults = QStringLiteral("io=default workers=8 maxLine=1048576 maxOutput=67108864 idle=120000 call=300000 connections=1000 scale=1");
    QTest::newRow("defaults") << QStringList{db, sqlite} << QString() << QString()
                              << QStringLiteral("serve sqlite:/tmp/x.db 127.0.0.1:8211 ") + defaults;
    QTest::newRow("every flag")
        << QStringList{db, QStringLiteral("postgresql://p@/c?host=/run/pg&port=5433"), QStringLiteral("--listen"),
                       QStringLiteral("[::1]:0"), QStringLiteral("--io-threads"), QStringLiteral("5"), QStringLiteral("--workers"), QStringLiteral("16"), QStringLiteral("--max-line"),
                       QStringLiteral("2048"), QStringLiteral("--max-output"), QStringLiteral("2097152"), QStringLiteral("--idle-timeout"), QStringLiteral("5"),
                       QStringLiteral("--call-timeout"), QStringLiteral("7"), QStringLiteral("--max-connections"),
                       QStringLiteral("9"), QStringLiteral("--scale"), QStringLiteral("3"), QStringLiteral("--init-demo")}
        << QString() << QString()
        << QStringLiteral("init-demo postgresql://p@/run/pg:5433/c ::1:0 io=5 workers=16 maxLine=2048 maxOutput=2097152 idle=5000 call=7000 "
                          "connections=9 scale=3");
    QTest::newRow("migrate") << QStringList{db, sqlite, QStringLiteral("--migrate")} << QString() << QString()
                             << QStringLiteral("migrate sqlite:/tmp/x.db 127.0.0.1:8211 ") + defaults;
    QTest::newRow("help needs nothing else") << QStringList{QStringLiteral("--help")} << QString() << QString()
                                             << QStringLiteral("help sqlite: 127.0.0.1:8211 ") + defaults;
    QTest::newRow("the environment over the file")
        << QStringList{} << QStringLiteral("4") << QStringLiteral("database=sqlite:/tmp/f.db\nworkers=2\nlisten=127.0.0.2:9000\n")
        << QStringLiteral("serve sqlite:/tmp/f.db 127.0.0.2:9000 io=default workers=4 maxLine=1048576 maxOutput=67108864 idle=120000 call=300000 "
                          "connections=1000 scale=1");
    QTest::newRow("the flag over the environment") << QStringList{db, sqlite, QStringLiteral("--workers"), QStringLiteral("3")}
                                                   << QStringLiteral("4") << QString()
                                                   << QStringLiteral("serve sqlite:/tmp/x.db 127.0.0.1:8211 io=default workers=3 "
                                                                     "maxLine=1048576 maxOutput=67108864 idle=120000 call=300000 connections=1000 scale=1");
    QTest::newRow("no database") << QStringList{} << QString() << QString() << QStringLiteral("no database given");
    QTest::newRow("a password in the URL") << QStringList{db, QStringLiteral("postgresql://p:segredo@h/c")} << QString()
                                           << QString() << QStringLiteral("--db: Invalid database URL \"postgresql://p@h/c\"");
    QTest::newRow("io threads 0") << QStringList{db, sqlite, QStringLiteral("--io-threads"), QStringLiteral("0")} << QString()
                                  << QString() << QStringLiteral("--io-threads: \"0\" is not a number from 1 to 64");
    QTest::newRow("workers 0") << QStringList{db, sqlite, QStringLiteral("--workers"), QStringLiteral("0")} << QString()
                               << QString() << QStringLiteral("--workers: \"0\" is not a number from 1 to 256");
    QTest::newRow("workers from the environment, bad") << QStringList{db, sqlite} << QStringLiteral("many") << QString()
                                                       << QStringLiteral("APPSERVER_WORKERS: \"many\"");
    QTest::newRow("line too short") << QStringList{db, sqlite, QStringLiteral("--max-line"), QStringLiteral("10")} << QString()
                                    << QString() << QStringLiteral("--max-line: \"10\"");
    QTest::newRow("output budget below a MiB") << QStringList{db, sqlite, QStringLiteral("--max-output"), QStringLiteral("65536")}
                                               << QString() << QString() << QStringLiteral("--max-output: \"65536\"");
    QTest::newRow("call time-out 0") << QStringList{db, sqlite, QStringLiteral("--call-timeout"), QStringLiteral("0")}
                                     << QString() << QString() << QStringLiteral("--call-timeout: \"0\"");
    QTest::newRow("a name to listen on") << QStringList{db, sqlite, QStringLiteral("--listen"), QStringLiteral("localhost:1")}
                                         << QString() << QString() << QStringLiteral("--listen: \"localhost:1\"");
    QTest::newRow("a port out of range") << QStringList{db, sqlite, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")}
                                         << QString() << QString() << QStringLiteral("--listen: port 99999 is out of range");
    QTest::newRow("a config file that is not there")
        << QStringList{db, sqlite, QStringLiteral("--config"), QStringLiteral("/nonexistent.ini")} << QString() << QString()
        << QStringLiteral("the config file /nonexistent.ini does not exist");
    QTest::newRow("version needs nothing else") << QStringList{QStringLiteral("--version")} << QString() << QString()
                                                << QStringLiteral("version sqlite: 127.0.0.1:8211 ") + defaults;
    QTest::newRow("no port to listen on") << QStringList{db, sqlite, QStringLiteral("--listen"), QStringLiteral("127.0.0.1")}
                                          << QString() << QString() << QStringLiteral("--listen: \"127.0.0.1\"");
    QTest::newRow("unknown option") << QStringList{db, sqlite, QStringLiteral("--wokers"), QStringLiteral("2")} << QString()
                                    << QString() << QStringLiteral("Unknown option 'wokers'.");
    QTest::newRow("an argument") << QStringList{db, sqlite, QStringLiteral("serve")} << QString() << QString()
                                 << QStringLiteral("unexpected argument \"serve\"");

    // The settings file: a key that is no setting stops the start, a bad value is named by
    // file, line and key.
    const QString fileDb = QStringLiteral("database=sqlite:/tmp/f.db\n");
    QTest::newRow("a misspelt key") << QStringList{} << QString() << fileDb + QStringLiteral("tlsCertificat=/x\n")
                                    << QStringLiteral("%FILE:2: unknown setting tlsCertificat");
    QTest::newRow("every unknown key, in the file's order")
        << QStringList{} << QString() << QStringLiteral("[General]\nworker=2\n") + fileDb + QStringLiteral("; a comment\nlistenn=1\n")
        << QStringLiteral("%FILE:2: unknown setting worker\n%FILE:5: unknown setting listenn");
    QTest::newRow("a key of another section") << QStringList{} << QString() << fileDb + QStringLiteral("[tls]\ncertificate=/x\n")
                                              << QStringLiteral("%FILE:3: unknown setting tls/certificate");
    QTest::newRow("a hash starts no comment") << QStringList{} << QString() << fileDb + QStringLiteral("#workers=2\n")
                                              << QStringLiteral("%FILE:2: unknown setting #workers");
    QTest::newRow("an unknown key after a continued line")
        << QStringList{} << QString() << fileDb + QStringLiteral("listen=127.0.0.1:\\\n8211\nworkrs=2\n")
        << QStringLiteral("%FILE:4: unknown setting workrs");
    QTest::newRow("a continued line is one value")
        << QStringList{} << QString() << fileDb + QStringLiteral("listen=127.0.0.3:\\\n9000\n")
        << QStringLiteral("serve sqlite:/tmp/f.db 127.0.0.3:9000 io=default workers=8 maxLine=1048576 maxOutput=67108864 idle=120000 "
                          "call=300000 connections=1000 scale=1");
    QTest::newRow("a bad number in the file") << QStringList{} << QString() << fileDb + QStringLiteral("\nworkers=abc\n")
                                              << QStringLiteral("%FILE:3: workers: \"abc\" is not a number from 1 to 256");
    QTest::newRow("a bad switch in the file") << QStringList{} << QString() << fileDb + QStringLiteral("requireLogin=maybe\n")
                                              << QStringLiteral("%FILE:2: requireLogin: \"maybe\" is not on or off");
    QTest::newRow("a bad address in the file") << QStringList{} << QString() << fileDb + QStringLiteral("listen=localhost:1\n")
                                               << QStringLiteral("%FILE:2: listen: \"localhost:1\" is not ADDR:PORT");
    QTest::newRow("a bad database in the file") << QStringList{} << QString() << QStringLiteral("database=mysql://h/c\n")
                                                << QStringLiteral("%FILE:1: database: Invalid database URL");
    QTest::newRow("a key without its pair in the file") << QStringList{} << QString() << fileDb + QStringLiteral("tlsKey=/k\n")
                                                        << QStringLiteral("%FILE:2: tlsKey: --tls-certificate and --tls-key go together");
    QTest::newRow("a bad value in the file under a good flag")
        << QStringList{QStringLiteral("--workers"), QStringLiteral("3")} << QString() << fileDb + QStringLiteral("workers=abc\n")
        << QStringLiteral("serve sqlite:/tmp/f.db 127.0.0.1:8211 io=default workers=3 maxLine=1048576 maxOutput=67108864 idle=120000 "
                          "call=300000 connections=1000 scale=1");
    QTest::newRow("check the config file") << QStringList{QStringLiteral("--check-config")} << QString() << fileDb
                                           << QStringLiteral("check-config sqlite:/tmp/f.db 127.0.0.1:8211 ") + defaults;
    QTest::newRow("check a bad config file") << QStringList{QStringLiteral("--check-config")} << QString()
                                             << fileDb + QStringLiteral("tlsCertificat=/x\n")
                                             << QStringLiteral("%FILE:2: unknown setting tlsCertificat");
    QTest::newRow("check one file") << QStringList{QStringLiteral("--check-config"), QStringLiteral("a"), QStringLiteral("b")}
                                    << QString() << QString() << QStringLiteral("--check-config takes one file");
    QTest::newRow("check without migrating") << QStringList{db, sqlite, QStringLiteral("--check-config"), QStringLiteral("--migrate")}
                                             << QString() << QString() << QStringLiteral("--check-config takes one file");
}

void TestServer::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, workersEnv);
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    if (!workersEnv.isEmpty())
        qputenv("APPSERVER_WORKERS", workersEnv.toUtf8());
    QString error;
    const std::optional<TServerOptions> options = ParsedWithFile(args, config, dir, &error);
    qunsetenv("APPSERVER_WORKERS");
    expected.replace(QStringLiteral("%FILE"), dir.filePath(QStringLiteral("appserver.ini")));
    if (options)
        QCOMPARE(Summary(*options), expected);
    else
        QVERIFY2(error.startsWith(expected), qPrintable(error));
    QVERIFY(!error.contains(QStringLiteral("segredo")));
}

void TestServer::helpListsEverySetting()
{
    const QString help = ServerHelpText();
    for (const char *text : {"--db", "APPSERVER_DB", "key database", "--listen", "APPSERVER_LISTEN", "--io-threads", "APPSERVER_IO_THREADS", "--workers", "--max-line",
                             "--idle-timeout", "--call-timeout", "APPSERVER_CALL_TIMEOUT", "key callTimeout",
                             "--max-connections", "--scale", "--config", "--init-demo", "--migrate", "--metrics-listen",
                             "APPSERVER_METRICS_LISTEN", "key metricsListen", "--metrics-public", "APPSERVER_METRICS_PUBLIC"})
        QVERIFY2(help.contains(QLatin1String(text)), text);
}

void TestServer::programExitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stdErr"); // a line it holds
    QTest::addColumn<QString>("stdOut");
    const QString hint = QStringLiteral("Try 'appserver --help'.");
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QString()
                             << QStringLiteral("appserver " PROJECT_VERSION);
    QTest::newRow("port out of range") << QStringList{QStringLiteral("--db"), QStringLiteral("sqlite::memory:"),
                                                      QStringLiteral("--listen"), QStringLiteral("127.0.0.1:99999")}
                                       << 2 << hint << QString();
    QTest::newRow("config file missing") << QStringList{QStringLiteral("--db"), QStringLiteral("sqlite::memory:"),
                                                        QStringLiteral("--config"), QStringLiteral("/nonexistent.ini")}
                                         << 2 << hint << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << hint << QString();
}

// Every usage error ends the same way: code 2 and where to look.
void TestServer::programExitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, stdErr);
    QFETCH(QString, stdOut);
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"), args);
    QVERIFY(appserver.waitForFinished(10000));
    QCOMPARE(appserver.exitCode(), code);
    const QStringList err = QString::fromUtf8(appserver.readAllStandardError()).split(QLatin1Char('\n'));
    const QStringList out = QString::fromUtf8(appserver.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (!stdErr.isEmpty())
        QVERIFY2(err.contains(stdErr), qPrintable(err.join(QLatin1Char('\n'))));
    if (!stdOut.isEmpty())
        QVERIFY2(out.contains(stdOut), qPrintable(out.join(QLatin1Char('\n'))));
}

void TestServer::checkConfig_data()
{
    QTest::addColumn<QString>("config"); // INI text of the file %FILE; empty: none
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // the start of a line of standard output (code 0) or error
    const QString check = QStringLiteral("--check-config"), file = QStringLiteral("%FILE");
    const QString fileDb = QStringLiteral("database=sqlite:/tmp/f.db\nlisten=127.0.0.1:0\n");
    QTest::newRow("a right file") << fileDb << QStringList{check, file} << 0 << QStringLiteral("%FILE: the settings are right");
    QTest::newRow("the file of --config") << fileDb << QStringList{QStringLiteral("--config"), file, check} << 0
                                          << QStringLiteral("%FILE: the settings are right");
    QTest::newRow("the packaged file")
        << QString() << QStringList{check, qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/../packaging/appserver.conf")} << 0
        << qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/../packaging/appserver.conf: the settings are right");
    QTest::newRow("no file") << QString() << QStringList{check, QStringLiteral("--db"), QStringLiteral("sqlite:/tmp/x.db")} << 0
                             << QStringLiteral("no config file: the settings are right");
    QTest::newRow("a misspelt key") << fileDb + QStringLiteral("tlsCertificat=/x\n") << QStringList{check, file} << 2
                                    << QStringLiteral("appserver: %FILE:3: unknown setting tlsCertificat");
    QTest::newRow("a misspelt key stops the start") << fileDb + QStringLiteral("tlsCertificat=/x\n")
                                                    << QStringList{QStringLiteral("--config"), file} << 2
                                                    << QStringLiteral("appserver: %FILE:3: unknown setting tlsCertificat");
    QTest::newRow("a bad value") << fileDb + QStringLiteral("workers=abc\n") << QStringList{check, file} << 2
                                 << QStringLiteral("appserver: %FILE:3: workers: \"abc\" is not a number from 1 to 256");
    QTest::newRow("a file that is not there") << QString() << QStringList{check, QStringLiteral("/nonexistent.ini")} << 2
                                              << QStringLiteral("appserver: the config file /nonexistent.ini does not exist");
    QTest::newRow("the database is not opened") << QStringLiteral("database=sqlite:/nonexistent/folder/x.db\n")
                                                << QStringList{check, file} << 0 << QStringLiteral("%FILE: the settings are right");
    QTest::newRow("the TLS files are read")
        << fileDb + QStringLiteral("tlsCertificate=/nonexistent.pem\ntlsKey=/nonexistent.key\n") << QStringList{check, file} << 2
        << QStringLiteral("appserver: cannot read the TLS certificate file /nonexistent.pem");
    QTest::newRow("the listen policy holds") << QStringLiteral("database=sqlite:/tmp/f.db\nlisten=0.0.0.0:8211\n")
                                             << QStringList{check, file} << 2 << QStringLiteral("appserver: will not listen on 0.0.0.0");
}

// --check-config through the program: its exit code and what it says, without serving.
void TestServer::checkConfig()
{
    QFETCH(QString, config);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, output);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("appserver.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    file.close();
    args.replaceInStrings(QStringLiteral("%FILE"), path);
    output.replace(QStringLiteral("%FILE"), path);
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"), args);
    QVERIFY(appserver.waitForFinished(10000));
    QCOMPARE(appserver.exitCode(), code);
    const QByteArray text = code == 0 ? appserver.readAllStandardOutput() : appserver.readAllStandardError();
    const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(output); }),
             text.constData());
    QVERIFY2(!QString::fromUtf8(text).contains(QStringLiteral("listening on")), text.constData());
}

void TestServer::metricsListen_data()
{
    QTest::addColumn<QString>("value");    // empty: not given
    QTest::addColumn<QString>("expected"); // ADDR:PORT, "off", or the start of the error
    QTest::newRow("off by default") << QString() << QStringLiteral("off");
    QTest::newRow("a port alone is loopback") << QStringLiteral("9464") << QStringLiteral("127.0.0.1:9464");
    QTest::newRow("every address") << QStringLiteral("0.0.0.0:9100") << QStringLiteral("0.0.0.0:9100");
    QTest::newRow("IPv6") << QStringLiteral("[::1]:0") << QStringLiteral("::1:0");
    QTest::newRow("a name") << QStringLiteral("localhost:9100") << QStringLiteral("--metrics-listen: \"localhost:9100\"");
    QTest::newRow("no number") << QStringLiteral("metrics") << QStringLiteral("--metrics-listen: \"metrics\"");
    QTest::newRow("port too high") << QStringLiteral("70000") << QStringLiteral("--metrics-listen: port 70000 is out of range");
}

void TestServer::metricsListen()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QStringList args{QStringLiteral("appserver"), QStringLiteral("--db"), QStringLiteral("sqlite:/tmp/x.db")};
    if (!value.isEmpty())
        args << QStringLiteral("--metrics-listen") << value;
    QString error;
    const std::optional<TServerOptions> options = ParseServerOptions(args, &error);
    if (!options) {
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        return;
    }
    QCOMPARE(options->metricsAddress ? options->metricsAddress->toString() + QLatin1Char(':') + QString::number(options->metricsPort)
                                     : QStringLiteral("off"),
             expected);
}

// The config file the server package installs: its database, every other setting at
// its default, so that its commented lines tell the truth.
void TestServer::packagedConfigGivesTheDefaults()
{
    const QString conf = qEnvironmentVariable("DOCS_DIR") + QStringLiteral("/../packaging/appserver.conf");
    QVERIFY(QFile::exists(conf));
    QString error;
    const std::optional<TServerOptions> options =
        ParseServerOptions({QStringLiteral("appserver"), QStringLiteral("--config"), conf}, &error);
    QVERIFY2(options, qPrintable(error));
    QCOMPARE(Summary(*options), QStringLiteral("serve sqlite:/var/lib/gerreqprod/appserver.db 127.0.0.1:8211 io=default workers=8 "
                                               "maxLine=1048576 maxOutput=67108864 idle=120000 call=300000 connections=1000 scale=1"));
    QVERIFY(!options->metricsAddress);
}

void TestServer::anyExceptionIsAnInternalError_data()
{
    QTest::addColumn<std::function<void()>>("thrower");
    QTest::addColumn<QString>("logged");
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); }) << QStringLiteral("std::bad_alloc");
    QTest::newRow("a standard exception") << std::function<void()>([] { throw std::runtime_error("disco cheio"); })
                                          << QStringLiteral("disco cheio");
    QTest::newRow("not a standard exception") << std::function<void()>([] { throw 7; }) << QStringLiteral("unknown type");
}

void TestServer::anyExceptionIsAnInternalError()
{
    QFETCH(std::function<void()>, thrower);
    QFETCH(QString, logged);
    throwOnOpen = thrower;
    TDatabaseUrl url;
    url.path = QStringLiteral("/tmp/never-opened.db");
    const QByteArray line = R"({"jsonrpc":"2.0","id":5,"method":"QRV31500.rdmGerReqProd.GetPesqProgServ",)"
                            R"("params":["0001","T","","01/03/2026","31/03/2026"]})";
    const TCallOutcome out = HandleRequest(line, QStringLiteral("test"), url, 0);
    QVERIFY2(out.outcome.startsWith(QStringLiteral("error -32603 (")), qPrintable(out.outcome));
    QVERIFY2(out.outcome.contains(logged), qPrintable(out.outcome));
    const QJsonObject reply = QJsonDocument::fromJson(out.reply).object();
    QCOMPARE(reply.value(QLatin1String("id")).toInt(), 5);
    const QJsonObject error = reply.value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), -32603);
    QCOMPARE(error.value(QLatin1String("message")).toString(),
             QStringLiteral("Erro interno do servidor de aplicação; veja o registro do servidor."));
    // The worker goes on answering.
    const TCallOutcome next =
        HandleRequest(R"({"jsonrpc":"2.0","id":6,"method":"QRV31500.rdmGerReqProd.Handshake"})", QStringLiteral("test"), url, 0);
    QCOMPARE(next.outcome, QStringLiteral("ok"));
    CloseWorkerDatabase();
}

void TestServer::passwordNeverPrinted_data()
{
    QTest::addColumn<QString>("from"); // flag, environment or config
    QTest::addColumn<QString>("url");
    const QStringList urls = {QStringLiteral("postgresql://p:segredo@h/c"), QStringLiteral("postgresql://p:segredo@h:abc/c"),
                              QStringLiteral("postgres://p:seg@redo@h/c"), QStringLiteral("postgresql://p@h/c?password=segredo"),
                              QStringLiteral("postgresql://p:segredo"), QStringLiteral("host=h password=segredo dbname=c"),
                              QStringLiteral("postgresql://p@h/c?sslpassword=segredo")};
    for (const QString &from : {QStringLiteral("flag"), QStringLiteral("environment"), QStringLiteral("config")}) {
        for (const QString &url : urls)
            QTest::addRow("%s, %s", qPrintable(from), qPrintable(url)) << from << url;
    }
    // A URL that is read, the password in libpq's variable, the database not reached.
    QTest::newRow("PGPASSWORD") << QStringLiteral("PGPASSWORD") << QStringLiteral("postgresql://p@127.0.0.1:1/c");
}

// However the URL came, the program's refusal names it without its password.
void TestServer::passwordNeverPrinted()
{
    QFETCH(QString, from);
    QFETCH(QString, url);
    QTemporaryDir dir;
    QProcess appserver;
    QStringList args;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString origin = dir.filePath(QStringLiteral("appserver.conf:1: database")); // where the message says the URL came from
    if (from == QLatin1String("flag")) {
        args << QStringLiteral("--db") << url;
        origin = QStringLiteral("--db");
    } else if (from == QLatin1String("PGPASSWORD")) {
        args << QStringLiteral("--db") << url;
        environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("segredo"));
    } else if (from == QLatin1String("environment")) {
        environment.insert(QStringLiteral("APPSERVER_DB"), url);
        origin = QStringLiteral("APPSERVER_DB");
    } else {
        QFile config(dir.filePath(QStringLiteral("appserver.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("database=\"" + url.toUtf8() + "\"\n");
        config.close();
        args << QStringLiteral("--config") << config.fileName();
    }
    appserver.setProcessEnvironment(environment);
    appserver.start(qEnvironmentVariable("APPSERVER"), args);
    QVERIFY(appserver.waitForFinished(30000));
    const QByteArray err = appserver.readAllStandardError() + appserver.readAllStandardOutput();
    if (from == QLatin1String("PGPASSWORD")) {
        QCOMPARE(appserver.exitCode(), 1);
        QVERIFY2(err.startsWith("appserver: Cannot open the database postgresql://p@127.0.0.1:1/c"), err.constData());
    } else {
        QCOMPARE(appserver.exitCode(), 2);
        QVERIFY2(err.startsWith("appserver: " + origin.toUtf8() + ": Invalid database URL \""), err.constData());
    }
    QVERIFY2(!err.contains("segredo") && !err.contains("redo"), err.constData());
}

void TestServer::listenPolicy_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("refusal"); // what stops the start; empty when it listens
    QTest::addColumn<bool>("warned");
    const QStringList insecure = {QStringLiteral("--insecure"), QStringLiteral("on")};
    const QStringList login = {QStringLiteral("--require-login"), QStringLiteral("on")};
    // Never read: the policy refuses before the files are.
    const QStringList tls = {QStringLiteral("--tls-certificate"), QStringLiteral("/nonexistent/c.pem"), QStringLiteral("--tls-key"),
                             QStringLiteral("/nonexistent/k.pem")};
    const QString both = QStringLiteral("without TLS (--tls-certificate and --tls-key) and required login (--require-login on);");
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << QStringList() << QString() << false;
    QTest::newRow("127.0.0.2, loopback too") << QStringLiteral("127.0.0.2") << QStringList() << QString() << false;
    QTest::newRow("::1") << QStringLiteral("[::1]") << QStringList() << QString() << false;
    QTest::newRow("loopback with insecure, nothing to warn of") << QStringLiteral("127.0.0.1") << insecure << QString() << false;
    QTest::newRow("every IPv4 address") << QStringLiteral("0.0.0.0") << QStringList() << both << false;
    QTest::newRow("every IPv6 address") << QStringLiteral("[::]") << QStringList() << both << false;
    QTest::newRow("an address not on this machine") << QStringLiteral("198.51.100.7") << QStringList() << both << false;
    QTest::newRow("login without TLS") << QStringLiteral("0.0.0.0") << login
                                       << QStringLiteral("without TLS (--tls-certificate and --tls-key);") << false;
    QTest::newRow("TLS without login") << QStringLiteral("0.0.0.0") << tls
                                       << QStringLiteral("without required login (--require-login on);") << false;
    QTest::newRow("insecure") << QStringLiteral("0.0.0.0") << insecure << QString() << true;
}

// Beyond loopback only with TLS and login, or on purpose with a warning each start. A
// refused start binds nothing: the port it is given is held on 127.0.0.1 here, so that
// binding every address would fail otherwise than the policy does. Only 127.0.0.1 is
// called.
void TestServer::listenPolicy()
{
    QFETCH(QString, address);
    QFETCH(QStringList, extra);
    QFETCH(QString, refusal);
    QFETCH(bool, warned);
    const QString db = m_servedUrl;
    QTcpServer held;
    if (!refusal.isEmpty())
        QVERIFY(held.listen(QHostAddress::LocalHost));
    const QString listen = address + QLatin1Char(':') + QString::number(held.isListening() ? held.serverPort() : 0);
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"),
                    QStringList{QStringLiteral("--db"), db, QStringLiteral("--listen"), listen} + extra);
    if (!refusal.isEmpty()) {
        ExpectRefusedStart(appserver, QStringLiteral("appserver: will not listen on %1, beyond loopback, %2")
                                          .arg(QHostAddress(address.remove(QLatin1Char('[')).remove(QLatin1Char(']'))).toString(), refusal));
        return;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (!out.contains('\n') && timer.elapsed() < 30000 && appserver.state() != QProcess::NotRunning) {
        appserver.waitForReadyRead(200);
        out += appserver.readAllStandardOutput();
    }
    QVERIFY2(out.startsWith("listening on "), out.constData());
    const QByteArray where = out.mid(13, out.indexOf(' ', 13) - 13);
    const quint16 port = quint16(where.mid(where.lastIndexOf(':') + 1).toUInt());
    const bool v6 = address.startsWith(QLatin1Char('['));
    const QHostAddress target = address == QLatin1String("0.0.0.0") ? QHostAddress(QHostAddress::LocalHost)
                                                                    : QHostAddress(address.mid(v6 ? 1 : 0, address.size() - (v6 ? 2 : 0)));
    QVERIFY(target.isLoopback());
    QTcpSocket client;
    client.connectToHost(target, port);
    QVERIFY(client.waitForConnected(5000));
    client.write(ServerFixture::Line(QStringLiteral("Handshake"), {}));
    while (!client.canReadLine() && client.waitForReadyRead(5000)) {
    }
    QVERIFY(client.readLine().contains("\"ok\":true"));
    appserver.terminate();
    QVERIFY(appserver.waitForFinished(30000));
    const QByteArray err = appserver.readAllStandardError();
    QCOMPARE(err.contains("warning: listening on 0.0.0.0, beyond loopback, without TLS (--tls-certificate and --tls-key) "
                          "and required login (--require-login on) (--insecure on)"),
             warned);
}

void TestServer::metricsListenPolicy_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("warned");
    const QStringList beyond = {QStringLiteral("--metrics-public"), QStringLiteral("on")};
    QTest::newRow("a port alone") << QStringLiteral("0") << QStringList() << false << false;
    QTest::newRow("::1") << QStringLiteral("[::1]:0") << QStringList() << false << false;
    QTest::newRow("loopback, asked for beyond: nothing to warn of") << QStringLiteral("127.0.0.2:0") << beyond << false << false;
    QTest::newRow("every IPv4 address") << QStringLiteral("0.0.0.0:0") << QStringList() << true << false;
    QTest::newRow("every IPv6 address") << QStringLiteral("[::]:0") << QStringList() << true << false;
    QTest::newRow("an address not on this machine") << QStringLiteral("198.51.100.7:0") << QStringList() << true << false;
    QTest::newRow("metrics-public off") << QStringLiteral("0.0.0.0:0") << QStringList{QStringLiteral("--metrics-public"),
                                                                                          QStringLiteral("off")}
                                            << true << false;
    QTest::newRow("every IPv4 address, asked for") << QStringLiteral("0.0.0.0:0") << beyond << false << true;
}

// The metrics have no TLS and no login: beyond loopback only when asked for, with a
// warning on every start. A refused start opens no port at all. Only loopback is called.
void TestServer::metricsListenPolicy()
{
    QFETCH(QString, listen);
    QFETCH(QStringList, extra);
    QFETCH(bool, refused);
    QFETCH(bool, warned);
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"), QStringList{QStringLiteral("--db"), m_servedUrl, QStringLiteral("--listen"),
                                                                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--metrics-listen"), listen}
                                                           + extra);
    const QString address = listen.contains(QLatin1Char(':')) ? listen.left(listen.lastIndexOf(QLatin1Char(':'))).remove(QLatin1Char('[')).remove(QLatin1Char(']'))
                                                              : QStringLiteral("127.0.0.1");
    if (refused) {
        ExpectRefusedStart(appserver, QStringLiteral("appserver: will not serve the metrics on %1, beyond loopback, where anyone who "
                                                     "reaches it reads them (no TLS, no login); --metrics-public on to serve them so anyway\n")
                                          .arg(QHostAddress(address).toString()));
        return;
    }
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    static const QRegularExpression metrics(QStringLiteral("\nmetrics on http://(\\S+):(\\d+)/metrics\n"));
    QRegularExpressionMatch m;
    while (!(m = metrics.match(QString::fromUtf8(out))).hasMatch() && timer.elapsed() < 30000 && appserver.state() != QProcess::NotRunning) {
        appserver.waitForReadyRead(200);
        out += appserver.readAllStandardOutput();
    }
    QVERIFY2(m.hasMatch(), out.constData());
    QCOMPARE(m.captured(1), QHostAddress(address).toString());
    const QHostAddress target = QHostAddress(address).isLoopback() ? QHostAddress(address) : QHostAddress(QHostAddress::LocalHost);
    QTcpSocket client;
    client.connectToHost(target, quint16(m.captured(2).toUInt()));
    QVERIFY(client.waitForConnected(5000));
    client.write("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(client.waitForReadyRead(5000));
    QVERIFY(client.readLine().startsWith("HTTP/1.1 200 OK"));
    appserver.terminate();
    QVERIFY(appserver.waitForFinished(30000));
    QCOMPARE(appserver.readAllStandardError().contains("warning: serving the metrics on 0.0.0.0, beyond loopback "
                                                       "(--metrics-public on): anyone who reaches it reads them"),
             warned);
}

void TestServer::missingSqliteDatabaseIsNotMade_data()
{
    QTest::addColumn<QStringList>("args"); // after --db
    QTest::addColumn<bool>("made");
    QTest::newRow("serve") << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} << false;
    QTest::newRow("user list") << QStringList{QStringLiteral("user"), QStringLiteral("list")} << false;
    QTest::newRow("user add") << QStringList{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("ana"), QStringLiteral("--name"),
                                             QStringLiteral("Ana")}
                              << false;
    QTest::newRow("migrate") << QStringList{QStringLiteral("--migrate")} << true;
}

// A mistyped SQLite path stops the start, naming the file, and makes nothing: only the
// set-up makes a database.
void TestServer::missingSqliteDatabaseIsNotMade()
{
    QFETCH(QStringList, args);
    QFETCH(bool, made);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("typo.db"));
    QProcess appserver;
    appserver.start(qEnvironmentVariable("APPSERVER"), QStringList{QStringLiteral("--db"), QStringLiteral("sqlite:") + path} + args);
    appserver.closeWriteChannel();
    if (!appserver.waitForFinished(10000)) {
        appserver.kill();
        appserver.waitForFinished();
        QFAIL("it served");
    }
    QCOMPARE(appserver.exitCode(), made ? 0 : 2);
    QCOMPARE(QFileInfo::exists(path), made);
    if (made)
        return;
    QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    QCOMPARE(QString::fromUtf8(appserver.readAllStandardError()),
             QStringLiteral("appserver: the SQLite database %1 does not exist (appserver --migrate or --init-demo creates it)\n"
                            "Try 'appserver --help'.\n")
                 .arg(path));
}

void TestServer::logLinesCannotBeForged_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("logged"); // as the log line shows it
    QTest::newRow("a line break") << QStringLiteral("X\n2026-12-18T00:00:00.000 127.0.0.1:1 Login ok")
                                  << QStringLiteral("X\\n2026-12-18T00:00:00.000 127.0.0.1:1 Login ok");
    QTest::newRow("a carriage return") << QStringLiteral("X\rY") << QStringLiteral("X\\rY");
    QTest::newRow("a terminal escape") << QStringLiteral("X\x1b[2JY") << QStringLiteral("X\\x1b[2JY");
    QTest::newRow("a tab and DEL") << QStringLiteral("X\tY\x7f") << QStringLiteral("X\\tY\\x7f");
    QTest::newRow("C1 next line") << QStringLiteral("X\u0085Y") << QStringLiteral("X\\x85Y");
    QTest::newRow("Unicode line separator") << QStringLiteral("X\u2028Y") << QStringLiteral("X\\u2028Y");
    QTest::newRow("an escape already written") << QStringLiteral("X\\nY") << QStringLiteral("X\\\\nY");
    // What a terminal or viewer would show turned around or hidden.
    QTest::newRow("right-to-left override") << QStringLiteral("X\u202EY") << QStringLiteral("X\\u202eY");
    QTest::newRow("bidirectional embeddings and pop")
        << QStringLiteral("\u202A\u202B\u202C\u202D") << QStringLiteral("\\u202a\\u202b\\u202c\\u202d");
    QTest::newRow("bidirectional isolates")
        << QStringLiteral("\u2066\u2067\u2068\u2069") << QStringLiteral("\\u2066\\u2067\\u2068\\u2069");
    QTest::newRow("direction marks") << QStringLiteral("\u200E\u200F\u061C") << QStringLiteral("\\u200e\\u200f\\u061c");
    QTest::newRow("zero width space and byte order mark") << QStringLiteral("X\u200BY\uFEFF") << QStringLiteral("X\\u200bY\\ufeff");
    QTest::newRow("a tag character beyond the basic plane")
        << QString::fromUcs4(U"X\U000E0041Y") << QStringLiteral("X\\U000e0041Y");
    QTest::newRow("accents and a character beyond the basic plane stay")
        << QString::fromUcs4(U"Ação \U0001F600") << QString::fromUcs4(U"Ação \U0001F600");
}

// Whatever a caller puts in a method name, each call writes one log line, and what it
// sent shows escaped there.
void TestServer::logLinesCannotBeForged()
{
    QFETCH(QString, method);
    QFETCH(QString, logged);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    ServerFixture::TTestDatabase db(QStringLiteral("sqlite"));
    QCOMPARE(ServerFixture::RunAppServer({QStringLiteral("--db"), db.Url(), QStringLiteral("--migrate")}), 0);
    {
        ServerFixture::TServer server(db.Url(), {}, log);
        QVERIFY(server.IsRunning());
        const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), 1},
                                  {QStringLiteral("method"), method}};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject reply = ServerFixture::RawCall(server.Port(), QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
            QCOMPARE(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")).toInt(), -32601);
        }
        QCOMPARE(server.Stop(), 0);
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The stop's own line, maybe before the last call's: that is logged once its reply is out.
    QCOMPARE(lines.removeIf([](const QString &line) { return line.contains(QLatin1String(" stopping: ")); }), 1);
    QCOMPARE(lines.size(), 3);
    const QRegularExpression call(QStringLiteral("^\\S+ 127\\.0\\.0\\.1:\\d+ %1 \\d+ ms error -32601$").arg(QRegularExpression::escape(logged)));
    for (const QString &line : std::as_const(lines))
        QVERIFY2(call.match(line).hasMatch(), qPrintable(line));
}

// SIGHUP reads the TLS pair again; a server without TLS says so and goes on serving.
void TestServer::hangupWithoutTlsIsLoggedAndIgnored()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    ServerFixture::TTestDatabase db(QStringLiteral("sqlite"));
    QCOMPARE(ServerFixture::RunAppServer({QStringLiteral("--db"), db.Url(), QStringLiteral("--migrate")}), 0);
    ServerFixture::TServer server(db.Url(), {}, log);
    QVERIFY(server.IsRunning());
    QTcpSocket kept;
    kept.connectToHost(QStringLiteral("127.0.0.1"), server.Port());
    QVERIFY(kept.waitForConnected(5000));
    const QByteArray handshake = ServerFixture::Line(QStringLiteral("Handshake"), {});
    kept.write(handshake);
    QVERIFY(ServerFixture::NextReply(kept, 10000).contains(QLatin1String("result")));

    QCOMPARE(::kill(pid_t(server.Pid()), SIGHUP), 0);
    const QByteArray ignored = ServerFixture::WaitForLogLine(log, "hangup signal");
    QVERIFY2(ignored.contains(" hangup signal ignored: "), ignored.constData());
    kept.write(handshake);
    QVERIFY(ServerFixture::NextReply(kept, 10000).contains(QLatin1String("result")));
    QVERIFY(ServerFixture::RawCall(server.Port(), handshake).contains(QLatin1String("result")));
    QCOMPARE(server.Stop(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("hangup signal"), 1);
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"

void TestServer::packetFromLibpqIsTheDriversPacket_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QList<TPacketField>>("fields");
    QTest::addColumn<QByteArray>("rows");
    const QList<TPacketField> text{{QStringLiteral("A"), TPacketFieldType::String, 20}, {QStringLiteral("B"), TPacketFieldType::FixedChar, 1}};
    QTest::newRow("quote, backslash and control characters")
        << QStringLiteral(R"(SELECT E'say "hi"\\ \t\n\x01\x7f' AS a, 'N' AS b)") << QVariantList() << text
        << QByteArray(R"([["say \"hi\"\\ \t\n\u0001)") + '\x7f' + R"(","N"]])";
    QTest::newRow("accents, a character outside the basic plane, empty and null")
        << QStringLiteral("SELECT * FROM (VALUES ('Ação', ''), (NULL, U&'\\+01F600')) v (a, b)") << QVariantList() << text
        << QByteArray("[[\"Ação\",\"\"],[null,\"\xf0\x9f\x98\x80\"]]");
    QTest::newRow("a ? in quotes is text, the others values")
        << QStringLiteral("SELECT '?' || CAST(? AS text) AS A, CAST(? AS text) AS B") << QVariantList{QStringLiteral("x'"), QStringLiteral("é")}
        << text << QByteArray(R"([["?x'","é"]])");
    QTest::newRow("no rows") << QStringLiteral("SELECT 'a' AS a, 'b' AS b WHERE false") << QVariantList() << text << QByteArray("[]");
    const QList<TPacketField> others{{QStringLiteral("WHEN"), TPacketFieldType::DateTime, 0},
                                     {QStringLiteral("N"), TPacketFieldType::Integer, 0},
                                     {QStringLiteral("X"), TPacketFieldType::Float, 0}};
    QTest::newRow("date-times, integers, floats")
        << QStringLiteral("SELECT * FROM (VALUES (to_char(TIMESTAMP '2026-03-02 06:05:04', 'YYYY-MM-DD HH24:MI:SS'), "
                          "CAST(-9223372036854775808 AS bigint), CAST(0.1 AS float8)), ('0001-01-01', 42, 1e300), "
                          "(NULL, NULL, NULL)) v (\"when\", n, x)")
        << QVariantList() << others
        << QByteArray(R"([["2026-03-02T06:05:04",-9223372036854775808,0.1],["0001-01-01T00:00:00",42,1e+300],[null,null,null]])");
}

// GetPesqProgServ's packet on PostgreSQL comes from libpq's text; the same query through
// Qt's driver and PacketOf is what it must give, byte for byte.
void TestServer::packetFromLibpqIsTheDriversPacket()
{
    QFETCH(QString, sql);
    QFETCH(QVariantList, values);
    QFETCH(QList<TPacketField>, fields);
    QFETCH(QByteArray, rows);
    ServerFixture::TTestDatabase test(QStringLiteral("postgresql"));
    if (!test.IsAvailable())
        QSKIP("no test PostgreSQL (PGTEST_HOST); ./test starts one");
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(test.Url(), &error);
    QVERIFY2(url, qPrintable(error));
    {
        QSqlDatabase db = OpenDatabase(*url, QStringLiteral("packet"));
        TStatementCache statements;
        for (int run = 0; run < 2; ++run) { // prepared, then run again
            const QByteArray direct = PacketJsonOf(statements.ExecPostgreSQL(db, sql, values).get(), fields);
            const QByteArray driver = PacketOf(statements.Exec(db, sql, values), fields).ToJsonBytes();
            QCOMPARE(direct, driver);
            QVERIFY2(direct.endsWith(",\"rows\":" + rows + '}'), direct.constData());
        }
        statements.Clear();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("packet"));
}

void TestServer::balancerSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("config");
    // The balancers' subnets and the handshakes' bound, or the start of the error.
    QTest::addColumn<QString>("expected");
    const QStringList db{QStringLiteral("--db"), QStringLiteral("sqlite:/tmp/x.db")};
    QTest::newRow("defaults") << db << QString() << QStringLiteral("proxy= handshakes=2");
    QTest::newRow("addresses and subnets")
        << db + QStringList{QStringLiteral("--proxy-from"), QStringLiteral("10.0.0.10, 10.0.1.0/24 fd00::/8,::1"),
                            QStringLiteral("--max-handshakes"), QStringLiteral("2")}
        << QString() << QStringLiteral("proxy=10.0.0.10/32,10.0.1.0/24,fd00::/8,::1/128 handshakes=2");
    // An unquoted comma makes a list of an INI value: the whole list counts.
    QTest::newRow("a list in the file") << db << QStringLiteral("proxyFrom=10.0.0.10, 10.0.0.11\nmaxHandshakes=16\n")
                                        << QStringLiteral("proxy=10.0.0.10/32,10.0.0.11/32 handshakes=16");
    QTest::newRow("a name") << db + QStringList{QStringLiteral("--proxy-from"), QStringLiteral("10.0.0.10,balancer")} << QString()
                            << QStringLiteral("--proxy-from: \"balancer\" is not a numeric address or CIDR subnet");
    QTest::newRow("a prefix too long") << db + QStringList{QStringLiteral("--proxy-from"), QStringLiteral("10.0.0.0/33")} << QString()
                                       << QStringLiteral("--proxy-from: \"10.0.0.0/33\"");
    QTest::newRow("no handshake at all") << db + QStringList{QStringLiteral("--max-handshakes"), QStringLiteral("0")} << QString()
                                         << QStringLiteral("--max-handshakes: \"0\" is not a number from 1");
}

void TestServer::balancerSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QString, config);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString error;
    const std::optional<TServerOptions> options = ParsedWithFile(args, config, dir, &error);
    if (!options) {
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        return;
    }
    QStringList subnets;
    for (const auto &[address, bits] : options->settings.proxyFrom)
        subnets << QStringLiteral("%1/%2").arg(address.toString()).arg(bits);
    QCOMPARE(QStringLiteral("proxy=%1 handshakes=%2").arg(subnets.join(QLatin1Char(','))).arg(options->settings.maxHandshakes), expected);
    if (!subnets.isEmpty()) {
        // The first listed is a balancer, and so is an IPv4 one on an IPv6 socket; a
        // neighbour is not.
        QVERIFY(InSubnets(options->settings.proxyFrom, QHostAddress(QStringLiteral("10.0.0.10"))));
        QVERIFY(InSubnets(options->settings.proxyFrom, QHostAddress(QStringLiteral("::ffff:10.0.0.10"))));
        QVERIFY(!InSubnets(options->settings.proxyFrom, QHostAddress(QStringLiteral("10.0.0.12"))));
    }
}

namespace {

QByteArray ProxyHeaderBytes(quint8 versionCommand, quint8 family, const QByteArray &block)
{
    return QByteArray("\r\n\r\n\0\r\nQUIT\n", 12) + char(versionCommand) + char(family) + char(block.size() >> 8)
        + char(block.size() & 0xFF) + block;
}

} // namespace

void TestServer::proxyHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // "incomplete N" (N: the bytes it needs in all), "local N", "client ADDR:PORT N", or the error.
    QTest::addColumn<QString>("expected");
    // From 203.0.113.7:4242 to 10.0.0.11:8211.
    const QByteArray ipv4 = QByteArray::fromHex("cb007107" "0a00000b" "1092" "2013");
    const QByteArray ipv6 = QByteArray::fromHex("20010db8000000000000000000000007" "00000000000000000000000000000001" "1092" "2013");
    const QByteArray v4 = ProxyHeaderBytes(0x21, 0x11, ipv4);
    QTest::newRow("nothing yet") << QByteArray() << QStringLiteral("incomplete 16");
    QTest::newRow("part of the signature") << v4.left(5) << QStringLiteral("incomplete 16");
    QTest::newRow("the fixed part") << v4.left(16) << QStringLiteral("incomplete 28");
    QTest::newRow("all but one byte") << v4.left(27) << QStringLiteral("incomplete 28");
    QTest::newRow("IPv4") << v4 << QStringLiteral("client 203.0.113.7:4242 28");
    QTest::newRow("IPv4, the client's bytes after it") << v4 + "{\"jsonrpc\"" << QStringLiteral("client 203.0.113.7:4242 28");
    QTest::newRow("IPv6") << ProxyHeaderBytes(0x21, 0x21, ipv6) << QStringLiteral("client 2001:db8::7:4242 52");
    QTest::newRow("extensions") << ProxyHeaderBytes(0x21, 0x11, ipv4 + QByteArray::fromHex("0400026f6b"))
                                << QStringLiteral("client 203.0.113.7:4242 33");
    QTest::newRow("LOCAL") << ProxyHeaderBytes(0x20, 0x00, {}) << QStringLiteral("local 16");
    QTest::newRow("LOCAL, any family") << ProxyHeaderBytes(0x20, 0x31, QByteArray(216, '\0')) << QStringLiteral("local 232");
    QTest::newRow("the longest") << ProxyHeaderBytes(0x21, 0x11, ipv4 + QByteArray(65535 - 12, '\0'))
                                 << QStringLiteral("client 203.0.113.7:4242 65551");
    QTest::newRow("a JSON line") << QByteArray("{\"jsonrpc\":\"2.0\"}\n") << QStringLiteral("no PROXY protocol v2 header");
    QTest::newRow("wrong at the fourth byte") << QByteArray("\r\n\rX") << QStringLiteral("no PROXY protocol v2 header");
    QTest::newRow("version 1") << QByteArray("PROXY TCP4 203.0.113.7 10.0.0.11 4242 8211\r\n")
                               << QStringLiteral("no PROXY protocol v2 header");
    QTest::newRow("version 1 in a v2 header") << v4.left(12) + char(0x11) << QStringLiteral("PROXY protocol version 1, not 2");
    QTest::newRow("command 15") << v4.left(12) + char(0x2F) << QStringLiteral("unknown PROXY command 15");
    QTest::newRow("UDP over IPv4") << ProxyHeaderBytes(0x21, 0x12, ipv4)
                                   << QStringLiteral("PROXY address family 0x12, not TCP over IPv4 or IPv6");
    QTest::newRow("unspecified family") << ProxyHeaderBytes(0x21, 0x00, {})
                                        << QStringLiteral("PROXY address family 0x00, not TCP over IPv4 or IPv6");
    QTest::newRow("IPv4 block too short") << ProxyHeaderBytes(0x21, 0x11, ipv4.left(11))
                                          << QStringLiteral("PROXY address block of 11 bytes, too short");
    QTest::newRow("IPv6 with an IPv4 block") << ProxyHeaderBytes(0x21, 0x21, ipv4)
                                             << QStringLiteral("PROXY address block of 12 bytes, too short");
}

void TestServer::proxyHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const TProxyHeader header = ParseProxyHeader(bytes);
    QString got;
    switch (header.state) {
    case TProxyHeader::TState::Incomplete:
        got = QStringLiteral("incomplete %1").arg(header.size);
        break;
    case TProxyHeader::TState::Local:
        got = QStringLiteral("local %1").arg(header.size);
        break;
    case TProxyHeader::TState::Proxied:
        got = QStringLiteral("client %1:%2 %3").arg(header.address.toString()).arg(header.port).arg(header.size);
        break;
    case TProxyHeader::TState::Invalid:
        got = header.error;
        break;
    }
    QCOMPARE(got, expected);
}

namespace {

QString Name(const TMethod &method)
{
    return QString::fromLatin1(method.name.data(), qsizetype(method.name.size()));
}

QByteArray CallLine(const QString &method, const QJsonArray &params = {})
{
    const QJsonObject call{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                           {QStringLiteral("id"), 1},
                           {QStringLiteral("method"), ServerObject::Name + QLatin1Char('.') + method},
                           {QStringLiteral("params"), params}};
    return QJsonDocument(call).toJson(QJsonDocument::Compact);
}

} // namespace

// Each method's calls go where its row says, before the line is parsed; a line that may
// be a long call, or a password check, by its bytes alone counts as one.
void TestServer::methodTableRoutesLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isLong");
    QTest::addColumn<bool>("checksPassword");
    for (const TMethod &method : MethodTable::Rows)
        QTest::newRow(qPrintable(Name(method))) << CallLine(Name(method)) << (method.route != TMethodRoute::Short)
                                                << (method.route == TMethodRoute::Password);
    QTest::newRow("a long method named in an argument")
        << CallLine(QStringLiteral("GetPesqProgServ"), {QStringLiteral("GeraRequiProd")}) << true << false;
    QTest::newRow("Login named in an argument") << CallLine(QStringLiteral("Handshake"), {QStringLiteral("Login")}) << true << false;
    QTest::newRow("an escape that may spell Login")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"QRV31500.rdmGerReqProd.\u004cogin","params":["a","b"]})") << true
        << true;
    QTest::newRow("an escape in an argument") << CallLine(QStringLiteral("Health"), {QStringLiteral("\\u")}) << true << true;
}

void TestServer::methodTableRoutesLines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, isLong);
    QFETCH(bool, checksPassword);
    QCOMPARE(IsLongCall(line), isLong);
    if (isLong)
        QCOMPARE(ChecksPassword(line), checksPassword);
}

// Every row's arity is what its calls are held to, before anything runs: too few or too
// many arguments are refused with the row's count, and an unknown name is no method.
void TestServer::methodTableCountsArguments_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString tooMany = QStringLiteral("%1 espera %2 argumentos; recebeu %3.");
    for (const TMethod &method : MethodTable::Rows) {
        QJsonArray params;
        for (int i = 0; i <= method.maxArgs; ++i)
            params.append(QStringLiteral("x"));
        // RenovaLogin is answered only with a token: its caller is asked for one first.
        const bool session = method.access == TMethodAccess::Session;
        QTest::addRow("%s, one too many", method.name.data())
            << CallLine(Name(method), params) << (session ? int(RpcCode::LoginRequired) : int(RpcCode::InvalidParams))
            << (session ? QStringLiteral("É preciso entrar no sistema: este servidor atende somente usuários com login.")
                        : tooMany.arg(Name(method)).arg(method.minArgs).arg(method.maxArgs + 1));
        if (method.minArgs > 0 && !session) {
            params = {};
            for (int i = 1; i < method.minArgs; ++i)
                params.append(QStringLiteral("x"));
            QTest::addRow("%s, one too few", method.name.data())
                << CallLine(Name(method), params) << int(RpcCode::InvalidParams)
                << tooMany.arg(Name(method)).arg(method.minArgs).arg(method.minArgs - 1);
        }
    }
    QTest::newRow("a name the object lacks")
        << CallLine(QStringLiteral("Apaga")) << int(RpcCode::MethodNotFound)
        << QStringLiteral("Método desconhecido: \"Apaga\" no objeto QRV31500.rdmGerReqProd.");
}

void TestServer::methodTableCountsArguments()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QString, message);
    TDatabaseUrl url;
    url.path = QStringLiteral("/tmp/never-opened.db");
    const TCallOutcome out = HandleRequest(line, QStringLiteral("test"), url, 0);
    const QJsonObject error = QJsonDocument::fromJson(out.reply).object().value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("code")).toInt(), code);
    QCOMPARE(error.value(QLatin1String("message")).toString(), message);
    CloseWorkerDatabase();
}

// Handshake lists the table's other methods in its order, and the metrics have a label
// for each method and one for any other name.
void TestServer::handshakeAndMetricsListTheTable()
{
    TDatabaseUrl url;
    url.path = QStringLiteral("/tmp/never-opened.db");
    const TCallOutcome out = HandleRequest(CallLine(QStringLiteral("Handshake")), QStringLiteral("test"), url, 0);
    QCOMPARE(out.outcome, QStringLiteral("ok"));
    const QJsonArray rows = QJsonDocument::fromJson(out.reply)
                                .object()
                                .value(QLatin1String("result"))
                                .toObject()
                                .value(QLatin1String("packet"))
                                .toObject()
                                .value(QLatin1String("rows"))
                                .toArray();
    QStringList listed;
    for (const QJsonValue &row : rows)
        listed << row.toArray().at(0).toString();
    QStringList expected;
    for (const TMethod &method : MethodTable::Rows)
        if (method.name != "Handshake")
            expected << Name(method);
    QCOMPARE(listed, expected);

    const QByteArray metrics = TMetrics::Instance().PrometheusText();
    for (const QString &name : expected + QStringList{QStringLiteral("Handshake"), QStringLiteral("other")})
        QVERIFY2(metrics.contains("appserver_calls_total{method=\"" + name.toLatin1() + "\",outcome=\"ok\"}"), qPrintable(name));
    CloseWorkerDatabase();
}
