/*
 * Drives the requisition generation screen with simulated mouse and keyboard input and checks what
 * it shows, what it sends and what the database holds afterwards. Every test starts on a fresh
 * copy of a SQLite database with a real server on it. The host is then pointed at that server, at
 * a fake one that answers with a set message or packet, or at a proxy that cuts replies. Since
 * dialogs are modal, a WhenModal handler is registered before the input that opens one, and it
 * fills variables that the test compares once the input call has returned.
 */
#include "tests/CutProxy.h"
#include "tests/FakeAppServer.h"
#include "tests/HostFixture.h"
#include "tests/ServerFixture.h"
#include "tests/TestSupport.h"

#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/MaskEdit.h"
#include "platform/RadioButton.h"
#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/PesquisaLista.h"
#include "services/appserver/ResultWrapper.h"

#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTest>
#include <QUuid>

using namespace ServerFixture;

namespace {
// Mangled C++ names, where each part follows its length: 12 for Cli_qrv31500, 15 for
// stListaProgServ, 8 for boCriado. The compiler does not check them against the module, so
// renaming a variable or its scope there means changing the string here.
const char stListaProgServSym[] = "_ZN12Cli_qrv3150015stListaProgServE";
const char boCriadoSym[] = "_ZN12Cli_qrv315018boCriadoE";
// What the screen shows for the server's key ProgrSemMapa, which is the answer to a run that finds
// nothing to generate.
const QString semMapa =
    QStringLiteral("Não há programação de serviços com mapa de produção gerado para a(s) companhia(s) informada(s) no período.");

// A reference to the module's own variable, so a test can read the pick or set one without going
// through the dialog. The module must be loaded first, which StartHost does.
QString &ListaProgServ() { return *ModuleSymbol<QString>(stListaProgServSym); }

// What the result screen showed: its grid's rows, one text a row.
struct Shown
{
    QStringList rows;
    QStringList titles;
    // Becomes true as soon as one cell of the grid can be edited.
    bool editable = false;
};

// Meant for a WhenModal handler: copies titles and rows out while the screen is still open, then
// sends the key that closes it. A modal that is not a TForm gives an empty result and gets no key.
Shown ReadAndCloseResult(QWidget *modal, Qt::Key closeKey = Qt::Key_Escape)
{
    Shown shown;
    auto *form = qobject_cast<TForm *>(modal);
    if (!form)
        return shown;
    auto *grid = form->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
    QAbstractItemModel *model = grid->model();
    for (int c = 0; c < model->columnCount(); ++c)
        shown.titles << model->headerData(c, Qt::Horizontal).toString();
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c) {
            cells << model->index(r, c).data().toString();
            shown.editable = shown.editable || (model->flags(model->index(r, c)) & Qt::ItemIsEditable);
        }
        // Five cells become one text to compare, such as "AAA 0001000001 Cozinha Fria 01/03/2026
        // Tarde".
        shown.rows << cells.join(QLatin1Char(' '));
    }
    // The key goes where a user's would: to the focus, once the window is active.
    if (!QTest::qWaitForWindowActive(form, 2000))
        qWarning("the result screen did not become active");
    // The focus may be nowhere or in another window, and then the form itself gets the key.
    QWidget *target = QApplication::focusWidget();
    QTest::keyClick(target && form->isAncestorOf(target) ? target : static_cast<QWidget *>(form), closeKey);
    return shown;
}
} // namespace

// Qt Test runs init and cleanup around each test, and again for each row of a _data table, so rows
// do not see each other's requisitions.
class TestGeneration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void generateAllThenNothingLeft();
    void pickSchedulesThenGenerate();
    void failingSelectionKeepsThePick();
    void secondSelectionReplacesTheFirst();
    void resultScreenThatCannotBeFilled();
    void checksBeforeTheCall_data();
    void checksBeforeTheCall();
    void serverErrorTranslation_data();
    void serverErrorTranslation();
    void lostReplyIsAskedAgain_data();
    void lostReplyIsAskedAgain();
    void lostTwiceCannotBeKnown();
    void lostTwiceThenConfirmedAgain_data();
    void lostTwiceThenConfirmedAgain();
    void endToEndFromTheMenu();

