#include "db/Database.h"
#include "db/DemoData.h"
#include "db/Errors.h"
#include "server/RpcServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QSettings>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

struct TSetting
{
    const char *flag;
    const char *env;
    const char *key;
    const char *valueName;
    const char *help;
};

const TSetting settingsTable[] = {
    {"db", "APPSERVER_DB", "database", "URL",
     "The database: sqlite:PATH, or postgresql://USER@HOST:PORT/DB (also ?host=/socket/dir&port=N). "
     "No password in the URL: libpq reads ~/.pgpass, PGPASSFILE or PGPASSWORD."},
    {"listen", "APPSERVER_LISTEN", "listen", "ADDR:PORT", "Address and port to listen on (default 127.0.0.1:8211; port 0 picks a free one)."},
    {"workers", "APPSERVER_WORKERS", "workers", "N", "Calls run at once, each worker with its own database connection (default 8)."},
    {"max-line", "APPSERVER_MAX_LINE", "maxLine", "BYTES", "Longest request line accepted (default 1048576)."},
    {"idle-timeout", "APPSERVER_IDLE_TIMEOUT", "idleTimeout", "SECONDS",
     "A connection with no call and no reading for this long is closed (default 120)."},
    {"call-timeout", "APPSERVER_CALL_TIMEOUT", "callTimeout", "SECONDS",
     "Longest a database statement or lock wait may take before the call fails (default 300)."},
    {"max-connections", "APPSERVER_MAX_CONNECTIONS", "maxConnections", "N", "Connections open at once (default 1000)."},
    {"scale", "APPSERVER_SCALE", "scale", "N", "With --init-demo: size of the demo data, about 8,000 map lines per unit (default 1)."},
};

int Fail(const QString &message)
{
    std::fprintf(stderr, "appserver: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("appserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The application server of the server object QRV31500.rdmGerReqProd: JSON-RPC 2.0, one JSON text per line over TCP "
        "(docs/protocol.md).\n\n"
        "  appserver --db URL [--listen ADDR:PORT] [--workers N] [--config FILE]   serve\n"
        "  appserver --db URL --init-demo [--scale N]                              create or upgrade the schema, fill the demo data, exit\n"
        "  appserver --db URL --migrate                                             create or upgrade the schema, exit\n\n"
        "Each setting comes from the command line, else the environment variable named, else the config file "
        "(INI, key named; --config or APPSERVER_CONFIG), else its default. SIGTERM or SIGINT: finish the calls "
        "in flight, then exit. One log line per call on standard error."));
    parser.addHelpOption();
    for (const TSetting &s : settingsTable)
        parser.addOption({QString::fromLatin1(s.flag),
                          QStringLiteral("%1 [env %2, key %3]").arg(QString::fromUtf8(s.help), QString::fromLatin1(s.env), QString::fromLatin1(s.key)),
                          QString::fromLatin1(s.valueName)});
    parser.addOption({QStringLiteral("config"), QStringLiteral("Settings file (INI) [env APPSERVER_CONFIG]."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("init-demo"), QStringLiteral("Create or upgrade the schema, fill the demo data (if the database has none) and exit.")});
    parser.addOption({QStringLiteral("migrate"), QStringLiteral("Create or upgrade the schema and exit.")});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return Fail(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));

    QString configFile = parser.value(QStringLiteral("config"));
    if (configFile.isEmpty())
        configFile = qEnvironmentVariable("APPSERVER_CONFIG");
    std::unique_ptr<QSettings> config;
    if (!configFile.isEmpty()) {
        config = std::make_unique<QSettings>(configFile, QSettings::IniFormat);
        if (config->status() != QSettings::NoError)
            return Fail(QStringLiteral("cannot read the config file %1").arg(configFile));
    }
    auto value = [&](const char *flag, const QString &fallback) {
        for (const TSetting &s : settingsTable)
            if (qstrcmp(s.flag, flag) == 0) {
                if (parser.isSet(QString::fromLatin1(s.flag)))
                    return parser.value(QString::fromLatin1(s.flag));
                if (qEnvironmentVariableIsSet(s.env))
                    return qEnvironmentVariable(s.env);
                if (config && config->contains(QString::fromLatin1(s.key)))
                    return config->value(QString::fromLatin1(s.key)).toString();
            }
        return fallback;
    };
    auto number = [&](const char *flag, int fallback, int min, int max, int *out) {
        const QString text = value(flag, QString::number(fallback));
        bool ok = false;
        *out = text.toInt(&ok);
        if (!ok || *out < min || *out > max) {
            Fail(QStringLiteral("--%1: \"%2\" is not a number from %3 to %4").arg(QString::fromLatin1(flag), text).arg(min).arg(max));
            return false;
        }
        return true;
    };

    const QString dbText = value("db", QString());
    if (dbText.isEmpty())
        return Fail(QStringLiteral("no database given (--db URL, APPSERVER_DB or the config file's \"database\")"));
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(dbText, &error);
    if (!url)
        return Fail(error);

    TServerSettings settings;
    settings.database = *url;
    int workers = 0, maxLine = 0, idle = 0, callTimeout = 0, maxConnections = 0, scale = 0;
    if (!number("workers", 8, 1, 256, &workers) || !number("max-line", 1 << 20, 1024, 1 << 30, &maxLine)
        || !number("idle-timeout", 120, 1, 86400, &idle) || !number("call-timeout", 300, 1, 86400, &callTimeout)
        || !number("max-connections", 1000, 1, 100000, &maxConnections) || !number("scale", 1, 1, 100000, &scale))
        return 2;
    settings.workers = workers;
    settings.maxLineBytes = maxLine;
    settings.idleTimeoutMs = idle * 1000;
    settings.callTimeoutMs = callTimeout * 1000;
    settings.maxConnections = maxConnections;

    const QString listen = value("listen", QStringLiteral("127.0.0.1:8211"));
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? listen.mid(colon + 1).toInt(&portOk) : -1;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!portOk || port < 0 || port > 65535 || !settings.address.setAddress(host))
        return Fail(QStringLiteral("--listen: \"%1\" is not ADDR:PORT with a numeric address").arg(listen));
    settings.port = quint16(port);

    const bool initDemo = parser.isSet(QStringLiteral("init-demo"));
    try {
        {
            QSqlDatabase db = OpenDatabase(*url, QStringLiteral("setup"));
            Migrate(db, url->dialect);
            if (initDemo) {
                // Weeks from the Monday before last, so the demo has past and coming schedules.
                const QDate today = QDate::currentDate();
                const TDemoSummary s = FillDemo(db, url->dialect, scale, today.addDays(-(today.dayOfWeek() - 1) - 14));
                if (s.alreadyFilled)
                    std::printf("%s already holds data; schema is up to date, nothing added\n", qPrintable(url->Describe()));
                else
                    std::printf("demo data: %d branches, %d airlines, %d schedules, %lld map lines\n", s.branches,
                                s.airlines, s.schedules, static_cast<long long>(s.mapLines));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    } catch (const TRpcError &e) {
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        return Fail(e.Message());
    }
    if (initDemo || parser.isSet(QStringLiteral("migrate")))
        return 0;

    TRpcServer server(settings);
    if (!server.Listen(&error))
        return Fail(error);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return Fail(QStringLiteral("cannot create the signal pipe"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &server, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        server.Drain();
    });
    QObject::connect(&server, &TRpcServer::Drained, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("listening on %s:%u (%s, %d workers)\n", qPrintable(settings.address.toString()), unsigned(server.Port()),
                qPrintable(url->Describe()), settings.workers);
    std::fflush(stdout);
    const int rc = app.exec();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return rc;
}
