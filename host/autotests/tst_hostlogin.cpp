/*
 * Drives a THost through its login dialog against application servers started by the test. One
 * database and one server that requires a login are made in initTestCase and shared, while each
 * case gets its own settings directory and its own host. The dialog runs inside a blocking Start()
 * or mouse click, so a case first registers a callback with WhenModal; the callback types, presses
 * keys and copies what it sees into locals. The checks on those locals follow once the blocking
 * call has returned.
 */
#include "tests/HostFixture.h"
#include "tests/ServerFixture.h"
#include "tests/TestSupport.h"

#include "host/LoginDialog.h"
#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/DBGrid.h"
#include "platform/MaskEdit.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/Session.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace ServerFixture;

// The host's login against a real server that requires one: the dialog before the main
// window, and again when the login expires under an open screen.
namespace {

// Used both for the account made in initTestCase and for what the cases type.
// dialogBeforeTheMainWindow also searches the settings file for it, so it must be a text that
// would not occur there by chance.
const QString Password = QStringLiteral("palavra-secreta-9");

// Once the dialog has the keyboard (a modal window is active a little after it shows).
TLoginDialog *Active(QWidget *modal)
{
    // The cast gives null when another kind of window came up; the callers check for that before
    // they touch the dialog.
    auto *dialog = qobject_cast<TLoginDialog *>(modal);
    // Running out of the two seconds only warns. The dialog is still returned, and the key helpers
    // can go on because they aim at its own focus widget.
    if (dialog && !QTest::qWaitForWindowActive(dialog, 2000))
        qWarning("the login dialog did not become active");
    return dialog;
}

// Types `text` where the dialog's focus is, as the user would. (The dialog's own focus,
// not the application's: on a loaded machine the window may be activated a little late,
// and keys must not land in the screen below.)
void Type(TLoginDialog *dialog, const QString &text)
{
    // focusWidget() is null while no child has been given the focus; the keys then go to the
    // dialog itself.
    QTest::keyClicks(dialog->focusWidget() ? dialog->focusWidget() : dialog, text);
}

// The focus is looked up anew for each key, so after a Tab the next Type lands in the field the
// Tab led to.
void Press(TLoginDialog *dialog, Qt::Key key)
{
    QTest::keyClick(dialog->focusWidget() ? dialog->focusWidget() : dialog, key);
}

// Every modal window that comes while it lives: its title kept, then closed.
class TModalRecorder
{
public:
    TModalRecorder()
    {
        // The timer is also the context object of the connection, so the lambda ends with it.
        // titles is declared before m_poll and therefore outlives it.
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                titles << dialog->windowTitle();
                // Rejecting ends the dialog's own event loop, so a Start() blocked by an
                // unexpected dialog returns and the case fails on the recorded titles instead of
                // hanging.
                dialog->reject();
            }
        });
        // The timer also fires inside the nested event loop of a modal dialog, which is where it
        // is needed.
        m_poll.start(10);
    }
    QStringList titles;

private:
    QTimer m_poll;
};

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dialogBeforeTheMainWindow();
    void cancelEndsTheHost_data();
    void cancelEndsTheHost();
    void noDialogWithoutALogin_data();
    void noDialogWithoutALogin();
    void expiredLoginUnderTheScreen();

private:
    THostOptions Options(quint16 port) const;
    // Starts the host, logging in through the dialog when it comes; Start's answer.
    bool StartLoggedIn();

    std::unique_ptr<QTemporaryDir> m_settings;
    // Members are destroyed in reverse order: the host first, then the server, then the database
    // the server works on, and the settings directory last.
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    std::unique_ptr<THost> m_host;
};

// The order matters: the tables are migrated before the fixture and the user go in, and the server
// starts last, on a database that is ready.
void TestLogin::initTestCase()
{
    // Keeps the standard locations away from the real directories of whoever runs the test.
    QStandardPaths::setTestModeEnabled(true);
    m_db = std::make_unique<TTestDatabase>(QStringLiteral("sqlite"));
    QCOMPARE(RunAppServer({QStringLiteral("--db"), m_db->Url(), QStringLiteral("--migrate")}), 0);
    QCOMPARE(LoadFixture(m_db->Sql()), QString());
    QCOMPARE(AddUser(m_db->Url(), QStringLiteral("ana"), QStringLiteral("Ana Souza"), Password), 0);
    // These arguments are what makes the dialog come; noDialogWithoutALogin starts its open server
    // without them.
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList{QStringLiteral("--require-login"), QStringLiteral("on")});
    QVERIFY(m_server->IsRunning());
}

