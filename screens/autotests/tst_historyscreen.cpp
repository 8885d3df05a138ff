#include "tests/CutProxy.h"
#include "tests/HostFixture.h"
#include "tests/ScreenTexts.h"
#include "tests/ServerFixture.h"
#include "tests/TestSupport.h"

#include "host/HelpSystem.h"
#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/MaskEdit.h"
#include "platform/Panel.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/PesquisaLista.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <dlfcn.h>

using namespace ScreenTexts;
using namespace ServerFixture;

namespace {
const QString historyModule = QStringLiteral("Pkg_qrv31510");
const QString requestModule = QStringLiteral("Pkg_qrv31500");
const char historyClass[] = "Cli_qrv31510::TfrmHisRequiProd";
const char requestClass[] = "Cli_qrv31500::TfrmGerRequiProd";

TForm *ScreenOf(const char *className)
{
    for (TForm *form : Application->Forms())
        if (QLatin1String(form->metaObject()->className()) == QLatin1String(className))
            return form;
    return nullptr;
}

bool Mapped(const QString &module)
{
    const QString library = qEnvironmentVariable("MODULES_DIR") + QStringLiteral("/lib") + module + QStringLiteral(".so");
    void *handle = dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// A grid's rows as shown, the cells of a row joined by " | ".
QStringList Rows(const TDBGrid *grid)
{
    QStringList rows;
    const QAbstractItemModel *model = grid->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// A click on a grid's row, as a user selects it; the message it made show, if any.
QString ClickRow(TDBGrid *grid, int row)
{
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    return TestSupport::TextOfMessageBoxDuring([&] { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center()); },
                                               60000);
}

QString Day(int daysFromToday)
{
    return QDate::currentDate().addDays(daysFromToday).toString(QStringLiteral("dd/MM/yyyy"));
}

// The rows a query gives, the columns of a row joined by " | " (integers as such).
QStringList SqlRows(QSqlDatabase db, const QString &sql)
{
    QStringList rows;
    QSqlQuery q(db);
    if (!q.exec(sql))
        return {QStringLiteral("<%1>").arg(q.lastError().text())};
    while (q.next()) {
        QStringList cells;
        for (int c = 0; c < q.record().count(); ++c)
            cells << q.value(c).toString().trimmed();
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows;
}

// Every message box shown while `action` runs, in order: the reversal's question is
// answered by clicking its button `answer` (its default button's text is kept in
// *byDefault), any other box is closed as it comes.
QStringList BoxesDuring(const std::function<void()> &action, const QString &answer, QString *byDefault = nullptr)
{
    QStringList texts;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        texts << box->text();
        if (box->objectName() != QLatin1String("ConfirmaEstorno")) {
            box->done(QMessageBox::Ok);
            return;
        }
        if (byDefault)
            *byDefault = box->defaultButton() ? box->defaultButton()->text() : QString();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == answer) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        box->done(QMessageBox::Ok);
    });
    poll.start(10);
    action();
    return texts;
}

// What came up while `action` ran, in order: "preview" for the print preview (closed),
// "save" for the save dialog (answered with `path`), and each message box's text (closed).
QStringList ModalsDuring(const std::function<void()> &action, const QString &path)
{
    QStringList shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown << box->text();
            box->done(QMessageBox::Ok);
        } else if (auto *preview = qobject_cast<QPrintPreviewDialog *>(modal)) {
            shown << QStringLiteral("preview");
            preview->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            shown << QStringLiteral("save");
            // Typed into the name edit, as a user does (see printAndExportTheSelectedRun).
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
                name->setText(path);
                static_cast<QDialog *>(dialog)->accept();
            } else {
                dialog->reject();
            }
        }
    });
    poll.start(10);
    action();
    return shown;
}

QJsonObject Generate(quint16 port, const QJsonArray &params)
{
    return RawCall(port, Line(QStringLiteral("GeraRequiProd"), params));
}

QString ErrorOf(const QJsonObject &reply)
{
    const QJsonObject result = reply.value(QLatin1String("result")).toObject();
    if (result.value(QLatin1String("ok")).toBool(true) == false)
        return result.value(QLatin1String("message")).toString();
    return reply.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
}
} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void menuAndToolbarList();
    void opensAndUnloadsOnItsOwn();
    void bothModulesAtOnce();
    void defaultsAndTabOrder();
    void branchLookupFromTheKeyboard();
    void searchChecks_data();
    void searchChecks();
    void eachEnterSearchesOnce();

    void runsNewestFirstInWords();
    void whoAndOutcomeInWords_data();
    void whoAndOutcomeInWords();
    void requisitionsAndItemsOfTheSelection();
    void pagingPastAPage();
    void reversalAskedFirst();
    void refusedReversalShowsTheServersMessage();
    void refusedSearchKeepsTheRunsShown();
    void unreadableRunShowsNoRequisitions();
    void printAndExportTheSelectedRun();
    void noDocumentOfAReversedRun_data();
    void noDocumentOfAReversedRun();
    void everyTextInEnglish();
    void helpPageExplainsTheMessages_data();
    void helpPageExplainsTheMessages();
    void runInEnglishWords();

private:
    void StartHost(quint16 port, const QString &database = DbFixture::SqliteUrl(), const QString &language = QStringLiteral("pt_BR"));
    void OpenHistory();
    void StartServer(const QString &logFile = {});
    // Runs of the fixture through the server: two that make requisitions, then one
    // that finds nothing.
    void ThreeRuns();
    // Enter, as a user searches; any message shown on the way fails the test.
    void Search();
    // Where the focus is in the host window (also while a closed box hands it back).
    QWidget *Focused() const { return m_host->MainForm()->focusWidget(); }
    template<class T>
    T *C(const char *name) const { return m_screen->Component<T>(QString::fromLatin1(name)); }

    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    std::unique_ptr<THost> m_host;
    TForm *m_screen = nullptr;
};

