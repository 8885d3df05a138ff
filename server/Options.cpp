/*
 * Turns the command line, the environment and an optional INI file into one TServerOptions, or
 * into a single error text. The table in Settings() feeds both the parser's flags and the layered
 * lookup, so a setting is declared once. ParseServerOptions first settles help and version, then
 * the command words, then the config file, and only then reads and checks the settings, since the
 * lookup needs the parser and the file in place. Nothing here opens the database or a port; the
 * result only describes what to do.
 */
#include "server/Options.h"

#include "services/common/LayeredSettings.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <memory>

namespace {

// Each row holds the flag, the environment variable, the config file key, the value's placeholder
// and the help text. The defaults in the help are only words: the ones that count are passed where
// ParseServerOptions reads each setting, so change both together. A row added here must also be
// read there to have an effect.
TLayeredSettings Settings()
{
    return TLayeredSettings({
        {"db", "APPSERVER_DB", "database", "URL",
         "The database: sqlite:PATH, or postgresql://USER@HOST:PORT/DB (also ?host=/socket/dir&port=N). "
         "No password in the URL: libpq reads ~/.pgpass, PGPASSFILE or PGPASSWORD."},
        {"listen", "APPSERVER_LISTEN", "listen", "ADDR:PORT",
         "Address and port to listen on (default 127.0.0.1:8211; port 0 picks a free one)."},
        {"io-threads", "APPSERVER_IO_THREADS", "ioThreads", "N",
         "Threads that own the connections and answer the short calls, each with its own database connection "
         "(default: the processors, at most 4)."},
        {"workers", "APPSERVER_WORKERS", "workers", "N", "Generations run at once, each worker with its own database connection (default 8)."},
        {"login-workers", "APPSERVER_LOGIN_WORKERS", "loginWorkers", "N",
         "Password checks (Login) run at once, each taking 64 MiB while it runs and a database connection of its own (default 2)."},
        {"max-line", "APPSERVER_MAX_LINE", "maxLine", "BYTES", "Longest request line accepted (default 1048576)."},
        {"max-output", "APPSERVER_MAX_OUTPUT", "maxOutput", "BYTES",
         "Unsent replies of all connections above which a connection with a reply still unsent takes no new call until they go out "
         "(default 67108864)."},
        {"idle-timeout", "APPSERVER_IDLE_TIMEOUT", "idleTimeout", "SECONDS",
         "A connection with no call running and nothing read or written for this long is closed (default 120)."},
        {"open-timeout", "APPSERVER_OPEN_TIMEOUT", "openTimeout", "SECONDS",
         "A new connection that has sent no complete request for this long is closed (default 10)."},
        {"line-timeout", "APPSERVER_LINE_TIMEOUT", "lineTimeout", "SECONDS",
         "A request line begun must end within this (default 60)."},
        {"call-timeout", "APPSERVER_CALL_TIMEOUT", "callTimeout", "SECONDS",
         "Longest a database statement or lock wait may take before the call fails (default 300)."},
        {"max-connections", "APPSERVER_MAX_CONNECTIONS", "maxConnections", "N",
         "Connections open at once (default 1000); when all are taken, the one idle the longest without a call running or a reply "
         "unsent makes room."},
        {"max-per-address", "APPSERVER_MAX_PER_ADDRESS", "maxPerAddress", "N", "Connections open at once from one client address (default 256)."},
        {"max-handshakes", "APPSERVER_MAX_HANDSHAKES", "maxHandshakes", "N",
         "TLS handshakes in progress at once on each I/O thread; further new connections wait their turn (default 2)."},
        {"proxy-from", "APPSERVER_PROXY_FROM", "proxyFrom", "ADDR[/BITS],...",
         "Balancers (addresses or CIDR subnets) whose connections begin with a PROXY protocol v2 header naming the client, "
         "who then stands for the connection in limits, logs and run records; from these a connection without one is closed "
         "(default: none)."},
        {"metrics-listen", "APPSERVER_METRICS_LISTEN", "metricsListen", "[ADDR:]PORT",
         "Serve Prometheus metrics over HTTP at /metrics there (default: off; a port alone listens on 127.0.0.1)."},
        {"metrics-public", "APPSERVER_METRICS_PUBLIC", "metricsPublic", "on|off",
         "Let --metrics-listen take an address beyond loopback, where anyone who reaches it reads the metrics; warns on every "
         "start (default off)."},
        {"tls-certificate", "APPSERVER_TLS_CERTIFICATE", "tlsCertificate", "FILE",
         "Serve TLS (1.2 or later) with this PEM certificate chain, the server's own first (default: no TLS)."},
        {"tls-key", "APPSERVER_TLS_KEY", "tlsKey", "FILE", "The PEM private key of --tls-certificate (unencrypted; readable by the server only)."},
        {"tls-outdated", "APPSERVER_TLS_OUTDATED", "tlsOutdated", "on|off",
         "Serve a TLS certificate that has expired or is not yet valid, which TLS clients refuse; warns on every start (default off)."},
        {"require-login", "APPSERVER_REQUIRE_LOGIN", "requireLogin", "on|off",
         "Every call must carry the login token a Login call gave (default off)."},
        {"login-minutes", "APPSERVER_LOGIN_MINUTES", "loginMinutes", "MINUTES",
         "How long a login's session lasts before the user must log in again (default 480)."},
        {"insecure", "APPSERVER_INSECURE", "insecure", "on|off",
         "Listen on an address beyond loopback without TLS or without login; warns on every start (default off)."},
        {"scale", "APPSERVER_SCALE", "scale", "N", "With --init-demo: size of the demo data, about 8,000 map lines per unit (default 1)."},
    });
}

// Shared by ServerHelpText and ParseServerOptions, so the help lists the very options that are
// accepted.
void AddOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "The application server of the server object QRV31500.rdmGerReqProd: JSON-RPC 2.0, one JSON text per line over TCP "
        "(docs/protocol.md).\n\n"
        "  appserver --db URL [--listen ADDR:PORT] [--io-threads N] [--workers N] [--config FILE]   serve\n"
        "  appserver --db URL --init-demo [--scale N]                              create or upgrade the schema, fill the demo data, exit\n"
        "  appserver --db URL --migrate                                             create or upgrade the schema, exit\n"
        "  appserver --db URL user add LOGIN --name NAME [--branches 0001,0002]     add a user (password from the terminal or stdin)\n"
        "  appserver --db URL user passwd|disable|enable LOGIN                      change its password, end or restore its logins\n"
        "  appserver --db URL user branches LOGIN 0001,0002                         the branches it may use (\"\": every one)\n"
        "  appserver --db URL user list                                             the users, their state and branches\n"
        "  appserver --check-config [FILE]                                          check the settings, exit 0 or 2\n\n"
        "Each setting comes from the command line, else the environment variable named, else the config file "
        "(INI, key named; --config or APPSERVER_CONFIG), else its default. SIGTERM or SIGINT: finish the calls "
        "in flight, then exit. One log line per call on standard error."));
    parser.addHelpOption();
    Settings().AddOptions(parser);
    // The options from here on are no layered settings: they have no row in Settings(), so no
    // config file key. Only the config file's name has an environment variable besides, which
    // ParseServerOptions reads itself.
    parser.addOption({QStringLiteral("config"), QStringLiteral("Settings file (INI) [env APPSERVER_CONFIG]."), QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("init-demo"), QStringLiteral("Create or upgrade the schema, fill the demo data (if the database has none) and exit.")});
    parser.addOption({QStringLiteral("migrate"), QStringLiteral("Create or upgrade the schema and exit.")});
    parser.addOption({QStringLiteral("version"), QStringLiteral("Print the version and exit.")});
    parser.addOption({QStringLiteral("check-config"),
                      QStringLiteral("Check the settings as a start would (the file FILE if given after it, else --config or "
                                     "APPSERVER_CONFIG, with the environment and the flags, and the TLS files) and exit: 0 when "
                                     "they are right, 2 otherwise. Opens neither a port nor the database.")});
    parser.addOption({QStringLiteral("name"), QStringLiteral("With user add: the user's full name."), QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("branches"), QStringLiteral("With user add: the branches the user may use (default: every one)."),
                      QStringLiteral("LIST")});
}