private:
    void StartHost(quint16 port);
    // Finds a component of the open screen by its name; m_screen must be set first, by StartHost
    // or by the test itself.
    template<class T>
    T *C(const char *name) const { return m_screen->Component<T>(QString::fromLatin1(name)); }
    // Puts the dates in as text, day first. Typing them key by key is left to endToEndFromTheMenu.
    void SetPeriod(const QString &ini, const QString &fim)
    {
        C<TDateEditPlus>("medDataIni")->setText(ini);
        C<TDateEditPlus>("medDataFim")->setText(fim);
    }
    // Clicks the confirm button and returns the text of the message box that came up, so an empty
    // result means that the screen raised no message. A test that expects the result screen
    // registers its handler beforehand, since nothing else would close that screen.
    QString Confirm()
    {
        return TestSupport::TextOfMessageBoxDuring([&] { QTest::mouseClick(C<TButtonFlat>("sbtConfirma"), Qt::LeftButton); }, 500);
    }

    // Built once and then copied, so what a test changes in m_db stays out of the next one.
    TFixtureDatabases m_fixture;
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    std::unique_ptr<THost> m_host;
    // Not owned: it points at a screen that lives in m_host's run, so it is cleared together with
    // the host.
    TForm *m_screen = nullptr;
};

// Build returns the error text, so comparing it with an empty string puts the reason in the test
// log. Naming one backend keeps PostgreSQL out of this program.
void TestGeneration::initTestCase()
{
    QCOMPARE(m_fixture.Build({QStringLiteral("sqlite")}), QString());
}

// The copy comes first because the server is started on its URL. A null copy would mean that the
// backend is not there.
void TestGeneration::init()
{
    m_db = m_fixture.Copy(QStringLiteral("sqlite"));
    QVERIFY(m_db);
    m_server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(m_server->IsRunning());
}

// Takes things down in the reverse of the order they were built: the host is a client of the
// server, and the server has the database open that m_db drops on destruction.
void TestGeneration::cleanup()
{
    m_host.reset();
    m_screen = nullptr;
    m_server.reset();
    m_db.reset();
}

// Starts a host on the given port and opens the screen in it. The port may belong to m_server, a
// fake server or a proxy, but the configured database is m_db's in each case, so a test against a
// fake server still has real data behind the host.
void TestGeneration::StartHost(quint16 port)
{
    THostOptions options = TestHostOptions();
    options.config.database = m_db->Url();
    options.config.serverPort = port;
    options.config.callTimeoutSeconds = 60;
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    m_host->Loader().Open(QStringLiteral("Pkg_qrv31500"));
    m_screen = OpenScreen();
    QVERIFY(m_screen);
    // Neither check waits: the branch name and the server connection have to be there as soon as
    // the screen is open.
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), QStringLiteral("Matriz"));
    QVERIFY(C<TNetConnection>("netGerRequiProd")->Connected());
}