void TestHistory::cleanup()
{
    m_host.reset();
    m_screen = nullptr;
    m_server.reset();
    m_db.reset();
    QVERIFY(!Mapped(historyModule));
}

void TestHistory::StartHost(quint16 port, const QString &database, const QString &language)
{
    THostOptions options = TestHostOptions();
    options.config.language = language;
    options.config.serverPort = port;
    options.config.database = database;
    options.config.callTimeoutSeconds = 60;
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
}

void TestHistory::OpenHistory()
{
    m_host->MainForm()->findChild<QAction *>(QStringLiteral("act") + historyModule)->trigger();
    m_screen = ScreenOf(historyClass);
    QVERIFY(m_screen);
    QVERIFY(QTest::qWaitForWindowActive(m_screen));
}

void TestHistory::initTestCase()
{
    QCOMPARE(m_fixture.Build({QStringLiteral("sqlite")}), QString());
}

void TestHistory::StartServer(const QString &logFile)
{
    m_db = m_fixture.Copy(QStringLiteral("sqlite"));
    QVERIFY(m_db);
    m_server = std::make_unique<TServer>(m_db->Url(), QStringList(), logFile);
    QVERIFY(m_server->IsRunning());
}

void TestHistory::ThreeRuns()
{
    const quint16 port = m_server->Port();
    // Airline AA01 from the list, every schedule in the first week: schedule 1.
    QVERIFY(Generate(port, {QStringLiteral("0001"), QString(), QStringLiteral("'AA01'"), QStringLiteral("T"), QString(),
                            QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-08T00:00:00")})
                .contains(QLatin1String("result")));
    // Every airline, one schedule picked: schedule 3.
    QVERIFY(Generate(port, {QStringLiteral("0001"), QStringLiteral("T"), QString(), QString(), QStringLiteral("'0001-0000000003'"),
                            QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-31T00:00:00")})
                .contains(QLatin1String("result")));
    // The first again: its maps are taken.
    Generate(port, {QStringLiteral("0001"), QString(), QStringLiteral("'AA01'"), QStringLiteral("T"), QString(),
                    QStringLiteral("2026-03-01T00:00:00"), QStringLiteral("2026-03-08T00:00:00")});
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("3"));
}

void TestHistory::Search()
{
    QCOMPARE(TestSupport::TextOfMessageBoxDuring([&] { QTest::keyClick(Focused(), Qt::Key_Return); }, 60000), QString());
}

void TestHistory::menuAndToolbarList()
{
    StartHost(ListenerPort());
    QStringList captions;
    for (QAction *action : m_host->MainForm()->mnuModulos->actions())
        captions << action->text();
    QCOMPARE(captions, (QStringList{QStringLiteral("Gerar Requisição de Produtos"), QStringLiteral("Requisições Geradas")}));
    auto *button = m_host->MainForm()->panToolbar->findChild<QToolButton *>(QStringLiteral("btn") + historyModule);
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Requisições Geradas"));
    // Its metadata names an image, which the menu and the toolbar show.
    QVERIFY(!button->icon().isNull());
    QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(m_host->MainForm()->findChild<QAction *>(QStringLiteral("act") + historyModule)->icon().pixmap(16).toImage(),
             QImage(qEnvironmentVariable("MODULES_DIR") + QStringLiteral("/Pkg_qrv31510.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    QVERIFY(!m_host->Loader().IsLoaded(historyModule));
    QVERIFY(!Mapped(historyModule));

    // The toolbar's button opens it as the menu does.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(m_host->Loader().IsLoaded(historyModule));
    QVERIFY(ScreenOf(historyClass));
    QCOMPARE(ScreenOf(historyClass)->Caption(), QStringLiteral("Requisições Geradas"));
    QVERIFY(!m_host->Loader().IsLoaded(requestModule));
}

void TestHistory::opensAndUnloadsOnItsOwn()
{
    StartHost(ListenerPort());
    for (int round = 0; round < 2; ++round) {
        OpenHistory();
        QCOMPARE(m_screen->FormStyle(), fsMDIChild);
        QCOMPARE(m_screen->MDIChildWindow()->mdiArea(), m_host->MainForm()->MDIClient());
        QVERIFY(C<TNetConnection>("netHisRequiProd")->Connected());
        QVERIFY(Mapped(historyModule));
        // Opening again brings the one screen to the front.
        m_host->Loader().Open(historyModule);
        int screens = 0;
        for (TForm *form : Application->Forms())
            screens += QLatin1String(form->metaObject()->className()) == QLatin1String(historyClass);
        QCOMPARE(screens, 1);

        // Esc closes it; the module goes once the screen is gone, and comes back afresh.
        QTest::keyClick(Focused(), Qt::Key_Escape);
        QTRY_VERIFY(!m_host->Loader().IsLoaded(historyModule));
        QVERIFY(!ScreenOf(historyClass));
        QVERIFY(!Mapped(historyModule));
    }
}

void TestHistory::bothModulesAtOnce()
{
    StartHost(ListenerPort());
    m_host->Loader().Open(requestModule);
    OpenHistory();
    TForm *request = ScreenOf(requestClass);
    QVERIFY(request);
    QVERIFY(Mapped(requestModule) && Mapped(historyModule));

    // The history screen goes with its module; the request screen and its module stay.
    QTest::keyClick(Focused(), Qt::Key_Escape);
    QTRY_VERIFY(!m_host->Loader().IsLoaded(historyModule));
    QVERIFY(!Mapped(historyModule));
    QCOMPARE(ScreenOf(requestClass), request);
    QVERIFY(m_host->Loader().IsLoaded(requestModule));
    QVERIFY(request->isVisible());

    // And the other way round.
    OpenHistory();
    request->Close();
    QTRY_VERIFY(!m_host->Loader().IsLoaded(requestModule));
    QVERIFY(!Mapped(requestModule));
    QVERIFY(m_host->Loader().IsLoaded(historyModule));
    QVERIFY(ScreenOf(historyClass)->isVisible());
}

void TestHistory::defaultsAndTabOrder()
{
    StartHost(ListenerPort());
    OpenHistory();
    QCOMPARE(C<TMaskEdit>("medCdFilial")->Text(), QStringLiteral("0001"));
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), QStringLiteral("Guarulhos"));
    QCOMPARE(C<TDateEditPlus>("medDataIni")->Text(), Day(-6));
    QCOMPARE(C<TDateEditPlus>("medDataFim")->Text(), Day(0));
    QVERIFY(!C<QPushButton>("btnMais")->isEnabled());
    QVERIFY(!C<QPushButton>("btnEstornar")->isEnabled());

    // Tab walks the filter, the runs, the buttons, the requisitions and the items.
    C<TMaskEdit>("medCdFilial")->SetFocus();
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(Focused(), Qt::Key_Tab);
        QWidget *focus = Focused();
        order << (focus->parentWidget() && qobject_cast<TDateEditPlus *>(focus->parentWidget())
                      ? focus->parentWidget()->objectName()
                      : focus->objectName());
    }
    QCOMPARE(order, (QStringList{QStringLiteral("medDataIni"), QStringLiteral("medDataFim"), QStringLiteral("dbgGeracoes"),
                                 QStringLiteral("dbgRequisicoes"), QStringLiteral("dbgItens")}));
    for (const char *name : {"dbgGeracoes", "dbgRequisicoes", "dbgItens", "btnMais", "btnEstornar", "medCdFilial"})
        QVERIFY2(!C<QWidget>(name)->accessibleName().isEmpty(), name);
    QCOMPARE(C<TDateEditPlus>("medDataIni")->Edit()->accessibleName(), QStringLiteral("Data inicial"));
    QCOMPARE(C<TDateEditPlus>("medDataFim")->Edit()->accessibleName(), QStringLiteral("Data final"));
}

// F4 on the branch edit lists the branches of the host's database; the pick fills the
// code and the name.
void TestHistory::branchLookupFromTheKeyboard()
{
    StartHost(ListenerPort());
    OpenHistory();
    QStringList offered;
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Filial"));
        QAbstractItemModel *model = dialog->View()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            offered << model->index(row, 0).data().toString();
        dialog->View()->setCurrentIndex(model->index(2, 0));
        QTest::keyClick(dialog->View(), Qt::Key_Return);
    });
    C<TMaskEdit>("medCdFilial")->SetFocus();
    QTest::keyClick(Focused(), Qt::Key_F4);
    QCOMPARE(offered, (QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0012"), QStringLiteral("00SP")}));
    QCOMPARE(C<TMaskEdit>("medCdFilial")->Text(), QStringLiteral("0012"));
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), QStringLiteral("Confins"));
}

void TestHistory::searchChecks_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    QTest::newRow("no branch") << QString() << Day(-6) << Day(0) << QStringLiteral("Filial deve ser informada.")
                               << QStringLiteral("medCdFilial");
    QTest::newRow("unknown branch") << QStringLiteral("0099") << Day(-6) << Day(0) << QStringLiteral("Filial não cadastrada.")
                                    << QStringLiteral("medCdFilial");
    QTest::newRow("no start") << QStringLiteral("0001") << QString() << Day(0)
                              << QStringLiteral("Data inicial deve ser informada.") << QStringLiteral("medDataIni");
    QTest::newRow("end before start") << QStringLiteral("0001") << Day(0) << Day(-1)
                                      << QStringLiteral("Data final deve ser maior ou igual à data inicial.")
                                      << QStringLiteral("medDataFim");
}