// "ADDR:PORT" with a numeric address, IPv6 in brackets, or a port alone on `defaultHost`
// when there is one; false with the reason, which starts with where the value came from
// (`origin`) and says `form`.
bool ParseListen(const QString &listen, const QString &defaultHost, const QString &origin, const char *form,
                 QHostAddress &address, quint16 &port, QString *error)
{
    // The last colon splits host from port, so the colons within an IPv6 address stay with the
    // host: "[::1]:8211" splits into "[::1]" and 8211, and the brackets come off below.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    const bool portAlone = colon < 0 && !defaultHost.isEmpty();
    bool portOk = false;
    // Without a colon, mid(0) is the whole text, so "9100" is port 9100 on `defaultHost`. A
    // leading colon, as in ":9100", matches neither case: portOk stays false and the value is
    // refused.
    const int number = colon > 0 || portAlone ? listen.mid(colon + 1).toInt(&portOk) : -1;
    QString host = colon > 0 ? listen.left(colon) : portAlone ? defaultHost : QString();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (portOk && (number < 0 || number > 65535)) {
        *error = QStringLiteral("%1: port %2 is out of range (0 to 65535)").arg(origin).arg(number);
        return false;
    }
    // setAddress both checks the host and stores it. It takes numeric addresses only, so
    // "localhost" is refused and no name is ever looked up.
    if (!portOk || !address.setAddress(host)) {
        *error = QStringLiteral("%1: \"%2\" is not %3 with a numeric address").arg(origin, listen, QLatin1String(form));
        return false;
    }
    port = quint16(number);
    return true;
}