// The plain case: both choices left at "all", a whole period generated in one run, then confirmed
// once more on a database whose maps the first run has used up.
void TestGeneration::generateAllThenNothingLeft()
{
    StartHost(m_server->Port());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    Shown shown;
    TestSupport::WhenModal([&](QWidget *modal) { shown = ReadAndCloseResult(modal); });
    QCOMPARE(Confirm(), QString());
    QCOMPARE(shown.titles, (QStringList{QStringLiteral("Cia"), QStringLiteral("Requisição"), QStringLiteral("Setor Resp."),
                                        QStringLiteral("Data Produção"), QStringLiteral("Turno")}));
    // A requisition stands for one airline, sector, production date and shift, so Cozinha Quente
    // appears three times for AAA, on 1, 2 and 8 March. Numbering runs on across airlines: BBB
    // gets 5, not 1.
    QCOMPARE(shown.rows, (QStringList{QStringLiteral("AAA 0001000001 Cozinha Fria 01/03/2026 Tarde"),
                                      QStringLiteral("AAA 0001000002 Cozinha Quente 01/03/2026 Manhã"),
                                      QStringLiteral("AAA 0001000003 Cozinha Quente 02/03/2026 Manhã"),
                                      QStringLiteral("AAA 0001000004 Cozinha Quente 08/03/2026 Manhã"),
                                      QStringLiteral("BBB 0001000005 Cozinha Quente 01/03/2026 Manhã")}));
    QVERIFY(!shown.editable);
    QVERIFY(!ShowAviOverlay());
    // The module's flag has to be false again once the result screen has closed;
    // resultScreenThatCannotBeFilled checks the same for a screen that fails.
    QVERIFY(!*ModuleSymbol<bool>(boCriadoSym));

    // What was sent: the branch, "T", nothing, "T", nothing and the two dates.
    QSqlQuery run(m_db->Sql());
    QVERIFY(run.exec(QStringLiteral("SELECT PARAMETROS, QTREQUIPROD FROM GERACAO ORDER BY IDGERACAO")) && run.next());
    // The stored text may be a JSON array or an object. Reading it as the wrong kind gives an
    // empty container, so the check passes when either of the two has content.
    const QJsonArray sent = QJsonDocument::fromJson(run.value(0).toString().toUtf8()).array();
    const QJsonObject sentObject = QJsonDocument::fromJson(run.value(0).toString().toUtf8()).object();
    QVERIFY2(!sent.isEmpty() || !sentObject.isEmpty(), qPrintable(run.value(0).toString()));
    QVERIFY2(run.value(0).toString().contains(QLatin1String("\"T\"")), qPrintable(run.value(0).toString()));
    QCOMPARE(run.value(1).toInt(), 5);

    // The same selection again: nothing is left to generate.
    QCOMPARE(Confirm(), semMapa);
    // ShowAviOverlay has to be false after a run that ended in a message too, not just after a
    // good one.
    QVERIFY(!ShowAviOverlay());
}

void TestGeneration::pickSchedulesThenGenerate()
{
    StartHost(m_server->Port());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
    QStringList offered;
    // Runs while the click further down is blocked in the dialog: it notes what is offered, marks
    // the first row and accepts.
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Programação de Serviços"));
        QAbstractItemModel *model = dialog->View()->model();
        // Column 2 is the one that holds the schedule number compared below.
        for (int r = 0; r < model->rowCount(); ++r)
            offered << model->index(r, 2).data().toString();
        dialog->Model()->SetMarked(0, true);
        dialog->accept();
    });
    QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton);
    QCOMPARE(offered, (QStringList{QStringLiteral("0000000001"), QStringLiteral("0000000002"), QStringLiteral("0000000003")}));
    // The pick is kept as text in single quotes: the branch 0001, a dash and the ten-digit number
    // of the schedule.
    QCOMPARE(ListaProgServ(), QStringLiteral("'0001-0000000001'"));

    Shown shown;
    TestSupport::WhenModal([&](QWidget *modal) { shown = ReadAndCloseResult(modal); });
    QCOMPARE(Confirm(), QString());
    // One schedule gives three requisitions, where the whole period gives five, which shows that
    // the pick limited the run.
    QCOMPARE(shown.rows.size(), 3);
    // A good run empties the pick, so the next confirmation stops at the screen's own check
    // instead of calling the server again.
    QVERIFY(ListaProgServ().isEmpty());
    // "Lista" is still chosen, with nothing picked now.
    QCOMPARE(Confirm(), QStringLiteral("Programação de serviços deve ser informada."));
}

// The fake server answers the schedule selection with an error. An earlier pick has to survive
// that, and the text has to appear untranslated, unlike the generation's errors in
// serverErrorTranslation.
void TestGeneration::failingSelectionKeepsThePick()
{
    TFakeAppServer fake;
    fake.message = QStringLiteral("Falha de teste *?ProgrSemMapa");
    StartHost(fake.serverPort());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
    // Stands for an earlier pick, set directly because the fake server offers no schedules to
    // choose from.
    ListaProgServ() = QStringLiteral("'0001-0000000002'");
    const QString shown = TestSupport::TextOfMessageBoxDuring(
        [&] { QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton); }, 500);
    QCOMPARE(shown, fake.message); // the selection passes the keyed text on whole
    QCOMPARE(ListaProgServ(), QStringLiteral("'0001-0000000002'"));
    QVERIFY(!ShowAviOverlay());
    QCOMPARE(fake.params.size(), 1);
    // The selection call has five parameters and sends the date as it was typed, while the
    // generation call has eight and sends dates in ISO form.
    QCOMPARE(fake.params.first().size(), 5);
    QCOMPARE(fake.params.first().at(3).toString(), QStringLiteral("01/03/2026"));
}