// What is checked before any call: the listener here answers nothing, so a search that
// got as far as calling would hang there instead of showing the message.
void TestHistory::searchChecks()
{
    QFETCH(QString, branch);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    StartHost(ListenerPort());
    OpenHistory();
    C<TMaskEdit>("medCdFilial")->setText(branch);
    C<TDateEditPlus>("medDataIni")->setText(start);
    C<TDateEditPlus>("medDataFim")->setText(end);
    const QString shown = TestSupport::TextOfMessageBoxDuring(
        [&] { QTest::mouseClick(C<TButtonFlat>("sbtConfirma"), Qt::LeftButton); }, 500);
    QCOMPARE(shown, message);
    QWidget *focused = Focused();
    QVERIFY(focused);
    QVERIFY2(focused->objectName() == focus || (focused->parentWidget() && focused->parentWidget()->objectName() == focus),
             qPrintable(focused->objectName()));
}

// Each Enter in the freshly opened screen asks the server once: the wait for the answer
// must not make the screen see the same press again.
void TestHistory::eachEnterSearchesOnce()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    StartServer(log);
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    Search();
    // A call after the searches: once it is logged, so are they.
    RawCall(m_server->Port(), Line(QStringLiteral("LoginExigido"), {}));
    QVERIFY(!WaitForLogLine(log, "LoginExigido").isEmpty());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count(".GetGeracoes "), 2);
}

