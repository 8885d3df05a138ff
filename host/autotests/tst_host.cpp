#include "tests/HostFixture.h"
#include "tests/TestSupport.h"

#include "host/HelpSystem.h"
#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/Application.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/Label.h"
#include "platform/Panel.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/Routines.h"

#include <QAccessible>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>
#include <QTextBrowser>

namespace {
const char moduleName[] = "Pkg_qrv31500";

// A modules folder of the test's own whose metadata points at `library`.
QString WriteModuleMetadata(const QTemporaryDir &dir, const QString &library)
{
    QFile meta(dir.filePath(QStringLiteral("Pkg_quebrado.json")));
    if (!meta.open(QIODevice::WriteOnly))
        return {};
    meta.write(QStringLiteral(R"({"name": "Pkg_quebrado", "caption": "Tela quebrada", "library": "%1"})")
                   .arg(library)
                   .toUtf8());
    return dir.path();
}
} // namespace

class TestHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void plainStartLoadsNoTls();
    void menuListsModulesWithoutLoading();
    void brokenModuleShowsLoaderMessage_data();
    void brokenModuleShowsLoaderMessage();
    void openAtStart();
    void statusBarShowsSettings();
    void routinesReadHostSettings();
    void helpPages_data();
    void helpPages();
    void helpWindowCloses_data();
    void helpWindowCloses();
    void eventErrorDisplay_data();
    void eventErrorDisplay();
    void englishCatalogue();
    void qtDialogsSpeakTheLanguage_data();
    void qtDialogsSpeakTheLanguage();
    void settingsPrecedence_data();
    void settingsPrecedence();
    void callTimeoutSetting_data();
    void callTimeoutSetting();
    void serverTlsSettings_data();
    void serverTlsSettings();
    void databaseUrlCheckedAtStart_data();
    void databaseUrlCheckedAtStart();
    void programHelpListsEverySetting();
    void commandLineReadBeforeTheDisplay_data();
    void commandLineReadBeforeTheDisplay();
    void qtOptionsStillReachQt();
    void missingDatabaseFileIsNamed();

private:
    std::unique_ptr<THost> m_host;
};

void TestHost::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestHost::cleanup()
{
    m_host.reset();
}

// Loading the TLS backend (OpenSSL) took a large part of the start; without TLS in the
// settings the host and the screen connect with plain sockets and never load it. First
// of the tests, so that no other one has loaded it into the process.
void TestHost::plainStartLoadsNoTls()
{
    const auto tlsMapped = [] {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/plugins/tls/");
    };
    THostOptions options = TestHostOptions();
    options.openModule = QString::fromLatin1(moduleName);
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QVERIFY(OpenScreen());
    QVERIFY(!tlsMapped());
    // The check itself sees the backend once a TLS socket is made.
    QSslSocket tls;
    QVERIFY(tlsMapped());
}

void TestHost::menuListsModulesWithoutLoading()
{
    m_host = std::make_unique<THost>(TestHostOptions());
    m_host->Start();
    QMenu *menu = m_host->MainForm()->mnuModulos;
    QStringList captions;
    for (QAction *action : menu->actions())
        captions << action->text();
    QCOMPARE(captions, (QStringList{QStringLiteral("Gerar Requisição de Produtos"), QStringLiteral("Requisições Geradas")}));
    QVERIFY(!m_host->Loader().IsLoaded(QString::fromLatin1(moduleName)));
    QVERIFY(!ModuleMapped());

    menu->actions().constFirst()->trigger();
    QVERIFY(m_host->Loader().IsLoaded(QString::fromLatin1(moduleName)));
    QVERIFY(OpenScreen());
    QCOMPARE(OpenScreen()->Caption(), QStringLiteral("Gerar Requisição de Produtos"));
}

void TestHost::brokenModuleShowsLoaderMessage_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing library") << QStringLiteral("libNaoExiste.so") << QStringLiteral("libNaoExiste.so");
    QTest::newRow("not a library") << QStringLiteral("garbage.so") << QStringLiteral("garbage.so");
    QTest::newRow("library without the entries") << QString() << QStringLiteral("Initialize, Finalize ou IniProc");
}

