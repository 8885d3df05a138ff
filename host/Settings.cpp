#include "host/Settings.h"

#include "services/common/DatabaseUrl.h"
#include "services/common/LayeredSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

TLayeredSettings Settings()
{
    return TLayeredSettings({
        {"db", "HOSTAPP_DB", "database", "URL",
         "Database: sqlite:PATH or postgresql://user@host:port/db. Default: sqlite: in the user's data folder."},
        {"branch", "HOSTAPP_BRANCH", "branch", "CODE", "Current branch code."},
        {"server", "HOSTAPP_SERVER", "server", "HOST:PORT", "Application server address. Default: 127.0.0.1:8211."},
        {"server-tls", "HOSTAPP_SERVER_TLS", "serverTls", "on|off",
         "Talk to the server over TLS, its certificate verified for the server's host name. Default: off."},
        {"server-ca-file", "HOSTAPP_SERVER_CA_FILE", "serverCaFile", "FILE",
         "PEM file of the certificate authorities that sign the server's certificate. Default: the system's."},
        {"call-timeout", "HOSTAPP_CALL_TIMEOUT", "callTimeout", "SECONDS",
         "Longest wait for the reply to a server call. Default: 120."},
        {"lang", "HOSTAPP_LANG", "language", "pt_BR|en", "Language of the screens. Default: pt_BR."},
        {"help-dir", "HOSTAPP_HELP_DIR", "helpDir", "DIR", "Folder of the help pages."},
        {"modules-dir", "HOSTAPP_MODULES_DIR", "modulesDir", "DIR", "Folder of the installed modules."},
    });
}

// The program's folder, read before the application object exists (the command line
// is read first, so that its mistakes need no display).
QString programDir()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

// The build tree keeps modules, help and catalogues in folders beside bin/; an
// installation keeps them where the FHS puts them, found from the program all the same.
QString BesideProgram(const char *buildTree, const char *installed)
{
    const QDir dir(programDir());
    const QString built = QDir::cleanPath(dir.filePath(QLatin1String(buildTree)));
    return QFileInfo::exists(built) ? built : QDir::cleanPath(dir.filePath(QLatin1String(installed)));
}

// Qt's own options, taken by QApplication once the command line has been read here.
const char *const QtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                          "qwindowtitle", "qwindowicon", "style", "stylesheet", "session", "display",
                                          "geometry", "title", "name", "visual", "qmljsdebugger"};
const char *const QtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

} // namespace

QString DefaultModulesDir()
{
    return BesideProgram("../modules", INSTALLED_MODULES_DIR);
}

QString DefaultHelpDir()
{
    return BesideProgram("../help", INSTALLED_HELP_DIR);
}

QString DefaultTranslationsDir()
{
    return BesideProgram("../translations", INSTALLED_TRANSLATIONS_DIR);
}

QString DefaultDatabaseUrl()
{
    return QStringLiteral("sqlite:") + QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/demo.db");
}

QString HostHelpText()
{
    QString text = QStringLiteral(
        "Usage: hostapp [options]\n\n"
        "The host application: an MDI main window that loads screen modules on demand.\n\n"
        "Options (each also read from the environment variable shown, then from the\n"
        "settings file %1):\n").arg(QSettings().fileName());
    const TLayeredSettings settings = Settings();
    for (const TSetting &s : settings.Table())
        text += QStringLiteral("  --%1 %2\n      %3\n      [%4, setting \"%5\"]\n")
                    .arg(QLatin1String(s.flag), QLatin1String(s.valueName), QString::fromUtf8(s.help), QLatin1String(s.env),
                         QLatin1String(s.key));
    text += QStringLiteral("  --open MODULE\n      Open that module's screen at start, as the menu would (e.g. Pkg_qrv31500).\n"
                           "  --version\n      Print the version.\n"
                           "  -h, --help\n      Show this help.\n"
                           "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n\n"
                           "Default folders, found from the program:\n  modules: %1\n  help: %2\n  catalogues: %3\n")
                .arg(DefaultModulesDir(), DefaultHelpDir(), DefaultTranslationsDir());
    return text;
}

bool ParseHostOptions(const QStringList &arguments, THostOptions &options, QString &error, bool &helpRequested)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    TLayeredSettings settings = Settings();
    settings.AddOptions(parser);
    parser.addOption(QCommandLineOption(QStringLiteral("open"), QStringLiteral("Module to open."), QStringLiteral("MODULE")));
    parser.addOption(QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Help.")));
    parser.addOption(QCommandLineOption(QStringLiteral("version"), QStringLiteral("Version.")));
    for (const char *name : QtOptionsWithValue)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("VALUE")));
    for (const char *name : QtFlags)
        parser.addOption(QCommandLineOption(QLatin1String(name), QString()));
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    helpRequested = parser.isSet(QStringLiteral("help"));
    options.versionRequested = parser.isSet(QStringLiteral("version"));
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().constFirst());
        return false;
    }

    QSettings stored;
    settings.SetSources(&parser, &stored);
    THostConfig &c = options.config;
    c.database = settings.Value("db", DefaultDatabaseUrl());
    c.branch = settings.Value("branch", QString());
    const QString server = settings.Value("server", QStringLiteral("127.0.0.1:8211"));
    const std::optional<int> callTimeout = settings.Number("call-timeout", 120, 1, 86400, &error);
    if (!callTimeout)
        return false;
    c.callTimeoutSeconds = *callTimeout;
    const QString tls = settings.Value("server-tls", QStringLiteral("off")).toLower();
    if (tls != QLatin1String("on") && tls != QLatin1String("off")) {
        error = QStringLiteral("--server-tls: \"%1\" is not on or off").arg(tls);
        return false;
    }
    c.serverTls = tls == QLatin1String("on");
    c.serverCaFile = settings.Value("server-ca-file", QString());
    c.language = settings.Value("lang", QStringLiteral("pt_BR"));
    c.helpDir = settings.Value("help-dir", DefaultHelpDir());
    c.modulesDir = settings.Value("modules-dir", DefaultModulesDir());
    options.openModule = parser.value(QStringLiteral("open"));

    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
    if (!portOk || port <= 0 || port > 65535) {
        error = QStringLiteral("Invalid server address \"%1\": expected HOST:PORT.").arg(server);
        return false;
    }
    c.serverHost = server.left(colon);
    c.serverPort = port;
    if (c.language != QLatin1String("pt_BR") && c.language != QLatin1String("en")) {
        error = QStringLiteral("Unknown language \"%1\": expected pt_BR or en.").arg(c.language);
        return false;
    }
    return ParseDatabaseUrl(c.database, &error).has_value();
}