void TestHistory::runsNewestFirstInWords()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), QStringLiteral("Matriz"));
    Search();
    auto *grid = C<TDBGrid>("dbgGeracoes");
    QCOMPARE(Titles(grid), (QStringList{QStringLiteral("Data/Hora"), QStringLiteral("Usuário"), QStringLiteral("Parâmetros"),
                                        QStringLiteral("Situação"), QStringLiteral("Requisições")}));
    // When and from where, as the database holds them.
    const QStringList kept = SqlRows(m_db->Sql(), QStringLiteral("SELECT DTGERACAO, CLIENTE FROM GERACAO ORDER BY IDGERACAO DESC"));
    QCOMPARE(kept.size(), 3);
    QStringList expected;
    const QString words[] = {
        QStringLiteral("Companhias: AA01 (1); Programações: todas; Período: 01/03/2026 a 08/03/2026 | Nada a gerar | 0"),
        QStringLiteral("Companhias: todas; Programações: 1; Período: 01/03/2026 a 31/03/2026 | Gerada | 1"),
        QStringLiteral("Companhias: AA01 (1); Programações: todas; Período: 01/03/2026 a 08/03/2026 | Gerada | 3"),
    };
    for (int i = 0; i < 3; ++i) {
        const QDateTime when = QDateTime::fromString(kept.at(i).section(QStringLiteral(" | "), 0, 0).left(19),
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        expected << when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) + QStringLiteral(" | ")
                        + kept.at(i).section(QStringLiteral(" | "), 1, 1) + QStringLiteral(" | ") + words[i];
    }
    QCOMPARE(Rows(grid), expected);
    // The newest is selected: it made nothing, so there is nothing to undo or show.
    QVERIFY(!C<QPushButton>("btnEstornar")->isEnabled());
    QVERIFY(!C<QPushButton>("btnMais")->isEnabled());
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), 0);

    // A period that ended before the runs shows none.
    C<TDateEditPlus>("medDataIni")->setText(QStringLiteral("01/01/2020"));
    C<TDateEditPlus>("medDataFim")->setText(Day(-1));
    Search();
    QCOMPARE(grid->model()->rowCount(), 0);
}

void TestHistory::whoAndOutcomeInWords_data()
{
    QTest::addColumn<QString>("change"); // what the database holds of the second run
    QTest::addColumn<QString>("who");     // empty: the run's client address
    QTest::addColumn<QString>("outcome");
    const QString reversal = QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD, "
                                            "USUARIO, IDESTORNADA) VALUES ('2026-12-01 10:20:30', '10.0.0.9:5000', '0001', '{}', "
                                            "'ESTORNO', 0, %1, 2)");
    QTest::newRow("without login") << QString() << QString() << QStringLiteral("Gerada");
    QTest::newRow("a logged-in user") << QStringLiteral("UPDATE GERACAO SET USUARIO = 'maria' WHERE IDGERACAO = 2")
                                      << QStringLiteral("maria") << QStringLiteral("Gerada");
    QTest::newRow("undone by a user") << reversal.arg(QStringLiteral("'joao'")) << QString()
                                      << QStringLiteral("Estornada em 01/12/2026 10:20 por joao");
    QTest::newRow("undone without login") << reversal.arg(QStringLiteral("NULL")) << QString()
                                          << QStringLiteral("Estornada em 01/12/2026 10:20 por 10.0.0.9:5000");
}

// Who made a run is its user when one was logged in, else its client; an undone run says
// when and by whom, and offers nothing to undo or print.
void TestHistory::whoAndOutcomeInWords()
{
    QFETCH(QString, change);
    QFETCH(QString, who);
    QFETCH(QString, outcome);
    StartServer();
    ThreeRuns();
    if (!change.isEmpty()) {
        QSqlQuery q(m_db->Sql());
        QVERIFY2(q.exec(change), qPrintable(q.lastError().text()));
    }
    if (who.isEmpty())
        who = Scalar(m_db->Sql(), QStringLiteral("SELECT CLIENTE FROM GERACAO WHERE IDGERACAO = 2"));
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *runs = C<TDBGrid>("dbgGeracoes");
    QCOMPARE(runs->model()->rowCount(), 3);
    QCOMPARE(ClickRow(runs, 1), QString());
    QCOMPARE(runs->model()->index(1, 1).data().toString(), who);
    QCOMPARE(runs->model()->index(1, 3).data().toString(), outcome);
    const bool undone = outcome.startsWith(QLatin1String("Estornada"));
    for (const char *button : {"btnEstornar", "btnImprimir", "btnExportar"})
        QVERIFY2(C<QPushButton>(button)->isEnabled() == !undone, button);
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), undone ? 0 : 1);
}