// Selects twice with different periods. If the second answer were added to the first, the data set
// would hold 3 + 1 = 4 records and not the 1 expected below.
void TestGeneration::secondSelectionReplacesTheFirst()
{
    StartHost(m_server->Port());
    QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
    QList<int> offered;
    // Opens the selection dialog, notes how many rows it offers and takes the first. A WhenModal
    // handler serves one dialog, so a new one is registered on every call.
    auto pickFirst = [&] {
        TestSupport::WhenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
            QVERIFY(dialog);
            offered << dialog->View()->model()->rowCount();
            dialog->Model()->SetMarked(0, true);
            dialog->accept();
        });
        QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton);
    };
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    pickFirst();
    SetPeriod(QStringLiteral("09/03/2026"), QStringLiteral("15/03/2026"));
    pickFirst();
    QCOMPARE(offered, (QList<int>{3, 1}));
    QCOMPARE(C<TClientDataSet>("cdsPesqProgServ")->RecordCount(), 1);
    QCOMPARE(ListaProgServ(), QStringLiteral("'0001-0000000002'"));
}

// The server's answer is good but the result screen raises an error while it is being filled. The
// test checks that the message reaches the user and that no half-built screen stays behind.
void TestGeneration::resultScreenThatCannotBeFilled()
{
    // A packet without a field the result screen declares: the screen cannot be filled.
    TDataPacket packet;
    packet.fields = {{QStringLiteral("CDCIA"), TPacketFieldType::String, 4}};
    packet.rows = {{QStringLiteral("AA01")}};
    TFakeAppServer fake;
    fake.result = ResultWrapper::Success(packet);
    StartHost(fake.serverPort());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    // Set although the list option is not chosen, so that the test can see the run empty it.
    ListaProgServ() = QStringLiteral("'0001-0000000001'");
    const QString shown = Confirm();
    QVERIFY2(shown.startsWith(QStringLiteral("cdsRequiProd: o campo")), qPrintable(shown));
    QVERIFY(!ShowAviOverlay());
    QVERIFY(ListaProgServ().isEmpty()); // the result was good; only the screen failed
    // Runs the deletions that deleteLater has queued. Without this, a form already given up could
    // still be listed and fail the loop below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (TForm *form : Application->Forms())
        QVERIFY2(form->FormStyle() != fsNormal || form == Application->MainForm(), form->metaObject()->className());
    QVERIFY(!*ModuleSymbol<bool>(boCriadoSym));
}

// Rows that break two checks settle their order: the branch is reported before the airline, and
// the start date before the end date. Passing b before a puts the start after the end. The focus
// column names the component that must hold the focus once the message is closed.
void TestGeneration::checksBeforeTheCall_data()
{
    QTest::addColumn<bool>("selection"); // the schedule selection instead of the generation
    QTest::addColumn<QString>("branch");
    QTest::addColumn<bool>("airlineList");
    QTest::addColumn<QString>("ini");
    QTest::addColumn<QString>("fim");
    QTest::addColumn<bool>("scheduleList");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focus");
    const QString a = QStringLiteral("01/03/2026"), b = QStringLiteral("30/03/2026");
    QTest::newRow("blank branch") << false << QString() << false << a << b << false
                                  << QStringLiteral("Filial deve ser informada.") << QStringLiteral("medCdFilial");
    QTest::newRow("blank branch and no airline picked: only the branch")
        << false << QString() << true << a << b << false << QStringLiteral("Filial deve ser informada.")
        << QStringLiteral("medCdFilial");
    QTest::newRow("no airline picked") << false << QStringLiteral("0001") << true << a << b << false
                                       << QStringLiteral("Companhia deve ser informada.") << QStringLiteral("rbtListaCia");
    QTest::newRow("both dates blank") << false << QStringLiteral("0001") << false << QString() << QString() << false
                                      << QStringLiteral("Data inicial deve ser informada.") << QStringLiteral("medDataIni");
    QTest::newRow("end date blank") << false << QStringLiteral("0001") << false << a << QString() << false
                                    << QStringLiteral("Data final deve ser informada.") << QStringLiteral("medDataFim");
    QTest::newRow("start after end: focus on the end") << false << QStringLiteral("0001") << false << b << a << false
                                                       << QStringLiteral("Data final deve ser maior ou igual à data inicial.")
                                                       << QStringLiteral("medDataFim");
    // The list option is chosen but nothing is picked in it, which is different from asking for
    // all schedules.
    QTest::newRow("no schedule picked") << false << QStringLiteral("0001") << false << a << b << true
                                        << QStringLiteral("Programação de serviços deve ser informada.")
                                        << QStringLiteral("rbtListaProgServ");
    QTest::newRow("selection: no airline picked") << true << QStringLiteral("0001") << true << a << b << false
                                                  << QStringLiteral("Companhia deve ser informada.") << QStringLiteral("rbtListaCia");
    QTest::newRow("selection: start after end") << true << QStringLiteral("0001") << false << b << a << false
                                                << QStringLiteral("Data final deve ser maior ou igual à data inicial.")
                                                << QStringLiteral("medDataFim");
}