// Runs before each data row too, so a user remembered in one row does not fill in the dialog of
// the next.
void TestLogin::init()
{
    m_settings = std::make_unique<QTemporaryDir>();
    // Must come before the first QSettings of the case, because setPath does not affect objects
    // that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings->path());
    QSettings().clear();
}

// Also runs after a case that failed half way, so its host does not reach the next one. The host
// goes first, while its settings directory still exists.
void TestLogin::cleanup()
{
    m_host.reset();
    m_settings.reset();
}

// Only the database and the port differ from the common test options. The port need not have a
// listener: one row of noDialogWithoutALogin passes a closed one.
THostOptions TestLogin::Options(quint16 port) const
{
    THostOptions options = TestHostOptions();
    options.config.database = m_db->Url();
    options.config.serverPort = port;
    return options;
}

// Needs m_host to be made already. The callback is registered before Start(), which does not
// return until the dialog is answered.
bool TestLogin::StartLoggedIn()
{
    TestSupport::WhenModal([](QWidget *modal) {
        TLoginDialog *dialog = Active(modal);
        // A failing QVERIFY returns from the lambda alone: the failure is recorded, but the
        // enclosing function does not stop at it.
        QVERIFY(dialog);
        // The name is set, not typed, so the focus has to be moved to the password by hand before
        // Type.
        dialog->User()->setText(QStringLiteral("ana"));
        dialog->Password()->setFocus();
        Type(dialog, Password);
        Press(dialog, Qt::Key_Return);
    });
    return m_host->Start();
}

// Gives a wrong password and then the right one in the same dialog. The refusal has to keep the
// dialog open, show the server's message, empty the password and put the focus back on it.
void TestLogin::dialogBeforeTheMainWindow()
{
    m_host = std::make_unique<THost>(Options(m_server->Port()));
    // Starts as true so that the check below fails if the callback never ran.
    bool mainShown = true;
    QString refusal, passwordAfterRefusal, title;
    bool passwordFocused = false, userFocused = false;
    TestSupport::WhenModal([&](QWidget *modal) {
        TLoginDialog *dialog = Active(modal);
        QVERIFY(dialog);
        mainShown = m_host->MainForm()->isVisible();
        title = dialog->windowTitle();
        userFocused = dialog->focusWidget() == dialog->User();
        Type(dialog, QStringLiteral("ana"));
        Press(dialog, Qt::Key_Tab);
        Type(dialog, QStringLiteral("errada"));
        Press(dialog, Qt::Key_Return);
        // Read straight after the key press, so the refusal has to be in place when Press returns.
        // A label that holds text but is hidden counts as no message.
        refusal = dialog->Error()->isVisible() ? dialog->Error()->text() : QString();
        passwordAfterRefusal = dialog->Password()->text();
        passwordFocused = dialog->focusWidget() == dialog->Password();
        // Typed with no Tab and no clearing: it works only if the refusal left the focus on an
        // empty password field, otherwise the text would be added to the wrong one.
        Type(dialog, Password);
        Press(dialog, Qt::Key_Return);
    });
    QVERIFY(m_host->Start());
    QVERIFY(!mainShown);
    QCOMPARE(title, QStringLiteral("Entrar"));
    QVERIFY(userFocused);
    // The server's own words for a refused login.
    QVERIFY2(refusal.contains(QStringLiteral("senha")), qPrintable(refusal));
    QCOMPARE(passwordAfterRefusal, QString());
    QVERIFY(passwordFocused);
    QVERIFY(m_host->MainForm()->isVisible());
    QCOMPARE(LoginSession().login, QStringLiteral("ana"));
    QCOMPARE(LoginSession().name, QStringLiteral("Ana Souza"));

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("login/user")).toString(), QStringLiteral("ana"));
    // Writes out pending changes, so that the bytes read below are what is really stored.
    settings.sync();
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The raw file is searched, not single keys, so a password written in plain text under any key
    // would show. Finding the user name first proves that the right file was read.
    const QByteArray stored = file.readAll();
    QVERIFY2(stored.contains("ana"), stored.constData());
    QVERIFY2(!stored.contains(Password.toUtf8()) && !stored.contains("errada"), stored.constData());
}