void TestHistory::requisitionsAndItemsOfTheSelection()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *runs = C<TDBGrid>("dbgGeracoes");
    auto *requisitions = C<TDBGrid>("dbgRequisicoes");
    auto *items = C<TDBGrid>("dbgItens");
    QCOMPARE(Titles(requisitions), (QStringList{QStringLiteral("Cia"), QStringLiteral("Requisição"), QStringLiteral("Setor Resp."),
                                                QStringLiteral("Data Produção"), QStringLiteral("Turno"), QStringLiteral("Itens")}));
    QCOMPARE(Titles(items), (QStringList{QStringLiteral("Código"), QStringLiteral("Produto"), QStringLiteral("Quantidade")}));

    const QString requisitionsOf = QStringLiteral(
        "SELECT c.SGCIA, q.NRREQUIPROD, s.NMSETOR, q.DTPRODUCAO, t.DSTURNO, "
        "(SELECT COUNT(*) FROM ITREQUIPROD i WHERE i.NRREQUIPROD = q.NRREQUIPROD) FROM REQUIPROD q "
        "JOIN COMPANHIA c ON c.CDCIA = q.CDCIA JOIN SETOR s ON s.CDSETOR = q.CDSETOR "
        "JOIN TURNO t ON t.NRTURNO = q.NRTURNO WHERE q.IDGERACAO = %1 ORDER BY q.NRREQUIPROD");
    const QString itemsOf = QStringLiteral("SELECT i.CDPRODUTO, p.NMPRODUTO, i.QTPRODUTO FROM ITREQUIPROD i "
                                           "JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO WHERE i.NRREQUIPROD = '%1' "
                                           "ORDER BY i.CDPRODUTO");
    auto shownDates = [](QStringList rows) {
        // The database's ISO day as the grid shows it.
        for (QString &row : rows) {
            QStringList cells = row.split(QStringLiteral(" | "));
            cells[3] = QDate::fromString(cells[3].left(10), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
            row = cells.join(QStringLiteral(" | "));
        }
        return rows;
    };

    // The oldest run (row 3) made three requisitions of AA01; the middle one, one of BB02.
    for (const auto &[row, run, count] : {std::tuple{2, 1, 3}, std::tuple{1, 2, 1}}) {
        QCOMPARE(ClickRow(runs, row), QString());
        QVERIFY(C<QPushButton>("btnEstornar")->isEnabled());
        const QStringList expected = shownDates(SqlRows(m_db->Sql(), requisitionsOf.arg(run)));
        QCOMPARE(expected.size(), count);
        QCOMPARE(Rows(requisitions), expected);
        // The first requisition is selected with the run; each one's items follow it.
        for (int r = 0; r < count; ++r) {
            QCOMPARE(ClickRow(requisitions, r), QString());
            const QString number = expected.at(r).section(QStringLiteral(" | "), 1, 1);
            QCOMPARE(Rows(items), SqlRows(m_db->Sql(), itemsOf.arg(number)));
        }
    }
    // The first run's requisitions, known by heart: numbered by sector, then date and
    // shift; the hot kitchen's first holds 10 + 7 of Frango and 5 of Massa.
    QCOMPARE(ClickRow(runs, 2), QString());
    QCOMPARE(Rows(requisitions), (QStringList{QStringLiteral("AAA | 0001000001 | Cozinha Fria | 01/03/2026 | Tarde | 1"),
                                              QStringLiteral("AAA | 0001000002 | Cozinha Quente | 01/03/2026 | Manhã | 2"),
                                              QStringLiteral("AAA | 0001000003 | Cozinha Quente | 02/03/2026 | Manhã | 1")}));
    QCOMPARE(Rows(items), QStringList{QStringLiteral("P3 | Salada | 4")});
    QCOMPARE(ClickRow(requisitions, 1), QString());
    QCOMPARE(Rows(items), (QStringList{QStringLiteral("P1 | Frango | 17"), QStringLiteral("P2 | Massa | 5")}));

    // The run that made nothing empties both.
    QCOMPARE(ClickRow(runs, 0), QString());
    QCOMPARE(requisitions->model()->rowCount(), 0);
    QCOMPARE(items->model()->rowCount(), 0);
    QVERIFY(!C<QPushButton>("btnEstornar")->isEnabled());
}

void TestHistory::pagingPastAPage()
{
    StartServer();
    QSqlDatabase sql = m_db->Sql();
    // One run through the server, then 104 more of its kind a second apart.
    Generate(m_server->Port(), {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"), QString(),
                                QStringLiteral("2027-03-01T00:00:00"), QStringLiteral("2027-03-31T00:00:00")});
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("1"));
    QSqlQuery q(sql);
    for (int i = 1; i <= 104; ++i)
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO GERACAO (DTGERACAO, CLIENTE, CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD) "
                                       "SELECT DTGERACAO, 'copia %1', CDFILIAL, PARAMETROS, RESULTADO, QTREQUIPROD "
                                       "FROM GERACAO WHERE IDGERACAO = 1")
                             .arg(i)),
                 qPrintable(q.lastError().text()));
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *grid = C<TDBGrid>("dbgGeracoes");
    auto *more = C<QPushButton>("btnMais");
    auto whoShown = [&] {
        QStringList who;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            who << grid->model()->index(r, 1).data().toString();
        return who;
    };
    QCOMPARE(grid->model()->rowCount(), 100);
    QCOMPARE(whoShown().constFirst(), QStringLiteral("copia 104"));
    QCOMPARE(whoShown().constLast(), QStringLiteral("copia 5"));
    QVERIFY(more->isEnabled());

    // The next page keeps to the search's period, whatever the edits say meanwhile.
    C<TDateEditPlus>("medDataIni")->setText(QStringLiteral("01/01/2020"));
    C<TDateEditPlus>("medDataFim")->setText(QStringLiteral("31/12/2020"));
    QTest::mouseClick(more, Qt::LeftButton);
    QCOMPARE(grid->model()->rowCount(), 105);
    QStringList expected;
    for (int i = 104; i >= 1; --i)
        expected << QStringLiteral("copia %1").arg(i);
    expected << Scalar(sql, QStringLiteral("SELECT CLIENTE FROM GERACAO WHERE IDGERACAO = 1"));
    QCOMPARE(whoShown(), expected);
    // The first row of the new page is the one selected; there is nothing more.
    QCOMPARE(grid->currentIndex().row(), 100);
    QVERIFY(!more->isEnabled());

    // A new search starts over from the newest.
    C<TDateEditPlus>("medDataIni")->setText(Day(-6));
    C<TDateEditPlus>("medDataFim")->setText(Day(0));
    Search();
    QCOMPARE(grid->model()->rowCount(), 100);
    QVERIFY(more->isEnabled());
}