// Runs one invalid input against a fake server and checks the message, the focus and that no call
// left the screen.
void TestGeneration::checksBeforeTheCall()
{
    QFETCH(bool, selection);
    QFETCH(QString, branch);
    QFETCH(bool, airlineList);
    QFETCH(QString, ini);
    QFETCH(QString, fim);
    QFETCH(bool, scheduleList);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    TFakeAppServer fake;
    // Would turn up in the comparison below if a check let the call through.
    fake.message = QStringLiteral("no call should come");
    StartHost(fake.serverPort());
    if (airlineList)
        QTest::mouseClick(C<TRadioButton>("rbtListaCia"), Qt::LeftButton);
    if (scheduleList || selection)
        QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
    // Replaces the branch that was filled in when the screen opened; an empty text makes it blank.
    C<TMaskEdit>("medCdFilial")->setText(branch);
    SetPeriod(ini, fim);
    const QString shown = selection
        ? TestSupport::TextOfMessageBoxDuring([&] { QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton); }, 500)
        : Confirm();
    QCOMPARE(shown, message);
    QVERIFY(fake.params.isEmpty()); // nothing was sent
    QVERIFY(!ShowAviOverlay());
    // Asks the main form rather than the application, because a window remembers its focus widget
    // even while it is not the active one.
    QWidget *focused = m_host->MainForm()->focusWidget();
    // The focus can sit on an unnamed inner widget, so this climbs to the nearest parent that has
    // a name.
    while (focused && focused->objectName().isEmpty())
        focused = focused->parentWidget();
    QCOMPARE(focused ? focused->objectName() : QString(), focus);
}

// The key is what follows "*?", cut to twelve characters. ProgrSemMapa has exactly twelve, so a
// full stop after it is dropped; "Cia_Deve." has nine and keeps its own; "ProgServ_Empty" loses
// its last two. A key without a text is shown after "Mensagem não cadastrada: ".
void TestGeneration::serverErrorTranslation_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("fim");
    QTest::newRow("marker and key") << QStringLiteral("*?ProgrSemMapa") << semMapa << QStringLiteral("30/03/2026");
    QTest::newRow("text before the marker") << QStringLiteral("Erro no servidor: *?ProgrSemMapa") << semMapa << QStringLiteral("30/03/2026");
    QTest::newRow("twelve characters, then more") << QStringLiteral("*?ProgrSemMapa.") << semMapa << QStringLiteral("30/03/2026");
    QTest::newRow("short key with a full stop") << QStringLiteral("*?Cia_Deve.") << QStringLiteral("Mensagem não cadastrada: Cia_Deve.") << QStringLiteral("30/03/2026");
    QTest::newRow("ends with the marker") << QStringLiteral("falhou *?") << QStringLiteral("Mensagem não cadastrada: ") << QStringLiteral("30/03/2026");
    QTest::newRow("long key cut to twelve") << QStringLiteral("*?ProgServ_Empty")
                                            << QStringLiteral("Mensagem não cadastrada: ProgServ_Emp") << QStringLiteral("30/03/2026");
    // Capital ORE anywhere in the message turns translation off, and "CORE" contains it. The match
    // is case-sensitive, so the next row is translated.
    QTest::newRow("ORE wins") << QStringLiteral("CORE DUMP *?ProgrSemMapa") << QStringLiteral("CORE DUMP *?ProgrSemMapa") << QStringLiteral("30/03/2026");
    QTest::newRow("ore in lower case does not") << QStringLiteral("core dump *?ProgrSemMapa") << semMapa << QStringLiteral("30/03/2026");
    QTest::newRow("no marker") << QStringLiteral("Filial inválida: 0001") << QStringLiteral("Filial inválida: 0001") << QStringLiteral("30/03/2026");
    QTest::newRow("equal dates pass the checks") << QStringLiteral("*?ProgrSemMapa") << semMapa << QStringLiteral("01/03/2026");
}