void TestHost::brokenModuleShowsLoaderMessage()
{
    QFETCH(QString, library);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (library == QLatin1String("garbage.so")) {
        QFile garbage(dir.filePath(library));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("this is not an ELF file");
    } else if (library.isEmpty()) {
        // A real shared library that is no module.
        library = QStringLiteral("libnot_a_module.so");
        QVERIFY(QFile::copy(qEnvironmentVariable("NOT_A_MODULE"), dir.filePath(library)));
    }
    THostOptions options = TestHostOptions();
    options.config.modulesDir = WriteModuleMetadata(dir, library);
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QAction *action = m_host->MainForm()->mnuModulos->actions().constFirst();
    QCOMPARE(action->text(), QStringLiteral("Tela quebrada"));
    const QString shown = TestSupport::TextOfMessageBoxDuring([&] { action->trigger(); });
    QVERIFY2(shown.contains(QStringLiteral("Pkg_quebrado")), qPrintable(shown));
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    QVERIFY(!m_host->Loader().IsLoaded(QStringLiteral("Pkg_quebrado")));
}

void TestHost::openAtStart()
{
    THostOptions options = TestHostOptions();
    options.openModule = QString::fromLatin1(moduleName);
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QVERIFY(OpenScreen());
    QVERIFY(OpenScreen()->isVisible());
}

void TestHost::statusBarShowsSettings()
{
    THostOptions options = TestHostOptions();
    options.config.database = QStringLiteral("postgresql://planner:segredo@127.0.0.1:5432/comissaria");
    m_host = std::make_unique<THost>(options);
    const TfrmPrincipal *main = m_host->MainForm();
    QCOMPARE(main->lblFilial->text(), QStringLiteral("Filial: 0001"));
    QCOMPARE(main->lblServidor->text(), QStringLiteral("Servidor: 127.0.0.1:%1").arg(ListenerPort()));
    QCOMPARE(main->lblBanco->text(), QStringLiteral("Banco: postgresql://planner@127.0.0.1:5432/comissaria"));
    QCOMPARE(main->panToolbar->Align(), alTop);
    QCOMPARE(main->panStatus->Align(), alBottom);
}

void TestHost::routinesReadHostSettings()
{
    THostOptions options = TestHostOptions();
    options.config.branch = QStringLiteral("0042");
    options.config.serverHost = QStringLiteral("127.0.0.2");
    options.config.serverPort = 9300;
    m_host = std::make_unique<THost>(options);
    QCOMPARE(FiliProc(), QStringLiteral("0042"));
    QCOMPARE(WebURL(), QStringLiteral("127.0.0.2"));
    QCOMPARE(WebPort(), 9300);
}

void TestHost::helpPages_data()
{
    QTest::addColumn<bool>("screenOpen");
    QTest::addColumn<int>("context");
    QTest::addColumn<QString>("page");
    QTest::newRow("context 0, request screen active") << true << 0 << QStringLiteral("qrv31500.html");
    QTest::newRow("context 0, no screen") << false << 0 << QStringLiteral("index.html");
    QTest::newRow("mapped context") << false << 31501 << QStringLiteral("qrv31501.html");
    QTest::newRow("unmapped context, screen active") << true << 4242 << QStringLiteral("qrv31500.html");
}

void TestHost::helpPages()
{
    QFETCH(bool, screenOpen);
    QFETCH(int, context);
    QFETCH(QString, page);
    m_host = std::make_unique<THost>(TestHostOptions());
    m_host->Start();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    if (screenOpen) {
        m_host->Loader().Open(QString::fromLatin1(moduleName));
        QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    }
    if (screenOpen && context == 0) {
        // Through the screen's own help button, as the user asks.
        QTest::mouseClick(OpenScreen()->Component<TButtonFlat>(QStringLiteral("sbtHelp")), Qt::LeftButton);
    } else {
        QVERIFY(Application->HelpContext(context));
    }
    QCOMPARE(m_host->Help().CurrentPage(), page);
    QVERIFY(m_host->Help().Viewer()->isVisible());
    QVERIFY(m_host->Help().Viewer()->source().toLocalFile().endsWith(page));
    QVERIFY(!m_host->Help().Viewer()->toPlainText().isEmpty());
}

void TestHost::helpWindowCloses_data()
{
    QTest::addColumn<bool>("byEsc"); // else its close button
    QTest::newRow("Esc") << true;
    QTest::newRow("close button") << false;
}

// With no window manager there is no title bar: the window closes itself.
void TestHost::helpWindowCloses()
{
    QFETCH(bool, byEsc);
    m_host = std::make_unique<THost>(TestHostOptions());
    m_host->Start();
    QVERIFY(Application->HelpContext(0));
    QWidget *window = m_host->Help().Window();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QAccessible::queryAccessibleInterface(window)->role(), QAccessible::Dialog);
    if (byEsc)
        QTest::keyClick(m_host->Help().Viewer(), Qt::Key_Escape);
    else
        QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("HelpClose")), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QVERIFY(Application->HelpContext(0)); // and opens again
    QVERIFY(window->isVisible());
}

