/*
 * Checks how the host loads, runs and unloads the screen module as a shared library. The cases
 * open it through the host's loader, read its variables by their mangled symbol names and find its
 * screens by class name, so none of the module's headers is needed. A new host is made before each
 * case and dropped after it, and the module must then have left the process. Exceptions that reach
 * the application's handler are gathered in m_errors.
 */
#include "tests/HostFixture.h"
#include "tests/TestSupport.h"

#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/HostConfig.h"
#include "services/hostlib/NetConnection.h"

#include <QFile>
#include <QMdiArea>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {
// Names in the Itanium C++ form: each part stands behind its length, so 12Cli_qrv31500 is the
// namespace and 10boIdCriado the variable. Renaming either in the module means changing the text
// here, the length included.
const char boIdCriadoSym[] = "_ZN12Cli_qrv3150010boIdCriadoE";
const char frmGerRequiProdSym[] = "_ZN12Cli_qrv3150015frmGerRequiProdE";
const char stListaCiaSym[] = "_ZN12Cli_qrv3150010stListaCiaE";
const char stListaProgServSym[] = "_ZN12Cli_qrv3150015stListaProgServE";
const char moduleName[] = "Pkg_qrv31500";
const char requestClass[] = "Cli_qrv31500::TfrmGerRequiProd";

// Class names are compared as text because the class itself is not known here. Forms() leaves out
// destroyed forms, so an empty list means that no request screen is alive.
QList<TForm *> RequestScreens()
{
    QList<TForm *> found;
    for (TForm *form : Application->Forms())
        if (QLatin1String(form->metaObject()->className()) == QLatin1String(requestClass))
            found << form;
    return found;
}
} // namespace

class TestModule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void exportsTheEntries();
    void iniProcTwiceKeepsOneScreen();
    void cursorIsDefaultAfterIniProc();
    void closeDisconnectsThenNoticesOnce();
    void unloadAndReload();
    void failedCreationCanBeRetried();
    void initialisationCounters();

private:
    void Open() { m_host->Loader().Open(QString::fromLatin1(moduleName)); }

    std::unique_ptr<THost> m_host;
    QStringList m_errors;
};

void TestModule::init()
{
    m_host = std::make_unique<THost>(TestHostOptions());
    m_errors.clear();
    // Has to follow the making of the host, which sets Application. With a handler in place
    // HandleException does not open its message box, which would block the run.
    Application->OnException = [this](const std::exception &e) { m_errors << QString::fromUtf8(e.what()); };
    m_host->Start();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
}

// Dropping the host has to unload the module even when the case left its screen open.
void TestModule::cleanup()
{
    m_host.reset();
    QVERIFY(!ModuleMapped());
}

// Examines the library file with nm and readelf, without calling into it.
void TestModule::exportsTheEntries()
{
    QProcess nm;
    nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), ModuleLibrary()});
    QVERIFY(nm.waitForFinished());
    QCOMPARE(nm.exitCode(), 0);
    const QString symbols = QString::fromLatin1(nm.readAllStandardOutput());
    // T marks a defined global function. The space before and the line end after the name make it
    // an exact match, so a mangled _Z7IniProcv would not pass for IniProc.
    for (const char *entry : {" T IniProc\n", " T Initialize\n", " T Finalize\n"})
        QVERIFY2(symbols.contains(QLatin1String(entry)), entry);
    // Unique symbols would keep the library mapped after dlclose.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dyn-syms"), QStringLiteral("-W"), ModuleLibrary()});
    QVERIFY(readelf.waitForFinished());
    QVERIFY(!readelf.readAllStandardOutput().contains("UNIQUE"));
}

void TestModule::iniProcTwiceKeepsOneScreen()
{
    Open();
    QCOMPARE(RequestScreens().size(), 1);
    TForm *screen = RequestScreens().constFirst();
    QVERIFY(screen->isVisible());
    QCOMPARE(screen->MDIChildWindow()->mdiArea(), m_host->MainForm()->MDIClient());
    // The module's own pointer and the application's list have to agree on the same form.
    QCOMPARE(*ModuleSymbol<TForm *>(frmGerRequiProdSym), screen);
    QVERIFY(*ModuleSymbol<bool>(boIdCriadoSym));

    // Another MDI child in front; the second call brings the screen back to the front.
    struct Other : TForm {
        Other() { setFormStyle(fsMDIChild); }
    };
    Other *other = nullptr;
    Application->CreateForm(other);
    other->Show();
    QCOMPARE(m_host->MainForm()->MDIClient()->activeSubWindow(), other->MDIChildWindow());

    Open();
    QCOMPARE(RequestScreens(), QList<TForm *>{screen});
    QCOMPARE(*ModuleSymbol<TForm *>(frmGerRequiProdSym), screen);
    QCOMPARE(m_host->MainForm()->MDIClient()->activeSubWindow(), screen->MDIChildWindow());
    QVERIFY(m_errors.isEmpty());
    // Deleting it by hand is allowed: the application's list holds QPointers, so the entry turns
    // null and is not deleted again with the host.
    delete other;
}