void TestHistory::reversalAskedFirst()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *runs = C<TDBGrid>("dbgGeracoes");
    auto *undo = C<QPushButton>("btnEstornar");
    QSqlDatabase sql = m_db->Sql();
    const QString madeAt = QDateTime::fromString(Scalar(sql, QStringLiteral("SELECT DTGERACAO FROM GERACAO WHERE IDGERACAO = 1")).left(19),
                                                 QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    const QString question = QStringLiteral("Estornar a geração 1 de %1? As 3 requisições serão removidas e os seus mapas "
                                            "voltarão a ser oferecidos. Os números não serão reutilizados.")
                                 .arg(madeAt);
    QCOMPARE(ClickRow(runs, 2), QString());
    const QString before = Rows(runs).at(2);

    // The answer given by clicking one of the box's buttons; Não is the default.
    auto answer = [&](const QString &button) {
        QString byDefault;
        QCOMPARE(BoxesDuring([&] { QTest::mouseClick(undo, Qt::LeftButton); }, button, &byDefault), QStringList{question});
        QCOMPARE(byDefault, QStringLiteral("Não"));
    };

    answer(QStringLiteral("Não"));
    QCOMPARE(Rows(runs).at(2), before);
    // Enter on the focused button asks the same, rather than searching again.
    m_host->MainForm()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    undo->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(undo));
    QCOMPARE(BoxesDuring([&] { QTest::keyClick(undo, Qt::Key_Return); }, QStringLiteral("Não")), QStringList{question});
    QCOMPARE(Rows(runs).at(2), before);
    QCOMPARE(runs->currentIndex().row(), 2);
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'ESTORNO'")), QStringLiteral("0"));
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD WHERE IDGERACAO = 1")), QStringLiteral("3"));
    QVERIFY(undo->isEnabled());

    answer(QStringLiteral("Sim"));
    // The database has the reversal, the run's requisitions are gone and its map is free.
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'ESTORNO' AND IDESTORNADA = 1")),
             QStringLiteral("1"));
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD WHERE IDGERACAO = 1")), QStringLiteral("0"));
    QCOMPARE(Scalar(sql, QStringLiteral("SELECT COUNT(*) FROM MAPATOMADO WHERE IDPROGSERV = 1")), QStringLiteral("0"));
    const QJsonObject offered = RawCall(m_server->Port(), Line(QStringLiteral("GetPesqProgServ"),
                                                               {QStringLiteral("0001"), QString(), QStringLiteral("'AA01'"),
                                                                QStringLiteral("01/03/2026"), QStringLiteral("08/03/2026")}));
    const QJsonArray rows =
        offered.value(QLatin1String("result")).toObject().value(QLatin1String("packet")).toObject().value(QLatin1String("rows")).toArray();
    QCOMPARE(rows.size(), 1);

    // The row says so, as the reversal's own record has it; nothing is left to show or undo.
    const QStringList reversal = SqlRows(sql, QStringLiteral("SELECT DTGERACAO, CLIENTE FROM GERACAO WHERE IDESTORNADA = 1"));
    const QString undoneAt = QDateTime::fromString(reversal.constFirst().section(QStringLiteral(" | "), 0, 0).left(19),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    QCOMPARE(Rows(runs).size(), 3);
    QCOMPARE(Rows(runs).at(2).section(QStringLiteral(" | "), 3, 3),
             QStringLiteral("Estornada em %1 por %2").arg(undoneAt, reversal.constFirst().section(QStringLiteral(" | "), 1, 1)));
    QCOMPARE(runs->currentIndex().row(), 2);
    QVERIFY(!undo->isEnabled());
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), 0);
    QCOMPARE(C<TDBGrid>("dbgItens")->model()->rowCount(), 0);
}

// Undone meanwhile from elsewhere: the screen still offers it, the server's refusal is
// what the user reads, and the row is read again.
void TestHistory::refusedReversalShowsTheServersMessage()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    QCOMPARE(ClickRow(C<TDBGrid>("dbgGeracoes"), 1), QString());
    QVERIFY(C<QPushButton>("btnEstornar")->isEnabled());
    const auto undo = [&] { return RawCall(m_server->Port(), Line(QStringLiteral("EstornaGeracao"), {QStringLiteral("0001"), QStringLiteral("2")})); };
    QVERIFY(undo().contains(QLatin1String("result")));
    const QString refusal = ErrorOf(undo());
    QVERIFY(!refusal.isEmpty());

    const QStringList shown = BoxesDuring([&] { QTest::mouseClick(C<QPushButton>("btnEstornar"), Qt::LeftButton); },
                                          QStringLiteral("Sim"));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown.at(1), refusal);
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE IDESTORNADA = 2")), QStringLiteral("1"));
    // The row then shows the run as it now is, and offers nothing more to undo or print.
    QVERIFY(Rows(C<TDBGrid>("dbgGeracoes")).at(1).section(QStringLiteral(" | "), 3, 3).startsWith(QLatin1String("Estornada em ")));
    QCOMPARE(C<TDBGrid>("dbgGeracoes")->currentIndex().row(), 1);
    QVERIFY(!C<QPushButton>("btnEstornar")->isEnabled());
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), 0);
}