void TestHost::eventErrorDisplay_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ordinary exception") << false << QStringLiteral("Filial não cadastrada.");
    QTest::newRow("silent abort") << true << QString();
}

void TestHost::eventErrorDisplay()
{
    QFETCH(bool, silent);
    QFETCH(QString, shown);
    m_host = std::make_unique<THost>(TestHostOptions());
    m_host->Start();
    const QString text = TestSupport::TextOfMessageBoxDuring(
        [&] {
            Guard::Run([&] {
                if (silent)
                    Abort();
                throw Exception(QStringLiteral("Filial não cadastrada."));
            });
        },
        300);
    QCOMPARE(text, shown);
}

void TestHost::englishCatalogue()
{
    THostOptions options = TestHostOptions();
    options.config.language = QStringLiteral("en");
    options.openModule = QString::fromLatin1(moduleName);
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QCOMPARE(OpenScreen()->Caption(), QStringLiteral("Generate Product Requisitions"));
    QCOMPARE(OpenScreen()->Component<TButtonFlat>(QStringLiteral("sbtCancel"))->Hint(), QStringLiteral("Close"));
    QCOMPARE(m_host->MainForm()->lblFilial->text(), QStringLiteral("Site: 0001"));
    QCOMPARE(m_host->MainForm()->mnuModulos->actions().constFirst()->text(), QStringLiteral("Generate Product Requisitions"));
}

void TestHost::qtDialogsSpeakTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("yes");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR") << QStringLiteral("&Sim") << QStringLiteral("Cancelar");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("&Yes") << QStringLiteral("Cancel");
}

void TestHost::qtDialogsSpeakTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, yes);
    QFETCH(QString, cancel);
    THostOptions options = TestHostOptions();
    options.config.language = language;
    m_host = std::make_unique<THost>(options);
    QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"), QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), yes);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), cancel);
}

void TestHost::settingsPrecedence_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << QString() << QString() << QString() << QString();
    QTest::newRow("settings file") << QStringLiteral("0010") << QString() << QString() << QStringLiteral("0010");
    QTest::newRow("environment over settings") << QStringLiteral("0010") << QStringLiteral("0020") << QString()
                                               << QStringLiteral("0020");
    QTest::newRow("flag over both") << QStringLiteral("0010") << QStringLiteral("0020") << QStringLiteral("0030")
                                    << QStringLiteral("0030");
}

void TestHost::settingsPrecedence()
{
    QFETCH(QString, stored);
    QFETCH(QString, env);
    QFETCH(QString, flag);
    QFETCH(QString, expected);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    {
        QSettings settings;
        settings.clear();
        if (!stored.isEmpty())
            settings.setValue(QStringLiteral("branch"), stored);
    }
    if (env.isEmpty())
        qunsetenv("HOSTAPP_BRANCH");
    else
        qputenv("HOSTAPP_BRANCH", env.toUtf8());
    QStringList args{QStringLiteral("hostapp")};
    if (!flag.isEmpty())
        args << QStringLiteral("--branch") << flag;
    THostOptions options;
    QString error;
    bool help = false;
    QVERIFY2(ParseHostOptions(args, options, error, help), qPrintable(error));
    qunsetenv("HOSTAPP_BRANCH");
    QCOMPARE(options.config.branch, expected);
    QVERIFY(!help);
}

void TestHost::callTimeoutSetting_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<int>("expected"); // 0: refused
    QTest::addColumn<QString>("refusal"); // how the error starts (%FILE: the settings file)
    QTest::newRow("default") << QString() << QString() << QString() << 120 << QString();
    QTest::newRow("settings file") << QStringLiteral("30") << QString() << QString() << 30 << QString();
    QTest::newRow("environment over settings") << QStringLiteral("30") << QStringLiteral("45") << QString() << 45 << QString();
    QTest::newRow("flag over both") << QStringLiteral("30") << QStringLiteral("45") << QStringLiteral("5") << 5 << QString();
    QTest::newRow("zero") << QString() << QString() << QStringLiteral("0") << 0 << QStringLiteral("--call-timeout: \"0\"");
    QTest::newRow("not a number") << QString() << QStringLiteral("soon") << QString() << 0
                                  << QStringLiteral("HOSTAPP_CALL_TIMEOUT: \"soon\"");
    QTest::newRow("not a number in the settings file")
        << QStringLiteral("soon") << QString() << QString() << 0 << QStringLiteral("%FILE:2: callTimeout: \"soon\"");
}