// "0001,0002" as its codes; blanks around them and empty items do not count.
QStringList BranchList(const QString &text)
{
    // " 0001,,0002" gives 0001 and 0002. Text with no code in it, be it empty or only commas,
    // gives an empty list, which the help describes as every branch. The codes are neither checked
    // nor freed of duplicates here.
    QStringList branches;
    for (const QString &item : text.split(QLatin1Char(',')))
        if (!item.trimmed().isEmpty())
            branches << item.trimmed();
    return branches;
}

// The words after "user"; false with the reason when they are not one of its forms.
bool ParseUserCommand(const QStringList &words, const QCommandLineParser &parser, TUserCommand &command, QString *error)
{
    static const QList<std::pair<QString, TUserCommand::TVerb>> verbs{
        {QStringLiteral("add"), TUserCommand::TVerb::Add},         {QStringLiteral("passwd"), TUserCommand::TVerb::Passwd},
        {QStringLiteral("disable"), TUserCommand::TVerb::Disable}, {QStringLiteral("enable"), TUserCommand::TVerb::Enable},
        {QStringLiteral("branches"), TUserCommand::TVerb::Branches}, {QStringLiteral("list"), TUserCommand::TVerb::List}};
    // words[0] is "user" itself. value() gives an empty string when no verb follows, which the
    // search then misses, so the message can ask for one.
    const QString verb = words.value(1);
    const auto found = std::find_if(verbs.begin(), verbs.end(), [&](const auto &v) { return v.first == verb; });
    if (found == verbs.end()) {
        *error = verb.isEmpty() ? QStringLiteral("user: say what to do (add, passwd, disable, enable, branches or list)")
                                : QStringLiteral("user: unknown command \"%1\"").arg(verb);
        return false;
    }
    command.verb = found->second;
    // The counts include "user" and the verb, hence the 2 taken off in the message. "user branches
    // LOGIN" has 3 words where 4 are expected: allowing every branch must be asked for with an
    // explicit \"\", not by leaving the list out. Past this check words[2], and for branches
    // words[3], are there to be read.
    const qsizetype expected = command.verb == TUserCommand::TVerb::List ? 2 : command.verb == TUserCommand::TVerb::Branches ? 4 : 3;
    if (words.size() != expected) {
        *error = QStringLiteral("user %1: expected %2 argument(s) after it, got %3").arg(verb).arg(expected - 2).arg(words.size() - 2);
        return false;
    }
    if (command.verb == TUserCommand::TVerb::List)
        return true;
    command.login = words[2];
    static const QRegularExpression loginForm(QStringLiteral("^[A-Za-z0-9._@-]{1,30}$"));
    if (!loginForm.match(command.login).hasMatch()) {
        *error = QStringLiteral("user %1: \"%2\" is not a login (1 to 30 letters, digits, '.', '_', '@' or '-')").arg(verb, command.login);
        return false;
    }
    if (command.verb == TUserCommand::TVerb::Add) {
        // Trimmed before it is measured, so a name of blanks counts as missing and blanks around a
        // name do not use up its 60 characters.
        command.name = parser.value(QStringLiteral("name")).trimmed();
        if (command.name.isEmpty() || command.name.size() > 60) {
            *error = QStringLiteral("user add: --name NAME is required (at most 60 characters)");
            return false;
        }
        // Without --branches the value is empty and so is the list: unlike the branches verb, add
        // lets it be left out.
        command.branches = BranchList(parser.value(QStringLiteral("branches")));
    } else if (command.verb == TUserCommand::TVerb::Branches) {
        command.branches = BranchList(words[3]);
    }
    return true;
}

} // namespace