// Makes the fake server fail with the row's message, then checks both the text shown and the
// parameters that were sent.
void TestGeneration::serverErrorTranslation()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QFETCH(QString, fim);
    TFakeAppServer fake;
    fake.message = message;
    StartHost(fake.serverPort());
    SetPeriod(QStringLiteral("01/03/2026"), fim);
    ListaProgServ() = QString();
    QCOMPARE(Confirm(), shown);
    QVERIFY(!ShowAviOverlay());
    QCOMPARE(fake.params.size(), 1);
    const QJsonArray sent = fake.params.first();
    // Seven parameters describe the selection; the eighth is a UUID that identifies the request.
    QCOMPARE(sent.size(), 8);
    QCOMPARE(sent.at(0).toString(), QStringLiteral("0001"));
    QCOMPARE(sent.at(1).toString(), QStringLiteral("T"));
    QCOMPARE(sent.at(2).toString(), QString());
    QCOMPARE(sent.at(3).toString(), QStringLiteral("T"));
    QCOMPARE(sent.at(4).toString(), QString());
    QVERIFY2(sent.at(5).toString().startsWith(QLatin1String("2026-03-01")), qPrintable(sent.at(5).toString()));
    // Turns 30/03/2026 into 2026-03-30. Comparing just the start leaves room for the time that
    // follows the date in the parameter.
    const QString end = QDate::fromString(fim, QStringLiteral("dd/MM/yyyy")).toString(Qt::ISODate);
    QVERIFY2(sent.at(6).toString().startsWith(end), qPrintable(sent.at(6).toString()));
    QVERIFY2(!QUuid::fromString(sent.at(7).toString()).isNull(), qPrintable(sent.at(7).toString()));
    // Each confirmation is a request of its own.
    QCOMPARE(Confirm(), shown);
    QCOMPARE(fake.params.size(), 2);
    // A new id marks a new request. If it were reused, the server could answer with the earlier
    // run, as it does in lostTwiceThenConfirmedAgain.
    QVERIFY(fake.params.last().at(7).toString() != sent.at(7).toString());
}

void TestGeneration::lostReplyIsAskedAgain_data()
{
    QTest::addColumn<bool>("nothingLeft"); // another client took every map before
    QTest::newRow("run that made requisitions") << false;
    QTest::newRow("run that found nothing") << true;
}

// The proxy drops the first reply, after the server has done the work. The screen has to ask again
// by itself and show the outcome of that first run, without generating twice.
void TestGeneration::lostReplyIsAskedAgain()
{
    QFETCH(bool, nothingLeft);
    // Goes straight to the server, so the proxy's one cut is still there for the screen. It sends
    // seven parameters, without the request id that the screen adds.
    if (nothingLeft)
        QVERIFY(RawCall(m_server->Port(), Line(QStringLiteral("GeraRequiProd"),
                                               {QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("T"),
                                                QString(), QStringLiteral("2026-03-01T00:00:00"),
                                                QStringLiteral("2026-03-30T00:00:00")}))
                    .contains(QLatin1String("result")));
    TCutProxy proxy(m_server->Port(), "GeraRequiProd", 1);
    StartHost(proxy.Port());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    Shown shown;
    // Registered just when a result screen will come; otherwise the handler would catch the
    // message box meant for Confirm.
    if (!nothingLeft)
        TestSupport::WhenModal([&](QWidget *modal) { shown = ReadAndCloseResult(modal); });
    QCOMPARE(Confirm(), nothingLeft ? semMapa : QString());
    QCOMPARE(proxy.Cuts(), 1);
    QVERIFY(!ShowAviOverlay());
    QSqlDatabase db = m_db->Sql();
    // Five in both cases, made either by the other client or by the screen's first try. The
    // repeated call must add none.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("5"));
    if (nothingLeft) {
        QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'ProgrSemMapa' "
                                           "AND CHAVEPEDIDO IS NOT NULL")),
                 QStringLiteral("1"));
        // One run by the other client and one by the screen. A third would mean that the
        // repetition was carried out as a run of its own.
        QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("2"));
        return;
    }
    QCOMPARE(shown.rows.size(), 5);
    QCOMPARE(shown.rows.first(), QStringLiteral("AAA 0001000001 Cozinha Fria 01/03/2026 Tarde"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("1"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'OK' AND QTREQUIPROD = 5 "
                                       "AND CHAVEPEDIDO IS NOT NULL")),
             QStringLiteral("1"));
}