void TestHost::callTimeoutSetting()
{
    QFETCH(QString, stored);
    QFETCH(QString, env);
    QFETCH(QString, flag);
    QFETCH(int, expected);
    QFETCH(QString, refusal);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    refusal.replace(QStringLiteral("%FILE"), QSettings().fileName());
    {
        QSettings settings;
        settings.clear();
        if (!stored.isEmpty())
            settings.setValue(QStringLiteral("callTimeout"), stored);
    }
    if (env.isEmpty())
        qunsetenv("HOSTAPP_CALL_TIMEOUT");
    else
        qputenv("HOSTAPP_CALL_TIMEOUT", env.toUtf8());
    QStringList args{QStringLiteral("hostapp")};
    if (!flag.isEmpty())
        args << QStringLiteral("--call-timeout") << flag;
    THostOptions options;
    QString error;
    bool help = false;
    const bool ok = ParseHostOptions(args, options, error, help);
    qunsetenv("HOSTAPP_CALL_TIMEOUT");
    if (expected == 0) {
        QVERIFY(!ok);
        QVERIFY2(error.startsWith(refusal), qPrintable(error));
    } else {
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(options.config.callTimeoutSeconds, expected);
    }
}

void TestHost::serverTlsSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("env"); // HOSTAPP_SERVER_TLS
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::newRow("default: plain, the system's authorities") << QStringList() << QString() << false << QString() << QString();
    QTest::newRow("on, with a CA file")
        << QStringList{QStringLiteral("--server-tls"), QStringLiteral("on"), QStringLiteral("--server-ca-file"),
                       QStringLiteral("/etc/comissaria/ca.pem")}
        << QString() << true << QStringLiteral("/etc/comissaria/ca.pem") << QString();
    QTest::newRow("from the environment") << QStringList() << QStringLiteral("ON") << true << QString() << QString();
    QTest::newRow("flag over the environment") << QStringList{QStringLiteral("--server-tls"), QStringLiteral("off")}
                                               << QStringLiteral("on") << false << QString() << QString();
    QTest::newRow("neither on nor off") << QStringList{QStringLiteral("--server-tls"), QStringLiteral("yes")} << QString()
                                        << false << QString() << QStringLiteral("--server-tls: \"yes\" is not on or off");
}

void TestHost::serverTlsSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QString, env);
    QFETCH(bool, tls);
    QFETCH(QString, caFile);
    QFETCH(QString, error);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QSettings().clear();
    if (env.isEmpty())
        qunsetenv("HOSTAPP_SERVER_TLS");
    else
        qputenv("HOSTAPP_SERVER_TLS", env.toUtf8());
    THostOptions options;
    QString message;
    bool help = false;
    const bool ok = ParseHostOptions(QStringList{QStringLiteral("hostapp")} + args, options, message, help);
    qunsetenv("HOSTAPP_SERVER_TLS");
    QCOMPARE(message, error);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(options.config.serverTls, tls);
        QCOMPARE(options.config.serverCaFile, caFile);
    }
}

void TestHost::databaseUrlCheckedAtStart_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::newRow("sqlite") << QStringLiteral("sqlite:/tmp/demo.db") << QString();
    QTest::newRow("socket folder") << QStringLiteral("postgresql://planner@/comissaria?host=/run/postgresql&port=5432") << QString();
    QTest::newRow("not a URL") << QStringLiteral("demo.db") << QStringLiteral("expected sqlite:PATH or postgresql://");
    QTest::newRow("a password") << QStringLiteral("postgresql://planner:segredo@h/comissaria")
                                << QStringLiteral("Invalid database URL \"postgresql://planner@h/comissaria\": a password");
    QTest::newRow("a password parameter") << QStringLiteral("postgresql://planner@h/comissaria?password=segredo")
                                          << QStringLiteral("Invalid database URL \"postgresql://planner@h/comissaria\": "
                                                            "unknown parameter \"password\"");
    QTest::newRow("a password in a URL that does not parse")
        << QStringLiteral("postgresql://planner:segredo@h:porta/comissaria")
        << QStringLiteral("Invalid database URL \"postgresql://planner@h:porta/comissaria\"");
    QTest::newRow("port not a number") << QStringLiteral("postgresql://planner@/comissaria?port=abc")
                                       << QStringLiteral("port \"abc\" is not a port number.");
    QTest::newRow("unknown parameter") << QStringLiteral("postgresql://planner@h/comissaria?user=x")
                                       << QStringLiteral("unknown parameter \"user\"");
}