void TestModule::cursorIsDefaultAfterIniProc()
{
    // The first round creates the screen and the second finds it open; both ways have to end with
    // the default cursor. Starting from crHandPoint proves that the call itself put it back.
    for (int round = 0; round < 2; ++round) {
        Screen->setCursor(crHandPoint);
        Open();
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
}

void TestModule::closeDisconnectsThenNoticesOnce()
{
    // The screen connects at creation to the host's server address: this one.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    THostConfig config = HostConfig();
    config.serverPort = server.serverPort();
    SetHostConfig(config);
    Open();
    TForm *screen = RequestScreens().constFirst();
    auto *net = screen->Component<TNetConnection>(QStringLiteral("netGerRequiProd"));
    QCOMPARE(net->ServerName(), QStringLiteral("QRV31500.rdmGerReqProd"));
    QVERIFY(net->Connected());
    QCOMPARE(net->Port(), int(server.serverPort()));
    // Connected() is the client's view; the accepted connection shows that it really reached this
    // server.
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();

    QList<bool> connectedAtNotice;
    QSignalSpy notices(&m_host->Loader(), &TModuleLoader::unloadNoticed);
    // The spy keeps only the arguments. Whether the connection was still open has to be read while
    // the signal is being delivered, because the form is destroyed afterwards.
    connect(&m_host->Loader(), &TModuleLoader::unloadNoticed, this,
            [&](const QString &, TForm *form) { connectedAtNotice << form->Component<TNetConnection>(QStringLiteral("netGerRequiProd"))->Connected(); });
    QTest::mouseClick(screen->Component<TButtonFlat>(QStringLiteral("sbtCancel")), Qt::LeftButton);
    // Closed, not yet destroyed: the release is deferred.
    QVERIFY(!net->Connected());
    QCOMPARE(notices.size(), 0);
    // The state is tested first because waitForDisconnected answers false for a socket that is
    // already disconnected.
    QTRY_VERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(100));

    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QString::fromLatin1(requestClass));
    // Only the address is compared; the form may be gone by now and must not be used.
    QCOMPARE(notices.at(0).at(1).value<TForm *>(), screen);
    QCOMPARE(connectedAtNotice, QList<bool>{false});
    QTRY_VERIFY(!m_host->Loader().IsLoaded(QString::fromLatin1(moduleName)));
    // Counted again after the unload, in case a second notice was sent on the way.
    QCOMPARE(notices.size(), 1);
    QVERIFY(m_errors.isEmpty());
}

// Puts texts into two of the module's lists, unloads it by closing the screen and opens it again.
// The second load has to begin with empty lists and exactly one screen.
void TestModule::unloadAndReload()
{
    Open();
    TForm *first = RequestScreens().constFirst();
    *ModuleSymbol<QString>(stListaCiaSym) = QStringLiteral("'AA','BB'");
    *ModuleSymbol<QString>(stListaProgServSym) = QStringLiteral("'0001AA000000001'");
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    first->Component<TButtonFlat>(QStringLiteral("sbtCancel"))->Click();
    QTRY_VERIFY(!m_host->Loader().IsLoaded(QString::fromLatin1(moduleName)));
    QVERIFY2(!ModuleMapped(), "dlclose left the module mapped");
    // The kernel's list of mappings serves as a second witness beside ModuleMapped().
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("libPkg_qrv31500.so"));
    QVERIFY(RequestScreens().isEmpty());
    QCOMPARE(m_host->MainForm()->MDIClient()->subWindowList().size(), 0);

    Open();
    QVERIFY(ModuleMapped());
    QCOMPARE(RequestScreens().size(), 1);
    QVERIFY(*ModuleSymbol<bool>(boIdCriadoSym));
    QVERIFY(ModuleSymbol<QString>(stListaCiaSym)->isEmpty());
    QVERIFY(ModuleSymbol<QString>(stListaProgServSym)->isEmpty());
    QVERIFY(m_errors.isEmpty());
}

void TestModule::failedCreationCanBeRetried()
{
    // Without an MDI main form the screen cannot become an MDI child, so its creation throws.
    m_host->MainForm()->setFormStyle(fsNormal);
    try {
        Open();
        QFAIL("the screen was created without an MDI main form");
    } catch (const EInvalidOperation &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("MDI")), qPrintable(e.Message()));
    }
    // The module is still loaded after the failure, as its symbols can be read. Flag, pointer,
    // form list and cursor must all be back where they were before the attempt, so that the next
    // Open() starts afresh.
    QVERIFY(!*ModuleSymbol<bool>(boIdCriadoSym));
    QCOMPARE(*ModuleSymbol<TForm *>(frmGerRequiProdSym), nullptr);
    QVERIFY(RequestScreens().isEmpty());
    QCOMPARE(Screen->Cursor(), crDefault);

    m_host->MainForm()->setFormStyle(fsMDIForm);
    Open();
    QCOMPARE(RequestScreens().size(), 1);
    QVERIFY(*ModuleSymbol<bool>(boIdCriadoSym));
}

// Follows the counter in the module's entries: 1 after loading, 2 after the extra Initialize, then
// 1 and 0 with the two Finalize calls, and 1 again at the end.
void TestModule::initialisationCounters()
{
    Open();
    // The entries have C linkage, so they are looked up by plain name, unlike the variables.
    auto initialize = reinterpret_cast<void (*)()>(ModuleSymbol<void>("Initialize"));
    auto finalize = reinterpret_cast<void (*)()>(ModuleSymbol<void>("Finalize"));
    // These references point into the module's memory and hold only while it stays loaded.
    QString &cia = *ModuleSymbol<QString>(stListaCiaSym);
    QString &progServ = *ModuleSymbol<QString>(stListaProgServSym);
    cia = QStringLiteral("'AA'");
    progServ = QStringLiteral("'X'");
    initialize(); // already initialised: skipped
    QVERIFY(*ModuleSymbol<bool>(boIdCriadoSym));
    finalize(); // not the last: nothing cleared
    QCOMPARE(cia, QStringLiteral("'AA'"));
    finalize(); // the last: both texts cleared
    QVERIFY(cia.isEmpty());
    QVERIFY(progServ.isEmpty());
    initialize(); // balance the host's own Finalize at unload
}

QTEST_MAIN(TestModule)
#include "tst_module.moc"