void TestLogin::cancelEndsTheHost_data()
{
    QTest::addColumn<bool>("byEsc"); // else the cancel button
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts"); // title, labels, buttons
    // The order is the one in which the callback of cancelEndsTheHost gathers them: window title,
    // labels in findChildren order, log-in caption, cancel caption. Entrar stands twice because
    // the title and the button share it.
    const QStringList portuguese{QStringLiteral("Entrar"), QStringLiteral("Usuário:"), QStringLiteral("Senha:"),
                                 QStringLiteral("Entrar"), QStringLiteral("Cancelar")};
    QTest::newRow("Esc") << true << QStringLiteral("pt_BR") << portuguese;
    QTest::newRow("Cancelar") << false << QStringLiteral("pt_BR") << portuguese;
    QTest::newRow("Cancel, in English") << false << QStringLiteral("en")
                                        << QStringList{QStringLiteral("Log in"), QStringLiteral("User:"), QStringLiteral("Password:"),
                                                       QStringLiteral("Log in"), QStringLiteral("Cancel")};
}

void TestLogin::cancelEndsTheHost()
{
    QFETCH(bool, byEsc);
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    // Stands for a user remembered by an earlier run. It has to be stored before Start() and is
    // what moves the first focus from the user to the password.
    QSettings().setValue(QStringLiteral("login/user"), QStringLiteral("ana"));
    THostOptions options = Options(m_server->Port());
    options.config.language = language;
    m_host = std::make_unique<THost>(options);
    QString user;
    QStringList shown;
    bool userEditable = false, passwordFocused = false;
    TestSupport::WhenModal([&](QWidget *modal) {
        TLoginDialog *dialog = Active(modal);
        QVERIFY(dialog);
        user = dialog->User()->text();
        userEditable = !dialog->User()->isReadOnly();
        passwordFocused = dialog->focusWidget() == dialog->Password();
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("btnCancelar"));
        QVERIFY(cancel);
        shown << dialog->windowTitle();
        // Every label except the error one is collected, so a label added to the dialog also needs
        // its text in each data row.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (label != dialog->Error())
                shown << label->text();
        shown << dialog->LogInButton()->text() << cancel->text();
        if (byEsc)
            Press(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(cancel, Qt::LeftButton);
    });
    // A cancelled login makes Start() answer false, which main turns into exit code 1.
    QVERIFY(!m_host->Start());
    QVERIFY(!m_host->MainForm()->isVisible());
    QCOMPARE(user, QStringLiteral("ana")); // the remembered user, the password to type
    QVERIFY(userEditable);
    QVERIFY(passwordFocused);
    QCOMPARE(shown, texts);
    QVERIFY(!LoginSession().IsSet());
}

void TestLogin::noDialogWithoutALogin_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("the server asks for none") << QStringLiteral("open");
    QTest::newRow("no server at start") << QStringLiteral("none");
}

// In both rows Start() has to succeed and show the main window without a single modal dialog.
void TestLogin::noDialogWithoutALogin()
{
    QFETCH(QString, server);
    // Declared outside the branch so that the open server keeps running until the case ends.
    std::unique_ptr<TServer> open;
    quint16 port = 0;
    if (server == QLatin1String("open")) {
        open = std::make_unique<TServer>(m_db->Url());
        QVERIFY(open->IsRunning());
        port = open->Port();
    } else {
        // Listening without a port number lets the system pick a free one. The socket is destroyed
        // at the end of this block, so nothing listens there when the host tries it.
        QTcpServer unused;
        QVERIFY(unused.listen(QHostAddress::LocalHost));
        port = unused.serverPort();
    }
    m_host = std::make_unique<THost>(Options(port));
    // Made before Start(), so that it is already polling when a dialog could come.
    TModalRecorder modals;
    QVERIFY(m_host->Start());
    QCOMPARE(modals.titles, QStringList());
    QVERIFY(m_host->MainForm()->isVisible());
}

