#include "db/Database.h"
#include "db/DemoData.h"
#include "db/Schema.h"
#include "server/Health.h"
#include "server/ListenPolicy.h"
#include "server/Log.h"
#include "server/MetricsEndpoint.h"
#include "server/Options.h"
#include "server/RpcServer.h"
#include "server/TlsConfiguration.h"
#include "server/UniqueDescriptor.h"
#include "server/UserCommand.h"
#include "server/Users.h"

#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// However main ends, the lines logged are written first, unless standard error does not
// take them for a while: a stop never waits on the log for long.
struct TLogFlush
{
    ~TLogFlush() { FlushLog(2000); }
};

// SIGHUP (systemctl reload): the TLS certificate and key are read again from their files
// for the connections made from now on, as when a renewed pair is installed; a pair that
// does not load leaves the one in use. Nothing else changes while serving.
void Reload(TRpcServer &server, const TServerSettings &settings)
{
    if (settings.tlsCertificate.isEmpty()) {
        Log(QStringLiteral("hangup signal ignored: it reloads the TLS certificate and key only, and this server has no TLS"), SD_NOTICE);
        return;
    }
    QString error, warning;
    const std::optional<QSslConfiguration> tls =
        LoadTlsConfiguration(settings.tlsCertificate, settings.tlsKey, settings.tlsOutdated, &error, &warning);
    if (!tls) {
        Log(QStringLiteral("hangup signal: the TLS certificate in use is kept: %1").arg(error), SD_WARNING);
        return;
    }
    if (!warning.isEmpty())
        Log(warning, SD_WARNING);
    server.SetTlsConfiguration(*tls);
    Log(QStringLiteral("hangup signal: new connections use the TLS certificate %1 and key %2 as read now")
            .arg(settings.tlsCertificate, settings.tlsKey),
        SD_NOTICE);
}

// A mistake on the command line or in the settings: exit code 2, and where to look.
int UsageError(const QString &message)
{
    for (const QString &line : message.split(QLatin1Char('\n')))
        std::fprintf(stderr, "appserver: %s\n", qPrintable(LogSafe(line)));
    std::fprintf(stderr, "Try 'appserver --help'.\n");
    return 2;
}

// The settings were right but the server could not do its work.
int Fail(const QString &message)
{
    std::fprintf(stderr, "appserver: %s\n", qPrintable(LogSafe(message)));
    return 1;
}

// Descriptors the server needs besides its connections: standard streams, the listening
// socket, the signal pair, and a database connection (with SQLite's files) per thread.
int ReservedDescriptors(const TServerSettings &settings)
{
    return 32 + 4 * (settings.ioThreads + settings.workers + settings.loginWorkers);
}

// Raises the open-files limit to what the system allows this process and keeps
// --max-connections within it, besides `others` (the metrics endpoint's), so that
// accepting never runs out of descriptors.
void FitToOpenFiles(TServerSettings &settings, int others)
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return;
    const long long room = std::max(1LL, static_cast<long long>(limit.rlim_cur) - ReservedDescriptors(settings) - others);
    if (settings.maxConnections > room) {
        std::fprintf(stderr, "appserver: --max-connections lowered from %d to %lld to fit the open-files limit %lld\n",
                     settings.maxConnections, room, static_cast<long long>(limit.rlim_cur));
        settings.maxConnections = int(room);
    }
}

// SQLite makes a file it is told to open: a mistyped path would be served as an empty
// database. Only --init-demo and --migrate make one; why anything else may not start.
QString MissingDatabase(const TServerOptions &options)
{
    const TDatabaseUrl &url = options.settings.database;
    if (options.action == TServerOptions::TAction::InitDemo || options.action == TServerOptions::TAction::Migrate
        || url.dialect != TDialect::SQLite || url.path == QLatin1String(":memory:") || QFileInfo(url.path).isFile())
        return QString();
    return QStringLiteral("the SQLite database %1 does not exist (appserver --migrate or --init-demo creates it)")
        .arg(QFileInfo(url.path).absoluteFilePath());
}

// Creates or upgrades the schema and, for --init-demo, fills the demo data.
void SetUp(const TServerOptions &options)
{
    const TDatabaseUrl &url = options.settings.database;
    QSqlDatabase db = OpenDatabase(url, QStringLiteral("setup"));
    Migrate(db, url.dialect);
    if (options.action == TServerOptions::TAction::InitDemo) {
        // Weeks from the Monday before last, so the demo has past and coming schedules.
        const QDate today = QDate::currentDate();
        const TDemoSummary s = FillDemo(db, url.dialect, options.scale, today.addDays(-(today.dayOfWeek() - 1) - 14));
        if (s.alreadyFilled)
            std::printf("%s already holds data; schema is up to date, nothing added\n", qPrintable(url.Describe()));
        else
            std::printf("demo data: %d branches, %d airlines, %d schedules, %lld map lines\n", s.branches, s.airlines,
                        s.schedules, static_cast<long long>(s.mapLines));
    }
    db.close();
}

} // namespace