void TestGeneration::lostTwiceCannotBeKnown()
{
    // Two cuts use up the first try and its repetition, so the screen gets no reply at all and has
    // to say that the outcome is unknown.
    TCutProxy proxy(m_server->Port(), "GeraRequiProd", 2);
    StartHost(proxy.Port());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    const QString shown = Confirm();
    QCOMPARE(proxy.Cuts(), 2);
    // The start and the end of the message are compared, and the part between them is left open.
    QVERIFY2(shown.startsWith(QStringLiteral("A conexão com o servidor de aplicação")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("caiu durante GeraRequiProd. Não é possível saber se GeraRequiProd foi feito "
                                           "no servidor: confira o resultado antes de repetir.")),
             qPrintable(shown));
    QVERIFY(!ShowAviOverlay());
    // The repetition found the first call's run.
    QSqlDatabase db = m_db->Sql();
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO WHERE RESULTADO = 'OK' AND CHAVEPEDIDO IS NOT NULL")),
             QStringLiteral("1"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), QStringLiteral("1"));
}

void TestGeneration::lostTwiceThenConfirmedAgain_data()
{
    QTest::addColumn<QString>("end"); // the period's end at the second confirmation
    QTest::newRow("same selection: the lost call's run") << QStringLiteral("30/03/2026");
    QTest::newRow("period changed: a call of its own") << QStringLiteral("29/03/2026");
}

// Both tries of a generation lost, then confirmed again: with the same selection it is the
// same call, and the screen shows the run the first one made; with another it is a new one,
// which finds the maps taken.
void TestGeneration::lostTwiceThenConfirmedAgain()
{
    QFETCH(QString, end);
    // Both cuts are spent on the first confirmation, so the second one gets its reply through.
    TCutProxy proxy(m_server->Port(), "GeraRequiProd", 2);
    StartHost(proxy.Port());
    SetPeriod(QStringLiteral("01/03/2026"), QStringLiteral("30/03/2026"));
    QVERIFY(Confirm().endsWith(QStringLiteral("confira o resultado antes de repetir.")));
    QCOMPARE(proxy.Cuts(), 2);
    const bool same = end == QStringLiteral("30/03/2026");
    // One day less is enough to make it another selection, and so a request with a run of its own.
    C<TDateEditPlus>("medDataFim")->setText(end);
    Shown shown;
    if (same)
        TestSupport::WhenModal([&](QWidget *modal) { shown = ReadAndCloseResult(modal); });
    QCOMPARE(Confirm(), same ? QString() : semMapa);
    QSqlDatabase db = m_db->Sql();
    // The same selection adds no run; the changed one leaves a second row, though it made no
    // requisitions.
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM GERACAO")), same ? QStringLiteral("1") : QStringLiteral("2"));
    QCOMPARE(Scalar(db, QStringLiteral("SELECT COUNT(*) FROM REQUIPROD")), QStringLiteral("5"));
    if (!same)
        return;
    QCOMPARE(shown.rows.size(), 5);
    QCOMPARE(shown.rows.first(), QStringLiteral("AAA 0001000001 Cozinha Fria 01/03/2026 Tarde"));
}