// Lets the login expire while a filled screen is open, then clicks its confirm button once. That
// click has to bring the dialog, repeat the call and show the result, with no error box and with
// the typed fields unchanged.
void TestLogin::expiredLoginUnderTheScreen()
{
    m_host = std::make_unique<THost>(Options(m_server->Port()));
    QVERIFY(StartLoggedIn());
    m_host->Loader().Open(QStringLiteral("Pkg_qrv31500"));
    TForm *screen = OpenScreen();
    QVERIFY(screen);
    auto *branch = screen->Component<TMaskEdit>(QStringLiteral("medCdFilial"));
    auto *branchName = screen->Component<TEdit>(QStringLiteral("edtNmFilial"));
    auto *start = screen->Component<TDateEditPlus>(QStringLiteral("medDataIni"));
    auto *end = screen->Component<TDateEditPlus>(QStringLiteral("medDataFim"));
    QCOMPARE(branchName->Text(), QStringLiteral("Matriz"));
    start->setText(QStringLiteral("01/03/2026"));
    end->setText(QStringLiteral("30/03/2026"));
    const QStringList typed{branch->Text(), branchName->Text(), start->Text(), end->Text()};

    const QString token = LoginSession().token;
    // The update has no WHERE, so all sessions expire, those of earlier cases included. The host
    // still holds its token and can learn of it only from its next call.
    QSqlQuery expire(m_db->Sql());
    QVERIFY2(expire.exec(QStringLiteral("UPDATE SESSAO SET DTEXPIRA = '2000-01-01 00:00:00'")), qPrintable(expire.lastError().text()));

    QString user;
    bool userFixed = false, passwordFocused = false;
    // No grid has -1 rows, so a result screen that never came is told apart from an empty one.
    int resultRows = -1;
    // The second callback is registered inside the first, after Return, so that it waits for the
    // window that follows the login. It may run when the first has already ended, so it must use
    // locals of the test case only, none of the first callback's.
    TestSupport::WhenModal([&](QWidget *modal) {
        TLoginDialog *dialog = Active(modal);
        QVERIFY(dialog);
        user = dialog->User()->text();
        userFixed = dialog->User()->isReadOnly();
        passwordFocused = dialog->focusWidget() == dialog->Password();
        Type(dialog, Password);
        Press(dialog, Qt::Key_Return);
        // Then the call repeats, and its answer is the result screen.
        TestSupport::WhenModal([&](QWidget *result) {
            auto *form = qobject_cast<TForm *>(result);
            QVERIFY(form);
            // Counted before Escape closes the screen, while the grid and its model still exist.
            resultRows = form->Component<TDBGrid>(QStringLiteral("dbgMapaProd"))->model()->rowCount();
            QVERIFY(QTest::qWaitForWindowActive(form, 2000));
            QTest::keyClick(form->focusWidget() ? form->focusWidget() : static_cast<QWidget *>(form), Qt::Key_Escape);
        });
    });
    // The click returns only when both windows are closed. The text of a message box seen
    // meanwhile would come back here, so an empty text means that no error was shown.
    const QString error = TestSupport::TextOfMessageBoxDuring(
        [&] { QTest::mouseClick(screen->Component<TButtonFlat>(QStringLiteral("sbtConfirma")), Qt::LeftButton); }, 500);
    QCOMPARE(error, QString());
    QCOMPARE(user, QStringLiteral("ana"));
    QVERIFY(userFixed);
    QVERIFY(passwordFocused);
    QCOMPARE(resultRows, 5);
    QVERIFY(LoginSession().token != token);
    QCOMPARE((QStringList{branch->Text(), branchName->Text(), start->Text(), end->Text()}), typed);
    // The busy overlay must be gone as well. The query below joins the row count and the user into
    // one text, so a call that had run twice would give "2 ana".
    QVERIFY(!ShowAviOverlay());
    // One run, the user's.
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) || ' ' || MAX(USUARIO) FROM GERACAO")), QStringLiteral("1 ana"));
}

// The class is declared in this source file, so the moc output has to be included at its end.
QTEST_MAIN(TestLogin)
#include "tst_hostlogin.moc"