// A search the server refuses leaves the runs shown as they were, still of their own
// branch: undoing one of them goes to that branch.
void TestHistory::refusedSearchKeepsTheRunsShown()
{
    StartServer();
    ThreeRuns();
    // The host's own database knows a branch, 00SP, that the server's does not.
    StartHost(m_server->Port(), DbFixture::SqliteUrl());
    OpenHistory();
    Search();
    auto *runs = C<TDBGrid>("dbgGeracoes");
    const QStringList shown = Rows(runs);
    QCOMPARE(shown.size(), 3);
    C<TMaskEdit>("medCdFilial")->setText(QStringLiteral("00SP"));
    const QString refusal =
        TestSupport::TextOfMessageBoxDuring([&] { QTest::mouseClick(C<TButtonFlat>("sbtConfirma"), Qt::LeftButton); }, 60000);
    QVERIFY2(refusal.contains(QLatin1String("00SP")), qPrintable(refusal));
    QCOMPARE(Rows(runs), shown);

    QCOMPARE(ClickRow(runs, 2), QString());
    QCOMPARE(BoxesDuring([&] { QTest::mouseClick(C<QPushButton>("btnEstornar"), Qt::LeftButton); }, QStringLiteral("Sim")).size(), 1);
    QCOMPARE(Scalar(m_db->Sql(), QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE IDESTORNADA = 1")), QStringLiteral("1"));
    QVERIFY(Rows(runs).at(2).section(QStringLiteral(" | "), 3, 3).startsWith(QLatin1String("Estornada em ")));
    QCOMPARE(Rows(runs).mid(0, 2), shown.mid(0, 2));
}

// With the server gone, another run's requisitions cannot be read: the lists show
// nothing rather than the last run's requisitions and items.
void TestHistory::unreadableRunShowsNoRequisitions()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *runs = C<TDBGrid>("dbgGeracoes");
    QCOMPARE(ClickRow(runs, 2), QString());
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), 3);
    QCOMPARE(C<TDBGrid>("dbgItens")->model()->rowCount(), 1);
    m_server.reset();
    QVERIFY(!ClickRow(runs, 1).isEmpty());
    QCOMPARE(C<TDBGrid>("dbgRequisicoes")->model()->rowCount(), 0);
    QCOMPARE(C<TDBGrid>("dbgItens")->model()->rowCount(), 0);
}

void TestHistory::printAndExportTheSelectedRun()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url());
    OpenHistory();
    Search();
    auto *print = C<QPushButton>("btnImprimir");
    auto *csv = C<QPushButton>("btnExportar");
    // The newest run made nothing: nothing to print.
    QVERIFY(!print->isEnabled());
    QVERIFY(!csv->isEnabled());
    QCOMPARE(ClickRow(C<TDBGrid>("dbgGeracoes"), 2), QString());
    QVERIFY(print->isEnabled());
    QVERIFY(csv->isEnabled());

    // The preview holds a page for each of the run's three requisitions.
    int pages = -1;
    TestSupport::WhenModal([&](QWidget *modal) {
        if (auto *preview = qobject_cast<QPrintPreviewDialog *>(modal)) {
            if (auto *widget = preview->findChild<QPrintPreviewWidget *>()) {
                widget->updatePreview();
                pages = widget->pageCount();
            }
            preview->reject();
        }
    });
    QTest::mouseClick(print, Qt::LeftButton);
    QCOMPARE(pages, 3);

    // The CSV, named in the save dialog, holds the run's items as the database has them.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    // The path typed into the name edit, as a user does (selectFile is no answer: the
    // folder, listed in another thread, may empty the edit again before the accept).
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name) {
            modal->close();
            return;
        }
        name->setText(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    QTest::mouseClick(csv, Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    lines.removeFirst(); // the header
    QStringList expected;
    for (QString row : SqlRows(m_db->Sql(), QStringLiteral("SELECT q.NRREQUIPROD, c.SGCIA, s.NMSETOR, q.DTPRODUCAO, t.DSTURNO, "
                                                          "i.CDPRODUTO, p.NMPRODUTO, i.QTPRODUTO FROM REQUIPROD q "
                                                          "JOIN ITREQUIPROD i ON i.NRREQUIPROD = q.NRREQUIPROD "
                                                          "JOIN COMPANHIA c ON c.CDCIA = q.CDCIA JOIN SETOR s ON s.CDSETOR = q.CDSETOR "
                                                          "JOIN TURNO t ON t.NRTURNO = q.NRTURNO "
                                                          "JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO WHERE q.IDGERACAO = 1 "
                                                          "ORDER BY q.NRREQUIPROD, i.CDPRODUTO"))) {
        QStringList cells = row.split(QStringLiteral(" | "));
        cells[3] = QDate::fromString(cells[3].left(10), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
        for (int code : {0, 1, 5}) // codes as text for spreadsheets
            cells[code] = QStringLiteral("\"=\"\"%1\"\"\"").arg(cells[code]);
        expected << cells.join(QLatin1Char(';'));
    }
    QCOMPARE(expected.size(), 4);
    QCOMPARE(lines, expected);
}

void TestHistory::noDocumentOfAReversedRun_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("whileRead"); // reversed once its requisitions are read, before its items
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    const QString pt = QStringLiteral("A geração 1 foi estornada em %1: as suas requisições não existem mais. Nenhum documento foi feito.");
    const QString en = QStringLiteral("Run 1 was undone on %1: its requisitions no longer exist. No document was made.");
    QTest::newRow("print, reversed before") << QStringLiteral("btnImprimir") << false << QStringLiteral("pt_BR") << pt;
    QTest::newRow("print, reversed while read") << QStringLiteral("btnImprimir") << true << QStringLiteral("pt_BR") << pt;
    QTest::newRow("export, reversed before") << QStringLiteral("btnExportar") << false << QStringLiteral("pt_BR") << pt;
    QTest::newRow("export, reversed while read") << QStringLiteral("btnExportar") << true << QStringLiteral("pt_BR") << pt;
    QTest::newRow("print in English, reversed while read") << QStringLiteral("btnImprimir") << true << QStringLiteral("en") << en;
    QTest::newRow("export in English, reversed before") << QStringLiteral("btnExportar") << false << QStringLiteral("en") << en;
}

// A run undone from elsewhere after the screen listed it, or while its pages are read,
// gives no preview and no file, partial or empty: the message says it was undone.
void TestHistory::noDocumentOfAReversedRun()
{
    QFETCH(QString, button);
    QFETCH(bool, whileRead);
    QFETCH(QString, language);
    QFETCH(QString, message);
    StartServer();
    ThreeRuns();
    // The host talks to the server through a proxy, which can undo the run between two of
    // the screen's calls.
    TCutProxy proxy(m_server->Port(), QByteArray(), 0);
    bool reversed = false;
    const auto reverse = [&] {
        reversed = RawCall(m_server->Port(), Line(QStringLiteral("EstornaGeracao"), {QStringLiteral("0001"), QStringLiteral("1")}))
                       .contains(QLatin1String("result"));
    };
    StartHost(proxy.Port(), m_db->Url(), language);
    OpenHistory();
    Search();
    QCOMPARE(ClickRow(C<TDBGrid>("dbgGeracoes"), 2), QString());
    QVERIFY(C<QPushButton>(qPrintable(button))->isEnabled());
    if (whileRead)
        proxy.BeforeForwarding([&](const QByteArray &request) {
            if (!reversed && request.contains("GetItensGeracao"))
                reverse();
        });
    else
        reverse();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    const QStringList shown =
        ModalsDuring([&] { QTest::mouseClick(C<QPushButton>(qPrintable(button)), Qt::LeftButton); }, path);
    QVERIFY(reversed);
    const QString undoneAt = QDateTime::fromString(Scalar(m_db->Sql(), QStringLiteral("SELECT DTGERACAO FROM GERACAO WHERE "
                                                                                        "IDESTORNADA = 1"))
                                                       .left(19),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    QStringList expected;
    if (button == QLatin1String("btnExportar"))
        expected << QStringLiteral("save");
    expected << message.arg(undoneAt);
    QCOMPARE(shown, expected);
    QVERIFY(!QFile::exists(path));
}

// Each text of the screen has its English in the module's catalogue.
void TestHistory::everyTextInEnglish()
{
    StartHost(ListenerPort());
    OpenHistory();
    const QMap<QString, QString> portuguese = ShownTexts(m_screen);
    m_host.reset();
    StartHost(ListenerPort(), DbFixture::SqliteUrl(), QStringLiteral("en"));
    QCOMPARE(m_host->MainForm()->findChild<QAction *>(QStringLiteral("act") + historyModule)->text(),
             QStringLiteral("Generated Requisitions"));
    OpenHistory();
    const QMap<QString, QString> english = ShownTexts(m_screen);
    QCOMPARE(english.keys(), portuguese.keys());
    QStringList untranslated;
    for (auto it = portuguese.cbegin(); it != portuguese.cend(); ++it)
        // Signs without a letter (the calendar button's) and the screen's code are no
        // words to translate.
        if (it.value().contains(QRegularExpression(QStringLiteral("\\w"))) && it.value() != QLatin1String("QRV31510")
            && english.value(it.key()) == it.value())
            untranslated << it.key() + QStringLiteral(": ") + it.value();
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral("; "))));
    QCOMPARE(english.value(QStringLiteral("caption")), QStringLiteral("Generated Requisitions"));
    QCOMPARE(english.value(QStringLiteral("dbgGeracoes.titles")), QStringLiteral("Date/Time,User,Parameters,Outcome,Requisitions"));
}