int main(int argc, char **argv)
{
    const TLogFlush logFlush;
    LogQtMessages();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("appserver"));

    QString error;
    const std::optional<TServerOptions> options = ParseServerOptions(QCoreApplication::arguments(), &error);
    if (!options)
        return UsageError(error);
    if (options->action == TServerOptions::TAction::Help) {
        std::printf("%s", qPrintable(ServerHelpText()));
        return 0;
    }
    if (options->action == TServerOptions::TAction::Version) {
        std::printf("appserver %s\n", PROJECT_VERSION);
        return 0;
    }
    // Before anything binds: a start the listen policy refuses opens no port at all.
    std::optional<QSslConfiguration> tls;
    const bool check = options->action == TServerOptions::TAction::CheckConfig;
    if (options->action == TServerOptions::TAction::Serve || check) {
        if (const QString refusal = ListenRefusal(options->settings); !refusal.isEmpty())
            return UsageError(refusal);
        if (options->metricsAddress)
            if (const QString refusal = MetricsListenRefusal(*options->metricsAddress, options->metricsPublic); !refusal.isEmpty())
                return UsageError(refusal);
        QString warning;
        if (!options->settings.tlsCertificate.isEmpty()
            && !(tls = LoadTlsConfiguration(options->settings.tlsCertificate, options->settings.tlsKey, options->settings.tlsOutdated,
                                            &error, &warning)))
            return UsageError(error);
        if (!warning.isEmpty())
            Log(warning, SD_WARNING);
    }
    if (check) {
        std::printf("%s: the settings are right\n",
                    options->configFile.isEmpty() ? "no config file" : qPrintable(LogSafe(options->configFile)));
        return 0;
    }
    if (const QString missing = MissingDatabase(*options); !missing.isEmpty())
        return UsageError(missing);
    try {
        SetUp(*options);
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    } catch (const TDatabaseError &e) {
        QSqlDatabase::removeDatabase(QStringLiteral("setup"));
        return Fail(e.Message());
    }
    if (!InitPasswordHashing())
        return Fail(QStringLiteral("libsodium cannot start (no source of random bytes)"));
    if (options->action == TServerOptions::TAction::User)
        return RunUserCommand(options->user, options->settings.database);
    if (options->action != TServerOptions::TAction::Serve)
        return 0;

    TServerSettings settings = options->settings;
    // The endpoint's connections and its listening socket.
    FitToOpenFiles(settings, options->metricsAddress ? TMetricsEndpoint::MaxConnections + 1 : 0);
    if (const QString warning = ListenWarning(settings); !warning.isEmpty())
        Log(warning, SD_WARNING);
    if (options->metricsAddress)
        if (const QString warning = MetricsListenWarning(*options->metricsAddress, options->metricsPublic); !warning.isEmpty())
            Log(warning, SD_WARNING);
    // Health and the metrics tell whether the database answers from its checks.
    const THealthProbe probe(settings.database);
    TRpcServer server(settings, tls);
    if (!server.Listen(&error))
        return Fail(error);
    std::unique_ptr<TMetricsEndpoint> metrics;
    if (options->metricsAddress) {
        metrics = std::make_unique<TMetricsEndpoint>(settings.openTimeoutMs);
        if (!metrics->Listen(*options->metricsAddress, options->metricsPort, &error))
            return Fail(error);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return Fail(QStringLiteral("cannot create the signal pipe"));
    // Closed once main is done with them; the handler only writes to its end.
    const TUniqueDescriptor signalRead(signalPipe[0]), signalWrite(signalPipe[1]);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &server, [&] {
        char number = 0;
        if (::read(signalPipe[0], &number, 1) != 1)
            return;
        if (number == SIGHUP) {
            Reload(server, settings);
            return;
        }
        sd_notify(0, "STOPPING=1");
        server.Drain();
    });
    QObject::connect(&server, &TRpcServer::Drained, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("listening on %s:%u (%s%s, %d I/O threads, %d workers)\n", qPrintable(options->settings.address.toString()),
                unsigned(server.Port()), tls ? "TLS, " : "", qPrintable(options->settings.database.Describe()), options->settings.ioThreads,
                options->settings.workers);
    if (metrics)
        std::printf("metrics on http://%s:%u/metrics\n", qPrintable(options->metricsAddress->toString()), unsigned(metrics->Port()));
    std::fflush(stdout);
    // Under systemd (Type=notify) the service counts as started only now, once it listens.
    sd_notify(0, "READY=1");
    return app.exec();
}