QString ServerHelpText()
{
    QCommandLineParser parser;
    AddOptions(parser);
    return parser.helpText();
}

// Gives nullopt exactly when something is wrong, with the reason in `error`, which must not be
// null. `arguments` starts with the program's name, as QCommandLineParser expects. The first
// mistake found ends the work, so one run reports one problem, except that unknown config keys are
// listed together.
std::optional<TServerOptions> ParseServerOptions(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    AddOptions(parser);
    // parse() rather than process(): the latter would print and exit by itself, while here the
    // caller gets the error or the action.
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    TServerOptions options;
    // Help and version are answered before any setting is read, so they work without a database
    // and with a broken config file. The other fields of `options` keep their initial values.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        options.action = TServerOptions::TAction::Help;
        return options;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        options.action = TServerOptions::TAction::Version;
        return options;
    }
    const QStringList words = parser.positionalArguments();
    QString configFile = parser.value(QStringLiteral("config"));
    // --check-config is a flag without a value, so its FILE arrives as a positional word:
    // "--check-config a.ini" leaves words = [a.ini]. This must be tested before the user commands,
    // which would otherwise refuse that word as unexpected.
    if (parser.isSet(QStringLiteral("check-config"))) {
        if (words.size() > 1 || parser.isSet(QStringLiteral("init-demo")) || parser.isSet(QStringLiteral("migrate"))) {
            *error = QStringLiteral("--check-config takes one file and goes with neither user, --init-demo nor --migrate");
            return std::nullopt;
        }
        if (!words.isEmpty() && parser.isSet(QStringLiteral("config"))) {
            *error = QStringLiteral("give the file once: --check-config FILE or --config FILE");
            return std::nullopt;
        }
        if (!words.isEmpty())
            configFile = words.first();
        options.action = TServerOptions::TAction::CheckConfig;
    } else if (!words.isEmpty()) {
        if (words.first() != QLatin1String("user")) {
            *error = QStringLiteral("unexpected argument \"%1\" (see --help)").arg(words.first());
            return std::nullopt;
        }
        if (!ParseUserCommand(words, parser, options.user, error))
            return std::nullopt;
        options.action = TServerOptions::TAction::User;
    }
    // Evaluated once the action is known: --name and --branches would otherwise be silently
    // ignored with any other command.
    const bool userAdd = options.action == TServerOptions::TAction::User && options.user.verb == TUserCommand::TVerb::Add;
    if (!userAdd && (parser.isSet(QStringLiteral("name")) || parser.isSet(QStringLiteral("branches")))) {
        *error = QStringLiteral("--name and --branches go with user add only");
        return std::nullopt;
    }

    // A file named on the command line wins, and the environment variable is looked at only when
    // there is none. With neither, `config` stays null and the settings come from the other
    // sources.
    if (configFile.isEmpty())
        configFile = qEnvironmentVariable("APPSERVER_CONFIG");
    options.configFile = configFile;
    std::unique_ptr<QSettings> config;
    if (!configFile.isEmpty()) {
        // QSettings reads a missing file as an empty one: a mistyped name would pass.
        if (!QFileInfo(configFile).isFile()) {
            *error = QStringLiteral("the config file %1 does not exist").arg(configFile);
            return std::nullopt;
        }
        config = std::make_unique<QSettings>(configFile, QSettings::IniFormat);
        if (config->status() != QSettings::NoError) {
            *error = QStringLiteral("cannot read the config file %1").arg(configFile);
            return std::nullopt;
        }
    }
    // Declared after `parser` and `config`, which it is given as bare pointers, so both outlive
    // it. SetSources has to come before the first lookup.
    TLayeredSettings settings = Settings();
    settings.SetSources(&parser, config.get());
    // A misspelt key would otherwise leave its setting at the default without a word.
    if (const QStringList unknown = settings.UnknownKeys(); !unknown.isEmpty()) {
        *error = unknown.join(QLatin1Char('\n'));
        return std::nullopt;
    }

    // The one setting without a default. It is required for every action that gets this far,
    // --check-config and the user commands included.
    const QString dbText = settings.Value("db", QString());
    if (dbText.isEmpty()) {
        *error = QStringLiteral("no database given (--db URL, APPSERVER_DB or the config file's \"database\")");
        return std::nullopt;
    }
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(dbText, error);
    if (!url) {
        *error = settings.Origin("db") + QStringLiteral(": ") + *error;
        return std::nullopt;
    }
    TServerSettings &s = options.settings;
    s.database = *url;

    // Reads one whole number within min and max. On failure `out` becomes 0, a value that no range
    // below admits, and settings.Number has left the reason in `error`.
    auto number = [&](const char *flag, int fallback, int min, int max, int &out) {
        const std::optional<int> n = settings.Number(flag, fallback, min, max, error);
        out = n.value_or(0);
        return n.has_value();
    };
    int idle = 0, call = 0, firstRequest = 0, request = 0;
    // The chain stops at the first number refused, which keeps that one's message in `error`. The
    // fallback for io-threads is what TServerSettings already holds, so its default is not set
    // here. The largest bound, 1 << 30, is 1073741824 and still fits an int.
    if (!number("io-threads", s.ioThreads, 1, 64, s.ioThreads) || !number("workers", 8, 1, 256, s.workers)
        || !number("login-workers", 2, 1, 64, s.loginWorkers)
        || !number("max-line", 1 << 20, 1024, 1 << 30, s.maxLineBytes)
        || !number("max-output", 64 << 20, 1 << 20, 1 << 30, s.maxOutputBytes)
        || !number("idle-timeout", 120, 1, 86400, idle) || !number("open-timeout", 10, 1, 86400, firstRequest)
        || !number("line-timeout", 60, 1, 86400, request) || !number("call-timeout", 300, 1, 86400, call)
        || !number("max-connections", 1000, 1, 100000, s.maxConnections)
        || !number("max-per-address", 256, 1, 100000, s.maxPerAddress) || !number("max-handshakes", 2, 1, 10000, s.maxHandshakes)
        || !number("scale", 1, 1, 100000, options.scale)
        || !number("login-minutes", 480, 1, 10080, s.loginMinutes))
        return std::nullopt;
    // Given in seconds, kept in milliseconds. The upper bound of 86400 makes at most 86400000,
    // well below the int limit of 2147483647; raising that bound past 2147483 would overflow here.
    s.idleTimeoutMs = idle * 1000;
    s.openTimeoutMs = firstRequest * 1000;
    s.lineTimeoutMs = request * 1000;
    s.callTimeoutMs = call * 1000;

    // Takes on, true or 1 and off, false or 0, in upper or lower case. Anything else, such as
    // "yes", is an error rather than off, so a switch meant to be on cannot be dropped unnoticed.
    auto onOff = [&](const char *flag, bool &out) {
        const QString text = settings.Value(flag, QStringLiteral("off")).toLower();
        out = text == QLatin1String("on") || text == QLatin1String("true") || text == QLatin1String("1");
        if (out || text == QLatin1String("off") || text == QLatin1String("false") || text == QLatin1String("0"))
            return true;
        *error = QStringLiteral("%1: \"%2\" is not on or off").arg(settings.Origin(flag), text);
        return false;
    };
    if (!onOff("require-login", s.requireLogin) || !onOff("insecure", s.insecure) || !onOff("tls-outdated", s.tlsOutdated)
        || !onOff("metrics-public", options.metricsPublic))
        return std::nullopt;
    QString subnetError;
    if (!ParseSubnets(settings.Value("proxy-from", QString()), s.proxyFrom, &subnetError)) {
        *error = QStringLiteral("--proxy-from: %1").arg(subnetError);
        return std::nullopt;
    }
    s.tlsCertificate = settings.Value("tls-certificate", QString());
    s.tlsKey = settings.Value("tls-key", QString());
    // True when just one of the two is given. The message names the source of the one that is
    // there: with an empty key, that of the certificate. Both empty means no TLS.
    if (s.tlsCertificate.isEmpty() != s.tlsKey.isEmpty()) {
        *error = QStringLiteral("%1: --tls-certificate and --tls-key go together")
                     .arg(settings.Origin(s.tlsKey.isEmpty() ? "tls-certificate" : "tls-key"));
        return std::nullopt;
    }

    const QString listen = settings.Value("listen", QStringLiteral("127.0.0.1:8211"));
    // The empty default host makes the address compulsory here: "8211" alone is refused, though
    // --metrics-listen accepts the same form.
    if (!ParseListen(listen, QString(), settings.Origin("listen"), "ADDR:PORT", s.address, s.port, error))
        return std::nullopt;
    // Loopback unless an address is given: the metrics tell how busy the site is.
    const QString metrics = settings.Value("metrics-listen", QString());
    if (!metrics.isEmpty()) {
        // An optional that holds an address is what says the metrics are wanted; it is filled
        // first because ParseListen writes through a reference. Whether an address beyond loopback
        // is allowed is not decided in this function, which only records metricsPublic beside it.
        options.metricsAddress.emplace();
        if (!ParseListen(metrics, QStringLiteral("127.0.0.1"), settings.Origin("metrics-listen"), "[ADDR:]PORT", *options.metricsAddress,
                         options.metricsPort, error))
            return std::nullopt;
    }
    // Only user needs this test: --check-config has already refused both flags above.
    if (options.action == TServerOptions::TAction::User && (parser.isSet(QStringLiteral("init-demo")) || parser.isSet(QStringLiteral("migrate")))) {
        *error = QStringLiteral("user goes with neither --init-demo nor --migrate");
        return std::nullopt;
    }
    // These two return only now, after every setting has been through its checks, so a bad value
    // fails them just as it fails a start.
    if (options.action == TServerOptions::TAction::User || options.action == TServerOptions::TAction::CheckConfig)
        return options;
    // With both flags given --init-demo wins, and by its help it creates or upgrades the schema
    // too. With neither, the action stays the one TServerOptions starts with.
    if (parser.isSet(QStringLiteral("init-demo")))
        options.action = TServerOptions::TAction::InitDemo;
    else if (parser.isSet(QStringLiteral("migrate")))
        options.action = TServerOptions::TAction::Migrate;
    return options;
}