void TestHost::databaseUrlCheckedAtStart()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    THostOptions options;
    QString message;
    bool help = false;
    const bool ok = ParseHostOptions({QStringLiteral("hostapp"), QStringLiteral("--db"), url}, options, message, help);
    QCOMPARE(ok, error.isEmpty());
    QVERIFY2(message.contains(error), qPrintable(message));
    QVERIFY(!message.contains(QStringLiteral("segredo")));
}

void TestHost::programHelpListsEverySetting()
{
    QProcess hostapp;
    hostapp.start(qEnvironmentVariable("HOSTAPP"), {QStringLiteral("--help")});
    QVERIFY(hostapp.waitForFinished(10000));
    QCOMPARE(hostapp.exitCode(), 0);
    const QString text = QString::fromUtf8(hostapp.readAllStandardOutput());
    for (const char *setting : {"--db", "--branch", "--server", "--lang", "--open", "--help-dir", "--modules-dir",
                                "HOSTAPP_DB", "HOSTAPP_BRANCH", "HOSTAPP_SERVER", "HOSTAPP_LANG", "--call-timeout",
                                "HOSTAPP_CALL_TIMEOUT", "callTimeout", "--server-tls", "HOSTAPP_SERVER_TLS", "serverTls",
                                "--server-ca-file", "HOSTAPP_SERVER_CA_FILE", "serverCaFile"})
        QVERIFY2(text.contains(QLatin1String(setting)), setting);

    QProcess bad;
    bad.start(qEnvironmentVariable("HOSTAPP"), {QStringLiteral("--server"), QStringLiteral("semporta"),
                                                QStringLiteral("-platform"), QStringLiteral("offscreen")});
    QVERIFY(bad.waitForFinished(10000));
    QCOMPARE(bad.exitCode(), 2);
    QVERIFY(bad.readAllStandardError().contains("HOST:PORT"));
}

void TestHost::commandLineReadBeforeTheDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output"); // what standard output or error holds
    QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0 << QStringLiteral("hostapp " PROJECT_VERSION "\n");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("bad setting beside a Qt option")
        << QStringList{QStringLiteral("-style"), QStringLiteral("Fusion"), QStringLiteral("--server"), QStringLiteral("semporta")}
        << 2 << QStringLiteral("HOST:PORT");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--version");
}

// Without a display (no platform Qt could open) the command line is still answered.
void TestHost::commandLineReadBeforeTheDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, output);
    QProcess hostapp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    hostapp.setProcessEnvironment(env);
    hostapp.start(qEnvironmentVariable("HOSTAPP"), args);
    QVERIFY(hostapp.waitForFinished(10000));
    QCOMPARE(hostapp.exitStatus(), QProcess::NormalExit);
    QCOMPARE(hostapp.exitCode(), code);
    const QString text = QString::fromUtf8(hostapp.readAllStandardOutput() + hostapp.readAllStandardError());
    QVERIFY2(text.contains(output), qPrintable(text));
}

// -platform, read past by the host's own reading, still picks Qt's platform: with no
// display the host runs on the offscreen one until it is stopped.
void TestHost::qtOptionsStillReachQt()
{
    QProcess hostapp;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    hostapp.setProcessEnvironment(env);
    hostapp.start(qEnvironmentVariable("HOSTAPP"),
                  {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--db"), DbFixture::SqliteUrl(),
                   QStringLiteral("--modules-dir"), qEnvironmentVariable("MODULES_DIR")});
    QVERIFY(hostapp.waitForStarted(10000));
    QVERIFY2(!hostapp.waitForFinished(1500), hostapp.readAllStandardError().constData());
    hostapp.terminate();
    QVERIFY(hostapp.waitForFinished(10000));
}

// A mistyped SQLite path is no new database: the host says which file is missing and
// makes neither the file nor its folder.
void TestHost::missingDatabaseFileIsNamed()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/dir/x.db"));
    THostOptions options = TestHostOptions();
    options.config.database = QStringLiteral("sqlite:") + path;
    m_host = std::make_unique<THost>(options);
    QCOMPARE(m_host->DatabaseError(), QStringLiteral("Não foi possível abrir o banco de dados sqlite:%1: o arquivo %1 não existe "
                                                     "(appserver --init-demo ou --migrate o cria).")
                                          .arg(path));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no"))));
}

QTEST_MAIN(TestHost)
#include "tst_host.moc"