// Goes through the whole path as a user would, largely by keyboard: menu, airline, period,
// schedule, confirmation and result. StartHost is not used, because here the menu has to load the
// module.
void TestGeneration::endToEndFromTheMenu()
{
    THostOptions options = TestHostOptions();
    options.config.database = m_db->Url();
    options.config.serverPort = m_server->Port();
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));

    // Módulos → Gerar Requisição de Produtos, from the keyboard.
    QMenu *menu = m_host->MainForm()->mnuModulos;
    m_host->MainForm()->menuBar->setActiveAction(menu->menuAction());
    QTRY_VERIFY(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    // Loading may finish after the key press has returned, so the condition is tried again while
    // events are processed.
    QTRY_VERIFY(m_host->Loader().IsLoaded(QStringLiteral("Pkg_qrv31500")));
    m_screen = OpenScreen();
    QVERIFY(m_screen);
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    // The host window is active again once a dialog has closed, as a window manager
    // would make it; keys then go where its focus is.
    auto focused = [&] {
        m_host->MainForm()->activateWindow();
        if (!QTest::qWaitForWindowActive(m_host->MainForm(), 2000))
            qWarning("the host window did not become active");
        return QApplication::focusWidget();
    };
    QCOMPARE(focused(), C<QWidget>("medCdFilial"));

    // Branch as the host gave it; airlines: "Lista", pick one with Space, Enter.
    QTest::keyClick(focused(), Qt::Key_Tab); // to "Todas" of the airline box
    QTest::keyClick(focused(), Qt::Key_Down); // "Lista"
    QVERIFY(C<TRadioButton>("rbtListaCia")->Checked());
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QTest::keyClick(dialog->View(), Qt::Key_Space);
        QTest::keyClick(dialog->View(), Qt::Key_Return);
    });
    QTest::mouseClick(C<TBtnPesquisa>("btpPesqCia"), Qt::LeftButton);
    QCOMPARE(*ModuleSymbol<QString>("_ZN12Cli_qrv3150010stListaCiaE"), QStringLiteral("'AA01'"));

    // The period, typed.
    C<TDateEditPlus>("medDataIni")->SetFocus();
    // Digits alone are typed; the slashes in 01/03/2026 come from the field.
    QTest::keyClicks(focused(), QStringLiteral("01032026"));
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClicks(focused(), QStringLiteral("30032026"));
    QCOMPARE(C<TDateEditPlus>("medDataIni")->Text(), QStringLiteral("01/03/2026"));
    QCOMPARE(C<TDateEditPlus>("medDataFim")->Text(), QStringLiteral("30/03/2026"));
    QTest::keyClick(focused(), Qt::Key_Tab); // to "Todas" of the schedule box
    QCOMPARE(focused(), C<QWidget>("rbtTodasProgServ"));
    QTest::keyClick(focused(), Qt::Key_Down); // "Lista"
    QVERIFY(C<TRadioButton>("rbtListaProgServ")->Checked());

    // Schedules from the server: the first, with Space and Enter.
    int offered = 0;
    // Space marks the current row, the first one, and Return accepts the dialog, as in the airline
    // dialog above.
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        offered = dialog->View()->model()->rowCount();
        QTest::keyClick(dialog->View(), Qt::Key_Space);
        QTest::keyClick(dialog->View(), Qt::Key_Return);
    });
    QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton);
    QCOMPARE(offered, 2); // AA01's schedules starting in March
    QCOMPARE(ListaProgServ(), QStringLiteral("'0001-0000000001'"));

    // Enter confirms; the result screen lists the requisitions; Esc closes it.
    Shown shown;
    // Has to be in place before Enter is sent, because that key press returns after the result
    // screen has closed.
    TestSupport::WhenModal([&](QWidget *modal) { shown = ReadAndCloseResult(modal); });
    QTest::keyClick(focused(), Qt::Key_Return);
    QCOMPARE(shown.rows.size(), 3);

    // Picking the same schedule again and confirming: nothing is left to generate.
    ListaProgServ() = QStringLiteral("'0001-0000000001'");
    // Sends Enter where Confirm would click the button, and looks for the box for up to 2000 ms.
    // The pick was set by hand just before, as the good run had emptied it.
    const QString text = TestSupport::TextOfMessageBoxDuring([&] { QTest::keyClick(focused(), Qt::Key_Return); }, 2000);
    QCOMPARE(text, semMapa);
}

// Supplies main with a QApplication. The moc output is included below because the Q_OBJECT class
// is declared in a source file and not in a header.
QTEST_MAIN(TestGeneration)
#include "tst_generation.moc"