void TestHistory::helpPageExplainsTheMessages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR") << QStringLiteral("qrv31510.html");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("en/qrv31510.html");
}

// The help button opens the screen's own page, which holds every message the screen
// shows in the screen's language.
void TestHistory::helpPageExplainsTheMessages()
{
    QFETCH(QString, language);
    QFETCH(QString, page);
    StartHost(ListenerPort(), DbFixture::SqliteUrl(), language);
    OpenHistory();
    QTest::mouseClick(C<TButtonFlat>("sbtHelp"), Qt::LeftButton);
    const QString path = qEnvironmentVariable("HELP_DIR") + QLatin1Char('/') + page;
    QCOMPARE(m_host->Help().Viewer()->source().toLocalFile(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(file.readAll()));
    const QString help = document.toPlainText().simplified();
    for (const char *key : {"Fili_Deve", "Fili_N_Cad", "DataIni_Deve", "DataFin_Deve", "DataIn>DataFin"}) {
        const QString text = C<TMessages>("msgPadrao")->Msg(QLatin1String(key));
        QVERIFY2(help.contains(text), qPrintable(text));
    }
    QVERIFY(help.contains(C<QPushButton>("btnEstornar")->text().remove(QLatin1Char('&'))));
}

void TestHistory::runInEnglishWords()
{
    StartServer();
    ThreeRuns();
    StartHost(m_server->Port(), m_db->Url(), QStringLiteral("en"));
    OpenHistory();
    Search();
    QStringList words;
    for (const QString &row : Rows(C<TDBGrid>("dbgGeracoes")))
        words << row.section(QStringLiteral(" | "), 2);
    QCOMPARE(words, (QStringList{
                        QStringLiteral("Airlines: AA01 (1); Schedules: all; Period: 01/03/2026 to 08/03/2026 | Nothing to generate | 0"),
                        QStringLiteral("Airlines: all; Schedules: 1; Period: 01/03/2026 to 31/03/2026 | Generated | 1"),
                        QStringLiteral("Airlines: AA01 (1); Schedules: all; Period: 01/03/2026 to 08/03/2026 | Generated | 3"),
                    }));
}

QTEST_MAIN(TestHistory)
#include "tst_historyscreen.moc"
