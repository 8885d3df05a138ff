/*
 * Drives one screen of the host program with clicks, key presses and focus changes, and checks the
 * texts, pick lists, focus and dialogs that result. Open starts a new host, loads the screen's
 * module into it and keeps the form, whose components the tests then fetch by name. The module's
 * two pick lists are reached through its exported symbols, so a test can plant a value and see
 * which event clears it. Dialogs and message boxes block the call that opens them, so whatever
 * answers one has to be set up before the click or key press.
 */
#include "tests/FakeAppServer.h"
#include "tests/HostFixture.h"
#include "tests/ScreenTexts.h"
#include "tests/TestSupport.h"

#include "host/HelpSystem.h"
#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/GroupBox.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ResultWrapper.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/NetConnection.h"
#include "platform/Application.h"
#include "platform/MaskEdit.h"
#include "services/hostlib/ButtonFlat.h"
#include "platform/RadioButton.h"
#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/PesquisaLista.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QMap>
#include <QPushButton>
#include <QTableView>
#include <QAccessible>
#include <QToolButton>
#include <QTimer>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

namespace {
// C++ linker names, in which each part of a qualified name follows its length: 12 for
// Cli_qrv31500, then 10 for stListaCia or 15 for stListaProgServ. A renamed namespace or variable
// needs a new name and a new length here, because the compiler cannot check these strings.
const char stListaCiaSym[] = "_ZN12Cli_qrv3150010stListaCiaE";
const char stListaProgServSym[] = "_ZN12Cli_qrv3150015stListaProgServE";

// Returns a reference to the module's own variable, so assigning to it changes what the screen
// itself reads. The module has to be loaded first, so tests use it only after Open.
QString &ListaCia() { return *ModuleSymbol<QString>(stListaCiaSym); }
QString &ListaProgServ() { return *ModuleSymbol<QString>(stListaProgServSym); }

// The key of a pick dialog's rows, by the text of their first visible column.
void PickRows(TPesquisaDialog *dialog, const QStringList &firstColumn, int markColumnOffset)
{
    QTableView *view = dialog->View();
    // Row numbers counted in the view's model are passed unchanged to SetMarked, so this relies on
    // the view and the dialog's model numbering their rows alike.
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        // markColumnOffset is the view column compared with the wanted texts. airlinePick passes
        // 0, the Sigla column, so "AZ" and "TP" are matched there.
        const QString text = view->model()->index(row, markColumnOffset).data().toString();
        // A wanted text that matches no row marks nothing and reports nothing; it shows only
        // later, as a pick list shorter than expected.
        if (firstColumn.contains(text))
            dialog->Model()->SetMarked(row, true);
    }
}

// Every message box shown while `action` runs, in order, each closed as it comes.
QStringList MessagesDuring(const std::function<void()> &action)
{
    QStringList texts;
    // A modal box runs its own event loop inside action(). The timer fires in that loop too, which
    // is how a box gets closed while action() is still waiting for it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        // Only message boxes are answered. An action that opens another kind of dialog needs its
        // own WhenModal handler, or it would stay blocked.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    // Has to start before action(), which does not return while a box is open.
    poll.start(10);
    action();
    // The timer is still running during this wait, so a late box is recorded and closed like the
    // others.
    QTest::qWait(100); // a box that a later exit would show
    return texts;
}

} // namespace

// QTest runs each private slot as a test, once per row that the slot of the same name ending in
// _data adds. Open, C, Tab and Focused are outside the slots section, so they are plain helpers
// and not run as tests.
class TestRequestScreen : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A name reserved by QTest: it runs after each test and each data row, also after a failed
    // one, so hosts do not carry over.
    void cleanup();

    void definition();
    void fieldDeclarations_data();
    void fieldDeclarations();
    void creationLooksUpTheHostBranch_data();
    void creationLooksUpTheHostBranch();
    void leavingTheBranchCode_data();
    void leavingTheBranchCode();
    void branchCodeMask_data();
    void branchCodeMask();
    void typingEmptiesNameAndLists();
    void branchLookup();
    void airlinePick_data();
    void airlinePick();
    void airlineBoxStates();
    void lookupFromTheKeyboard();
    void scheduleBoxStates();
    void dateExits_data();
    void dateExits();
    void failedCheckRunsNoExit_data();
    void failedCheckRunsNoExit();
    void helpExplainsEveryMessage_data();
    void helpExplainsEveryMessage();
    void lookupEndsNoEditing();
    void screenLanguage_data();
    void screenLanguage();
    void englishCatalogueCoversTheScreen();
    void overlayOffBeforeWhatFollows_data();
    void overlayOffBeforeWhatFollows();

private:
    // `shown`, if given, receives the text of a message box raised while the screen is created, or
    // an empty text if there was none. Callers wrap the call in QVERIFY, so a null form ends the
    // test before any component is looked up.
    TForm *Open(const QString &branch = QStringLiteral("0001"), QString *shown = nullptr, quint16 port = ListenerPort(),
                const QString &language = QStringLiteral("pt_BR"));
    // Looks the component up in the open form, so it needs a successful Open before it.
    template<class T>
    T *C(const char *name) const { return m_screen->Component<T>(QString::fromLatin1(name)); }
    // Sends the key to whatever holds the focus, so the real tab order decides where it goes and
    // the control being left runs its exit check.
    void Tab() { QTest::keyClick(Focused(), Qt::Key_Tab); }
    // Where the focus is in the host window (also while a closed dialog hands it back).
    QWidget *Focused() const { return m_host->MainForm()->focusWidget(); }

    // The host is owned here, while m_screen below is a plain pointer that owns nothing. Open sets
    // the two together and cleanup clears them together.
    std::unique_ptr<THost> m_host;
    TForm *m_screen = nullptr;
};

void TestRequestScreen::cleanup()
{
    // Also called directly by englishCatalogueCoversTheScreen, which needs a second host within
    // one test.
    m_host.reset();
    m_screen = nullptr;
}

TForm *TestRequestScreen::Open(const QString &branch, QString *shown, quint16 port, const QString &language)
{
    // Starts from the shared test options and replaces only branch, port and language, the three
    // settings these tests vary.
    THostOptions options = TestHostOptions();
    options.config.branch = branch;
    options.config.serverPort = port;
    options.config.language = language;
    // The new host is built before the assignment drops an old one. Calling cleanup() first, as
    // englishCatalogueCoversTheScreen does, keeps two hosts from existing at once.
    m_host = std::make_unique<THost>(options);
    m_host->Start();
    // Creating the screen looks up the host's branch and shows a box if it is not registered.
    // Without the wrapper that box would block the load.
    const QString text = TestSupport::TextOfMessageBoxDuring([&] { m_host->Loader().Open(QStringLiteral("Pkg_qrv31500")); }, 500);
    if (shown)
        *shown = text;
    m_screen = OpenScreen();
    // Key and focus checks need an active window. The wait lasts at most a second and the test
    // goes on even if activation fails; the zero wait lets events already queued run first.
    if (m_screen && QTest::qWaitForWindowActive(m_host->MainForm(), 1000))
        QTest::qWait(0);
    return m_screen;
}

void TestRequestScreen::definition()
{
    QVERIFY(Open());
    // geometry() is relative to the parent widget, so the same position for controls in different
    // boxes, such as 8, 50 for rbtListaCia and rbtListaProgServ, is no clash.
    struct Expect {
        const char *name;
        QRect geometry;
        bool bold;
    };
    const Expect controls[] = {
        {"Label1", {8, 16, 27, 13}, true},          {"medCdFilial", {40, 11, 58, 21}, false},
        {"btpPesqFilial", {105, 12, 21, 21}, false}, {"edtNmFilial", {132, 12, 256, 21}, false},
        {"grbCia", {6, 39, 115, 76}, true},          {"rbtListaCia", {8, 50, 55, 17}, true},
        {"rbtTodasCia", {8, 25, 55, 17}, true},      {"btpPesqCia", {75, 45, 21, 21}, true},
        {"GroupBox2", {124, 39, 149, 76}, true},     {"Label2", {8, 25, 17, 13}, true},
        {"Label3", {8, 50, 20, 13}, true},           {"medDataIni", {39, 20, 104, 21}, false},
        {"medDataFim", {39, 45, 103, 21}, false},    {"GroupBox3", {276, 39, 115, 76}, true},
        {"rbtTodasProgServ", {8, 25, 64, 17}, true}, {"rbtListaProgServ", {8, 50, 65, 17}, true},
        {"btpPesqProgServ", {75, 45, 21, 21}, true},
    };
    // The name is passed as the failure text, since a failed check in a loop would otherwise not
    // say which control differs.
    for (const Expect &e : controls) {
        auto *w = C<QWidget>(e.name);
        QVERIFY2(w->geometry() == e.geometry, e.name);
        QVERIFY2(w->font().bold() == e.bold, e.name);
    }
    QCOMPARE(C<TGroupBox>("grbDadosRel")->geometry(), QRect(0, 0, 397, 120));
    // The sign > raises letters to upper case and the four a places take letters or digits.
    // branchCodeMask checks the same mask by typing into it.
    QCOMPARE(C<TMaskEdit>("medCdFilial")->EditMask(), QStringLiteral(">aaaa;0; "));
    QCOMPARE(C<TMaskEdit>("medCdFilial")->MaxLength(), 4);
    QVERIFY(!C<TEdit>("edtNmFilial")->isEnabled());
    QVERIFY(C<TRadioButton>("rbtTodasCia")->Checked());
    QVERIFY(C<TRadioButton>("rbtTodasProgServ")->Checked());
    // Both lookup buttons start disabled because "Todas" is checked in their boxes;
    // airlineBoxStates and scheduleBoxStates follow the changes from there.
    QVERIFY(!C<TBtnPesquisa>("btpPesqCia")->isEnabled());
    QVERIFY(!C<TBtnPesquisa>("btpPesqProgServ")->isEnabled());
    auto *filial = C<TBtnPesquisa>("btpPesqFilial");
    QCOMPARE(filial->Title(), QStringLiteral("Filial"));
    QCOMPARE(filial->EmptyError(), QStringLiteral("Não há Filial Cadastrada"));
    QCOMPARE(filial->Associate(), C<QWidget>("medCdFilial"));
    QCOMPARE(filial->DataSource(), C<TDataSource>("dtsFilial"));
    QCOMPARE(C<TBtnPesquisa>("btpPesqCia")->Title(), QStringLiteral("Companhia Aérea"));
    QCOMPARE(C<TBtnPesquisa>("btpPesqCia")->Associate(), C<QWidget>("rbtListaCia"));
    QCOMPARE(C<TBtnPesquisa>("btpPesqProgServ")->Associate(), C<QWidget>("rbtListaProgServ"));
    QCOMPARE(C<TDateEditPlus>("medDataIni")->NomeSemana().first(), QStringLiteral("Domingo"));
    QCOMPARE(C<TDateEditPlus>("medDataIni")->ValidDateColor(), QColor(Qt::blue));
    // The exact count makes the test fail when a message is added or dropped, as well as when the
    // lookup by key below breaks.
    QCOMPARE(C<TMessages>("msgPadrao")->Lines().size(), 13);
    QCOMPARE(C<TMessages>("msgPadrao")->Msg(QStringLiteral("ProgrSemMapa")),
             QStringLiteral("Não há programação de serviços com mapa de produção gerado para a(s) companhia(s) informada(s) no período."));
    QCOMPARE(C<TADOIBQuery>("qryCIA")->SQL().first(), QStringLiteral("SELECT CP.CDCIA, CP.SGCIA, CP.NMCIA "));
    QCOMPARE(C<TADOIBQuery>("qryCIA")->SQL().at(3), QStringLiteral("  (CF.CDCIA = CP.CDCIA) AND"));
    QCOMPARE(C<TNetConnection>("netGerRequiProd")->ServerName(), QStringLiteral("QRV31500.rdmGerReqProd"));
    // Matches the six cdsPesqProgServ rows of fieldDeclarations_data, so a new field has to be
    // added in both places.
    QCOMPARE(C<TClientDataSet>("cdsPesqProgServ")->FieldCount(), 6);
    QVERIFY(!C<TField>("qryCIACDCIA")->Visible());
    QCOMPARE(C<TField>("qryFilialCDFILIAL")->DisplayWidth(), 6);

    // Tab order: branch, the checked airline button, both dates, the checked schedule button.
    QCOMPARE(Focused(), C<QWidget>("medCdFilial"));
    QStringList order;
    for (int i = 0; i < 5; ++i) {
        QWidget *focus = Focused();
        // The focus can sit on an unnamed inner widget: a date edit hands it to its Edit().
        // Climbing to the first named parent gives the component's own name, medDataIni for
        // instance.
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        // A lost focus is recorded as an empty name, so it shows up as a difference in the order
        // and does not crash the loop.
        order << (focus ? focus->objectName() : QString());
        Tab();
    }
    QCOMPARE(order, (QStringList{QStringLiteral("medCdFilial"), QStringLiteral("rbtTodasCia"), QStringLiteral("medDataIni"),
                                 QStringLiteral("medDataFim"), QStringLiteral("rbtTodasProgServ")}));
}

// Each row is tagged with the field's component name, and the test finds the field by that tag. A
// tag is therefore data here and cannot be reworded freely.
void TestRequestScreen::fieldDeclarations_data()
{
    QTest::addColumn<QString>("dataSet"); // the query or client dataset that holds it
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("visible");
    const QString filial = QStringLiteral("qryFilial");
    const QString cia = QStringLiteral("qryCIA");
    const QString prog = QStringLiteral("cdsPesqProgServ");
    // Size is what the field can hold and width is what a grid shows, so they may differ: here 4
    // characters are stored and 6 are shown.
    QTest::newRow("qryFilialCDFILIAL") << filial << 0 << "CDFILIAL" << int(ftString) << 4 << "Código" << 6 << ">aaaa;0; " << true;
    QTest::newRow("qryFilialNMFILIAL") << filial << 1 << "NMFILIAL" << int(ftString) << 30 << "Nome" << 30 << "" << true;
    QTest::newRow("qryCIACDCIA") << cia << 0 << "CDCIA" << int(ftString) << 4 << "Código" << 4 << "" << false;
    QTest::newRow("qryCIASGCIA") << cia << 1 << "SGCIA" << int(ftString) << 5 << "Sigla" << 5 << "" << true;
    QTest::newRow("qryCIANMCIA") << cia << 2 << "NMCIA" << int(ftString) << 50 << "Nome" << 50 << "" << true;
    QTest::newRow("cdsPesqProgServIDMARCADO") << prog << 0 << "IDMARCADO" << int(ftFixedChar) << 1 << "IDMARCADO" << 1 << "" << true;
    // A size of 15 exactly fits a key like the 0001-0000000001 used in
    // overlayOffBeforeWhatFollows: 4 characters, a dash and 10 digits. The field is not visible,
    // so users do not see the key in the list.
    QTest::newRow("cdsPesqProgServCHAVE") << prog << 1 << "CHAVE" << int(ftString) << 15 << "CHAVE" << 15 << "" << false;
    QTest::newRow("cdsPesqProgServSGCIA") << prog << 2 << "SGCIA" << int(ftString) << 5 << "Cia" << 5 << "" << true;
    QTest::newRow("cdsPesqProgServNRPROGSERV") << prog << 3 << "NRPROGSERV" << int(ftString) << 10 << "Número" << 10 << "" << true;
    // Date fields have no length, so their size is 0 and only the display width is set.
    QTest::newRow("cdsPesqProgServDTDECOLINI") << prog << 4 << "DTDECOLINI" << int(ftDateTime) << 0 << "Data Inicial" << 18 << "" << true;
    QTest::newRow("cdsPesqProgServDTDECOLFIN") << prog << 5 << "DTDECOLFIN" << int(ftDateTime) << 0 << "Data Final" << 18 << "" << true;
}

void TestRequestScreen::fieldDeclarations()
{
    QFETCH(QString, dataSet);
    QFETCH(int, index);
    QFETCH(QString, fieldName);
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QString, label);
    QFETCH(int, width);
    QFETCH(QString, mask);
    QFETCH(bool, visible);
    QVERIFY(Open());
    auto *field = C<TField>(QTest::currentDataTag());
    // The name's prefix selects the type. A TADOIBQuery gives its data set through Query(), while
    // a TClientDataSet is a data set itself.
    const bool query = dataSet.startsWith(QLatin1String("qry"));
    TDataSet *holder = query ? static_cast<TDataSet *>(m_screen->Component<TADOIBQuery>(dataSet)->Query())
                             : m_screen->Component<TClientDataSet>(dataSet);
    // Compares pointers, so the field has to belong to this very data set and not just to one with
    // the same fields.
    QCOMPARE(field->DataSet(), holder);
    QCOMPARE(field->Index(), index);
    QCOMPARE(field->FieldName(), fieldName);
    QCOMPARE(int(field->DataType()), type);
    QCOMPARE(field->Size(), size);
    QCOMPARE(field->DisplayLabel(), label);
    QCOMPARE(field->DisplayWidth(), width);
    QCOMPARE(field->EditMask(), mask);
    QCOMPARE(field->Visible(), visible);
    // The queries' text fields are the host library's string fields.
    QCOMPARE(dynamic_cast<TADOIBStringField *>(field) != nullptr, query);
}

void TestRequestScreen::creationLooksUpTheHostBranch_data()
{
    QTest::addColumn<QString>("hostBranch");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // The code is filled with zeros on the left to four places: 12 becomes 0012, which is found as
    // Confins, and no branch at all becomes 0000, which is not registered.
    QTest::newRow("registered") << QStringLiteral("0001") << QStringLiteral("0001") << QStringLiteral("Guarulhos") << QString();
    QTest::newRow("normalised first") << QStringLiteral("12") << QStringLiteral("0012") << QStringLiteral("Confins") << QString();
    QTest::newRow("unknown: the screen still opens") << QStringLiteral("0099") << QStringLiteral("0099") << QString()
                                                     << QStringLiteral("Filial não cadastrada.");
    QTest::newRow("none set") << QString() << QStringLiteral("0000") << QString() << QStringLiteral("Filial não cadastrada.");
}

void TestRequestScreen::creationLooksUpTheHostBranch()
{
    QFETCH(QString, hostBranch);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QString shown;
    // A branch that is not registered must still give an open form, so this has to hold in the
    // rows with a message too.
    QVERIFY(Open(hostBranch, &shown));
    QCOMPARE(shown, message);
    QVERIFY(m_screen->isVisible());
    QCOMPARE(C<TMaskEdit>("medCdFilial")->Text(), code);
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), name);
    // The focus starts on the branch code whether or not the lookup succeeded, so a wrong branch
    // can be typed over at once.
    QCOMPARE(Focused(), C<QWidget>("medCdFilial"));
}

void TestRequestScreen::leavingTheBranchCode_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    // Tells whether leaving the edit clears the lists, which happens when the exit changes the
    // code. 12 becomes 0012 and an empty edit becomes 0000, so the lists go; 0099 already has four
    // places and stays as typed, so they are kept even though the lookup fails.
    QTest::addColumn<bool>("listsEmptied");
    QTest::newRow("unregistered code") << QStringLiteral("0099") << QStringLiteral("0099") << QString()
                                       << QStringLiteral("Filial não cadastrada.") << false;
    QTest::newRow("empty edit is looked up too") << QString() << QStringLiteral("0000") << QString()
                                                 << QStringLiteral("Filial não cadastrada.") << true;
    QTest::newRow("a code Ajusta changes") << QStringLiteral("12") << QStringLiteral("0012") << QStringLiteral("Confins")
                                           << QString() << true;
    QTest::newRow("lower case letters") << QStringLiteral("sp") << QStringLiteral("00SP")
                                        << QStringLiteral("São Paulo Centro") << QString() << true;
    // "=" is not typed: it tells the test to leave the edit as Open filled it.
    QTest::newRow("registered, unchanged") << QStringLiteral("=") << QStringLiteral("0001") << QStringLiteral("Guarulhos")
                                           << QString() << false;
}

void TestRequestScreen::leavingTheBranchCode()
{
    QFETCH(QString, typed);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(bool, listsEmptied);
    QVERIFY(Open());
    auto *edit = C<TMaskEdit>("medCdFilial");
    if (typed != QLatin1String("=")) {
        edit->selectAll();
        // Emptying the edit first makes the typed text the whole code. For the empty row nothing
        // is typed afterwards, so the edit is left blank.
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
    }
    // Planted after the typing, because typing clears the lists by itself. What is missing
    // afterwards was cleared by the exit alone.
    ListaCia() = QStringLiteral("'0001'");
    ListaProgServ() = QStringLiteral("'X'");
    const QString shown = TestSupport::TextOfMessageBoxDuring([&] { Tab(); }, 500);
    QCOMPARE(shown, message);
    QCOMPARE(edit->Text(), code);
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), name);
    QCOMPARE(ListaCia().isEmpty(), listsEmptied);
    QCOMPARE(ListaProgServ().isEmpty(), listsEmptied);
    // The focus stays on the edit exactly when a message was shown; the single comparison covers
    // both directions.
    QCOMPARE(Focused() == edit, !message.isEmpty());
}

void TestRequestScreen::branchCodeMask_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("text");
    QTest::newRow("lower case shown upper case") << QStringLiteral("ab1") << QStringLiteral("AB1");
    QTest::newRow("a fifth character is refused") << QStringLiteral("ABCDE") << QStringLiteral("ABCD");
    // A refused character takes no place, so in A-.B the B lands in the second one.
    QTest::newRow("punctuation is refused") << QStringLiteral("A-.B") << QStringLiteral("AB");
}

void TestRequestScreen::branchCodeMask()
{
    QFETCH(QString, typed);
    QFETCH(QString, text);
    QVERIFY(Open());
    auto *edit = C<TMaskEdit>("medCdFilial");
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    // trimmed() keeps any blanks of unfilled places out of the comparison.
    QCOMPARE(edit->Text().trimmed(), text);
}

void TestRequestScreen::typingEmptiesNameAndLists()
{
    QVERIFY(Open());
    auto *edit = C<TMaskEdit>("medCdFilial");
    // Planted after Open, because creation sets the branch code itself.
    ListaCia() = QStringLiteral("'0001'");
    ListaProgServ() = QStringLiteral("'X'");
    // Position 4 is behind the last character of 0001, so Backspace deletes one and the text
    // really changes. At position 0 it would delete nothing.
    edit->setCursorPosition(4);
    QTest::keyClick(edit, Qt::Key_Backspace);
    // The focus has not left the edit yet, so the change of text alone has to clear the name and
    // both lists.
    QVERIFY(C<TEdit>("edtNmFilial")->Text().isEmpty());
    QVERIFY(ListaCia().isEmpty());
    QVERIFY(ListaProgServ().isEmpty());
}

void TestRequestScreen::branchLookup()
{
    QVERIFY(Open());
    ListaCia() = QStringLiteral("'0001'");
    QStringList offered;
    // Has to be set before the click, which does not return until the dialog is closed.
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Filial"));
        QAbstractItemModel *model = dialog->View()->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome"));
        for (int row = 0; row < model->rowCount(); ++row)
            offered << model->index(row, 0).data().toString();
        // Rows count from 0, so row 2 is the third branch offered: 0001, 0002, then 0012. The
        // checks after the dialog expect that code and its name, Confins.
        dialog->View()->setCurrentIndex(model->index(2, 0));
        QTest::keyClick(dialog->View(), Qt::Key_Return);
    });
    QTest::mouseClick(C<TBtnPesquisa>("btpPesqFilial"), Qt::LeftButton);
    QCOMPARE(offered, (QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0012"), QStringLiteral("00SP")}));
    QCOMPARE(C<TMaskEdit>("medCdFilial")->Text(), QStringLiteral("0012"));
    QCOMPARE(C<TEdit>("edtNmFilial")->Text(), QStringLiteral("Confins"));
    QVERIFY(ListaCia().isEmpty()); // a different code is a change
}

void TestRequestScreen::airlinePick_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("pick");
    QTest::addColumn<QString>("message");
    // The list holds the CDCIA keys, each in single quotes and joined by commas. That column is
    // hidden in the dialog, so users pick by the Sigla column, and those texts form shownPick: AZ
    // and TP give '0001','0003'.
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("shownPick");
    QTest::newRow("two airlines of the branch") << QStringLiteral("0001") << QStringList{QStringLiteral("AZ"), QStringLiteral("TP")}
                                                << QString() << QStringLiteral("'0001','0003'")
                                                << QStringLiteral("Companhias escolhidas: AZ, TP");
    // The quote is in the Sigla text. It must match the row and appear in the tooltip unchanged,
    // while the list takes the key 0004.
    QTest::newRow("quotes in a key") << QStringLiteral("0012") << QStringList{QStringLiteral("LA'X")} << QString()
                                     << QStringLiteral("'0004'") << QStringLiteral("Companhias escolhidas: LA'X");
    // When no dialog can open, the earlier pick has to survive: 'keep' is planted before the click
    // and expected back after it.
    QTest::newRow("a branch no airline serves") << QStringLiteral("0002") << QStringList()
                                                << QStringLiteral("Não há companhia cadastrada para a filial informada.")
                                                << QStringLiteral("'keep'") << QString();
    QTest::newRow("blank branch") << QString() << QStringList() << QStringLiteral("Filial deve ser informada.")
                                  << QStringLiteral("'keep'") << QString();
    QTest::newRow("unknown branch") << QStringLiteral("0099") << QStringList() << QStringLiteral("Filial não cadastrada.")
                                    << QStringLiteral("'keep'") << QString();
}

void TestRequestScreen::airlinePick()
{
    QFETCH(QString, code);
    QFETCH(QStringList, pick);
    QFETCH(QString, message);
    QFETCH(QString, list);
    QFETCH(QString, shownPick);
    QVERIFY(Open());
    // The lookup button is enabled only while "Lista" is checked, so this click has to come first.
    QTest::mouseClick(C<TRadioButton>("rbtListaCia"), Qt::LeftButton);
    QVERIFY(C<TBtnPesquisa>("btpPesqCia")->isEnabled());
    // The code is set without entering and leaving the edit, so the messages for a blank and an
    // unknown branch come from the airline button's click.
    C<TMaskEdit>("medCdFilial")->setText(code);
    // Planted after the code is set, since a change of code empties both lists.
    ListaCia() = QStringLiteral("'keep'");
    ListaProgServ() = QStringLiteral("'sched'");
    QStringList headers;
    // Only rows that pick something expect the dialog. The others end in a message box, which
    // TextOfMessageBoxDuring handles below.
    if (!pick.isEmpty()) {
        TestSupport::WhenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Companhia"));
            QAbstractItemModel *model = dialog->View()->model();
            for (int c = 0; c < model->columnCount(); ++c)
                headers << model->headerData(c, Qt::Horizontal).toString();
            PickRows(dialog, pick, 0);
            dialog->accept();
        });
    }
    const QString shown = TestSupport::TextOfMessageBoxDuring(
        [&] { QTest::mouseClick(C<TBtnPesquisa>("btpPesqCia"), Qt::LeftButton); }, 500);
    QCOMPARE(shown, message);
    QCOMPARE(ListaCia(), list);
    if (!pick.isEmpty()) {
        QCOMPARE(headers, (QStringList{QStringLiteral("Sigla"), QStringLiteral("Nome")}));
        QCOMPARE(ListaProgServ(), QStringLiteral("'sched'")); // a new airline pick keeps the schedules
    }
    // Only the two messages about the branch itself start with "Filial", and they send the user
    // back to that edit. "Não há companhia..." starts differently, so the focus is not checked for
    // it.
    if (message.startsWith(QLatin1String("Filial")))
        QCOMPARE(Focused(), C<QWidget>("medCdFilial"));
    // The pick shows on "Lista" itself, for the eye and for a screen reader, and goes
    // with the pick.
    auto *lista = C<TRadioButton>("rbtListaCia");
    QCOMPARE(lista->toolTip(), shownPick);
    QCOMPARE(QAccessible::queryAccessibleInterface(lista)->text(QAccessible::Description), shownPick);
    // "Todas" drops the pick, so the tooltip must go as well. In the rows without a pick it is
    // already empty.
    QTest::mouseClick(C<TRadioButton>("rbtTodasCia"), Qt::LeftButton);
    QCOMPARE(lista->toolTip(), QString());
}

void TestRequestScreen::airlineBoxStates()
{
    QVERIFY(Open());
    auto *lista = C<TRadioButton>("rbtListaCia");
    auto *todas = C<TRadioButton>("rbtTodasCia");
    auto *button = C<TBtnPesquisa>("btpPesqCia");
    QTest::mouseClick(lista, Qt::LeftButton);
    QVERIFY(button->isEnabled());
    // Planted while "Lista" is checked, so the click on "Todas" below is what clears both lists.
    // The schedules go too, unlike in the schedule box, whose "Todas" leaves the airlines alone.
    ListaCia() = QStringLiteral("'0001'");
    ListaProgServ() = QStringLiteral("'X'");
    QTest::mouseClick(todas, Qt::LeftButton);
    QVERIFY(!button->isEnabled());
    QVERIFY(ListaCia().isEmpty());
    QVERIFY(ListaProgServ().isEmpty());
    QTest::mouseClick(lista, Qt::LeftButton);
    QVERIFY(button->isEnabled());
    QVERIFY(ListaCia().isEmpty()); // "Lista" never brings a pick back

    // By keyboard as well: the arrow keys move the check inside the box.
    lista->setFocus();
    ListaCia() = QStringLiteral("'0001'");
    // "Todas" sits above "Lista" in the box, at 25 against 50, so Up moves the check to it. This
    // has to clear the list and disable the button just as a click does.
    QTest::keyClick(lista, Qt::Key_Up);
    QVERIFY(todas->Checked());
    QVERIFY(ListaCia().isEmpty());
    QVERIFY(!button->isEnabled());
}

void TestRequestScreen::lookupFromTheKeyboard()
{
    QVERIFY(Open());
    auto *lista = C<TRadioButton>("rbtListaCia");
    // Setting the focus does not check the button, so "Todas" stays checked for the first F4.
    lista->setFocus();
    int dialogs = 0;
    // One handler covers both F4 presses, and the count tells them apart: still 0 after the first,
    // 1 after the second. It rejects the dialog so that the second press can return.
    TestSupport::WhenModal([&](QWidget *modal) {
        ++dialogs;
        static_cast<QDialog *>(modal)->reject();
    });
    QTest::keyClick(lista, Qt::Key_F4); // "Todas" still checked: the button is disabled
    // Gives a dialog time to appear, so that the 0 below means none came and not that it was
    // checked too early.
    QTest::qWait(50);
    QCOMPARE(dialogs, 0);
    QTest::keyClick(lista, Qt::Key_Space);
    QVERIFY(lista->Checked());
    QTest::keyClick(lista, Qt::Key_F4);
    QCOMPARE(dialogs, 1);
}

void TestRequestScreen::scheduleBoxStates()
{
    QVERIFY(Open());
    QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
    QVERIFY(C<TBtnPesquisa>("btpPesqProgServ")->isEnabled());
    // Both lists are planted so the test shows which one goes: the airline pick must survive a
    // change in the schedule box.
    ListaCia() = QStringLiteral("'0001'");
    ListaProgServ() = QStringLiteral("'X'");
    QTest::mouseClick(C<TRadioButton>("rbtTodasProgServ"), Qt::LeftButton);
    QVERIFY(!C<TBtnPesquisa>("btpPesqProgServ")->isEnabled());
    QVERIFY(ListaProgServ().isEmpty());
    QCOMPARE(ListaCia(), QStringLiteral("'0001'"));

    // Changing a date empties the schedule list only.
    ListaProgServ() = QStringLiteral("'X'");
    // setText is enough to clear the schedules, so it is the change of date that counts and not
    // leaving the edit.
    C<TDateEditPlus>("medDataFim")->setText(QStringLiteral("20/12/2026"));
    QVERIFY(ListaProgServ().isEmpty());
    QCOMPARE(ListaCia(), QStringLiteral("'0001'"));
}

void TestRequestScreen::dateExits_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("fromEnd"); // typed into the end date and left with Shift+Tab
    QTest::addColumn<QStringList>("messages");
    const QStringList invalid{QStringLiteral("Data inválida.")};
    QTest::newRow("other date blank: no emptiness check") << QStringLiteral("18/12/2026") << QString() << false << QStringList();
    QTest::newRow("start after end: no order check on exit") << QStringLiteral("20/12/2026") << QStringLiteral("18/12/2026")
                                                             << false << QStringList();
    // 31 February has the shape of a date and gets through the mask, but no calendar has it, so
    // only the exit check can refuse it.
    QTest::newRow("not a date, Tab") << QStringLiteral("31/02/2026") << QString() << false << invalid;
    QTest::newRow("not a date in the end date, Shift+Tab") << QString() << QStringLiteral("31/02/2026") << true << invalid;
}

// The failed check puts the focus back on the date; the date edit it leaves on the way
// shows nothing more.
void TestRequestScreen::dateExits()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(bool, fromEnd);
    QFETCH(QStringList, messages);
    QVERIFY(Open());
    auto *typed = C<TDateEditPlus>(fromEnd ? "medDataFim" : "medDataIni");
    // The date not under test is set directly, without the focus, so only the typed one is left by
    // key and checked on exit.
    C<TDateEditPlus>(fromEnd ? "medDataIni" : "medDataFim")->setText(fromEnd ? start : end);
    const QString text = fromEnd ? end : start;
    typed->SetFocus();
    // The mask supplies the slashes, so 31/02/2026 is typed as 31022026 and must read back with
    // them.
    QTest::keyClicks(Focused(), QString(text).remove(QLatin1Char('/')));
    QCOMPARE(typed->Text(), text);
    const QStringList shown = MessagesDuring([&] { QTest::keyClick(Focused(), Qt::Key_Tab, fromEnd ? Qt::ShiftModifier : Qt::NoModifier); });
    // Compares the whole list, so a second box raised by the focus moving back would fail the test
    // just as a missing one would.
    QCOMPARE(shown, messages);
    if (!messages.isEmpty())
        QCOMPARE(Focused(), typed->Edit());
}

// Enter with a blank branch while the end date holds no date: the branch check puts the
// focus on the branch, and the end date it leaves checks nothing (it used to send the
// focus back, and the two checks sent it to each other until the stack ran out).
void TestRequestScreen::failedCheckRunsNoExit_data()
{
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("Enter") << false;
    QTest::newRow("the confirm button clicked") << true;
}

// A failed check moves the focus back to its control; the edit that loses it on the way
// does not check itself (no second message, no focus sent back and forth).
void TestRequestScreen::failedCheckRunsNoExit()
{
    QFETCH(bool, byMouse);
    QVERIFY(Open());
    auto *end = C<TDateEditPlus>("medDataFim");
    end->SetFocus();
    // Leaves an impossible date in the edit that has the focus, so confirming finds two things to
    // refuse: this date and the blank branch.
    QTest::keyClicks(Focused(), QStringLiteral("31022026"));
    // Set from code so the focus stays on the end date, where the Enter key is then pressed.
    C<TMaskEdit>("medCdFilial")->setText(QString());
    const QStringList shown = MessagesDuring([&] {
        if (byMouse)
            QTest::mouseClick(C<TButtonFlat>("sbtConfirma"), Qt::LeftButton);
        else
            QTest::keyClick(Focused(), Qt::Key_Return);
    });
    // Exactly one message, about the branch: "Data inválida." must not appear, though the end date
    // is still wrong.
    QCOMPARE(shown, QStringList{QStringLiteral("Filial deve ser informada.")});
    QCOMPARE(Focused(), C<QWidget>("medCdFilial"));
}

void TestRequestScreen::helpExplainsEveryMessage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("keys"); // words the page must hold
    // The page path is relative to HELP_DIR. Portuguese pages lie directly in it and English ones
    // in its en folder.
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR") << QStringLiteral("qrv31500.html")
                           << QStringList{QStringLiteral("F4"), QStringLiteral("Espaço"), QStringLiteral("dd/mm/aaaa"),
                                          QStringLiteral("calendário")};
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("en/qrv31500.html")
                        << QStringList{QStringLiteral("F4"), QStringLiteral("Space"), QStringLiteral("dd/mm/yyyy"),
                                       QStringLiteral("calendar")};
}

// The screen's help page, in the screen's language, says what each message the checks
// show means.
void TestRequestScreen::helpExplainsEveryMessage()
{
    QFETCH(QString, language);
    QFETCH(QString, page);
    QFETCH(QStringList, keys);
    QVERIFY(Open(QStringLiteral("0001"), nullptr, ListenerPort(), language));
    QVERIFY(Application->HelpContext(0));
    // The viewer must have loaded the page of the host's language. The same file is then read from
    // disk for the text search.
    QCOMPARE(m_host->Help().Viewer()->source().toLocalFile(), qEnvironmentVariable("HELP_DIR") + QLatin1Char('/') + page);
    QFile file(qEnvironmentVariable("HELP_DIR") + QLatin1Char('/') + page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(file.readAll()));
    // Plain text takes out tags and entities, and simplified() turns line breaks and runs of
    // spaces into single spaces, so a message that wraps in the page is still found.
    const QString help = document.toPlainText().simplified();
    auto *messages = C<TMessages>("msgPadrao");
    // Asked for after Open, when the host's language is in effect; otherwise the English row would
    // look for the Portuguese text.
    const QString invalidDate = QCoreApplication::translate("TDateEditPlus", "Data inválida.");
    // These two texts are not taken from msgPadrao: one belongs to the date edit and the other to
    // the branch lookup button. The loop below adds those the component holds by key.
    QStringList shown{invalidDate, C<TBtnPesquisa>("btpPesqFilial")->EmptyError()};
    for (const char *key : {"Fili_Deve", "Fili_N_Cad", "CIA_Empty", "DataIni_Deve", "DataFin_Deve", "DataIn>DataFin", "Cia_Deve",
                            "ProgServ_Empty", "Prog_Serv_Deve", "ProgrSemMapa"})
        shown << messages->Msg(QLatin1String(key));
    for (const QString &text : std::as_const(shown))
        QVERIFY2(help.contains(text), qPrintable(text));
    for (const QString &key : std::as_const(keys))
        QVERIFY2(help.contains(key), qPrintable(key));
}

// A branch picked with the mouse while a date edit holds no date: the pick gives the
// branch edit the focus, and the date edit that had it is not checked on the way.
void TestRequestScreen::lookupEndsNoEditing()
{
    QVERIFY(Open());
    auto *start = C<TDateEditPlus>("medDataIni");
    start->SetFocus();
    // Puts an impossible date into the edit that has the focus, so any exit check during the pick
    // would show a message.
    QTest::keyClicks(Focused(), QStringLiteral("31022026"));
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        dialog->View()->setCurrentIndex(dialog->View()->model()->index(2, 0));
        dialog->accept();
        // As a window system does once the dialog is gone: the date edit has the focus
        // again before the pick goes on.
        QApplication::setActiveWindow(m_host->MainForm());
    });
    // MessagesDuring closes message boxes only, so the pick dialog is left to the handler above,
    // and any stray box would end up in `shown`.
    const QStringList shown = MessagesDuring([&] { QTest::mouseClick(C<TBtnPesquisa>("btpPesqFilial"), Qt::LeftButton); });
    QCOMPARE(shown, QStringList());
    QCOMPARE(C<TMaskEdit>("medCdFilial")->Text(), QStringLiteral("0012"));
    QCOMPARE(Focused(), C<QWidget>("medCdFilial"));
    // The wrong date stays as typed: the pick neither checks nor clears it.
    QCOMPARE(start->Text(), QStringLiteral("31/02/2026"));
}

void TestRequestScreen::screenLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("screen");  // Label1, grbCia, rbtTodasCia, Label2, Label3
    QTest::addColumn<QString>("blankBranch"); // the check message
    QTest::addColumn<QStringList>("dialog");  // title, headers, filter label, cancel button
    QTest::addColumn<QStringList>("date");    // the invalid date's message, Friday, the calendar button
    QTest::addColumn<QString>("december");    // the calendar's month
    // Each list is compared by position with what screenLanguage collects, so its order has to
    // follow the column comments above.
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR")
                           << QStringList{QStringLiteral("Filial"), QStringLiteral("Companhia"), QStringLiteral("Todas"),
                                          QStringLiteral("De"), QStringLiteral("Até")}
                           << QStringLiteral("Filial deve ser informada.")
                           << QStringList{QStringLiteral("Filial"), QStringLiteral("Código"), QStringLiteral("Nome"),
                                          QStringLiteral("&Filtrar:"), QStringLiteral("Cancelar")}
                           << QStringList{QStringLiteral("Data inválida."), QStringLiteral("Sexta"), QStringLiteral("Calendário")}
                           << QStringLiteral("dezembro");
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringList{QStringLiteral("Site"), QStringLiteral("Airline"), QStringLiteral("All"),
                                       QStringLiteral("From"), QStringLiteral("To")}
                        << QStringLiteral("Site must be given.")
                        << QStringList{QStringLiteral("Site"), QStringLiteral("Code"), QStringLiteral("Name"),
                                       QStringLiteral("&Filter:"), QStringLiteral("Cancel")}
                        << QStringList{QStringLiteral("Invalid date."), QStringLiteral("Friday"), QStringLiteral("Calendar")}
                        << QStringLiteral("December");
}

// The screen, its check messages, the list dialog and the date edit speak the host's
// language; the calendar too, whatever the process's locale.
void TestRequestScreen::screenLanguage()
{
    QFETCH(QString, language);
    QFETCH(QStringList, screen);
    QFETCH(QString, blankBranch);
    QFETCH(QStringList, dialog);
    QFETCH(QStringList, date);
    QFETCH(QString, december);
    // A process locale of the other language.
    QLocale::setDefault(QLocale(language == QLatin1String("en") ? QLocale::Portuguese : QLocale::English));
    QVERIFY(Open(QStringLiteral("0001"), nullptr, ListenerPort(), language));
    QCOMPARE((QStringList{C<QLabel>("Label1")->text(), C<TGroupBox>("grbCia")->title(), C<TRadioButton>("rbtTodasCia")->text(),
                          C<QLabel>("Label2")->text(), C<QLabel>("Label3")->text()}),
             screen);

    auto *start = C<TDateEditPlus>("medDataIni");
    start->SetFocus();
    QTest::keyClicks(Focused(), QStringLiteral("31022026"));
    // Leaving the edit with an impossible date shows the date edit's own message, which has to be
    // in the host's language and come once.
    QCOMPARE(MessagesDuring([&] { Tab(); }), QStringList{date.at(0)});
    // 18/12/2026 is a Friday, so the edit's tooltip must read Sexta or Friday, and the calendar
    // opened from this date must show December.
    start->setText(QStringLiteral("18/12/2026"));
    QCOMPARE(start->Edit()->toolTip(), date.at(1));
    QCOMPARE(start->CalendarButton()->toolTip(), date.at(2));
    start->DropDown();
    auto *calendar = start->findChild<QCalendarWidget *>();
    QVERIFY(calendar);
    // qt_calendar_monthbutton is the name Qt gives the month button inside its calendar widget;
    // there is no public call that returns the button.
    QCOMPARE(calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"))->text(), december);
    // Closes the calendar's window so that it is out of the way of the clicks and dialogs that
    // follow.
    calendar->window()->close();

    QStringList seen;
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *pick = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(pick);
        QAbstractItemModel *model = pick->View()->model();
        // Collected in the order of the `dialog` column: title, two headers, filter label, Cancel
        // button. The filter label has to stay the dialog's first QLabel for findChild to return
        // it.
        seen << pick->windowTitle() << model->headerData(0, Qt::Horizontal).toString()
             << model->headerData(1, Qt::Horizontal).toString() << pick->findChild<QLabel *>()->text()
             << pick->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->text();
        pick->reject();
    });
    QTest::mouseClick(C<TBtnPesquisa>("btpPesqFilial"), Qt::LeftButton);
    QCOMPARE(seen, dialog);
    // As a window system does once the dialog is gone.
    QApplication::setActiveWindow(m_host->MainForm());

    C<TMaskEdit>("medCdFilial")->setText(QString());
    // Return confirms the screen, and the blank branch is refused with a message in the host's
    // language.
    QCOMPARE(MessagesDuring([&] { QTest::keyClick(Focused(), Qt::Key_Return); }), QStringList{blankBranch});
}

// Every text the request screen shows has its English: only what is the same in both
// languages stays.
void TestRequestScreen::englishCatalogueCoversTheScreen()
{
    QVERIFY(Open());
    const QMap<QString, QString> source = ScreenTexts::ShownTexts(m_screen);
    // The Portuguese host has to go before the English one opens; the texts are already copied
    // into `source`.
    cleanup();
    QVERIFY(Open(QStringLiteral("0001"), nullptr, ListenerPort(), QStringLiteral("en")));
    const QMap<QString, QString> english = ScreenTexts::ShownTexts(m_screen);
    // Has to come before the comparison of texts: a key absent from `english` would give an empty
    // text, which differs from the source and would pass as translated.
    QCOMPARE(english.keys(), source.keys());
    // Codes, not words: the same in every language.
    const QStringList same{QStringLiteral("4"), QStringLiteral("QRV31500"), QStringLiteral("IDMARCADO"), QStringLiteral("OK")};
    QStringList untranslated;
    for (auto it = source.cbegin(); it != source.cend(); ++it) {
        // Texts without a letter, such as numbers and punctuation, have nothing to translate and
        // are passed over.
        const bool words = std::any_of(it->cbegin(), it->cend(), [](QChar c) { return c.isLetter(); });
        if (words && !same.contains(*it) && english.value(it.key()) == *it)
            untranslated << it.key() + QStringLiteral(": ") + *it;
    }
    // Collects the untranslated texts first and reports them in one failure, one per line with its
    // key.
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QLatin1Char('\n'))));
}

void TestRequestScreen::overlayOffBeforeWhatFollows_data()
{
    QTest::addColumn<bool>("generate"); // else the schedule search
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown"); // the class of the window that follows
    const QString box = QStringLiteral("QMessageBox");
    QTest::newRow("generation: the result screen") << true << QString() << QStringLiteral("Cli_qrv31501::TfrmResRequiProd");
    // For both server errors only the kind of window is checked, a QMessageBox, and not the text
    // in it.
    QTest::newRow("generation: a server error translated") << true << QStringLiteral("Falha *?Fili_Deve") << box;
    QTest::newRow("generation: a server error passed on") << true << QStringLiteral("ORE-01400: falha") << box;
    QTest::newRow("schedule search: what it found") << false << QString() << QStringLiteral("TPesquisaDialog");
    QTest::newRow("schedule search: a server error") << false << QStringLiteral("Servidor indisponível") << box;
}

// The busy overlay is gone before the user sees what follows the call: the result
// screen, the schedule list, or the error.
void TestRequestScreen::overlayOffBeforeWhatFollows()
{
    QFETCH(bool, generate);
    QFETCH(QString, error);
    QFETCH(QString, shown);
    TDataPacket packet;
    packet.fields = generate ? PacketFields::Requisitions() : PacketFields::ScheduleCandidates();
    // Only the schedule search gets a row. Generation returns its fields with no rows, and the
    // result screen must open all the same.
    if (!generate) {
        const QDateTime day(QDate(2026, 3, 2), QTime(0, 0), Qt::UTC);
        // The values follow the field order of fieldDeclarations_data: mark, key, airline, number,
        // first and last date. 2 March 2026 lies within the period typed below, 1 to 30 March.
        packet.rows = {{QStringLiteral("N"), QStringLiteral("0001-0000000001"), QStringLiteral("AAA"),
                        QStringLiteral("0000000001"), day, day}};
    }
    TFakeAppServer server;
    server.message = error;
    // A result is set only when there is no error; in the error rows the server has just the
    // message to give.
    if (error.isEmpty())
        server.result = ResultWrapper::Success(packet);
    // Connects the screen to this test's own server and not to the shared ListenerPort().
    QVERIFY(Open(QStringLiteral("0001"), nullptr, server.serverPort()));
    // Both dates are filled in so that the screen's own checks let the call go out to the server.
    C<TDateEditPlus>("medDataIni")->setText(QStringLiteral("01/03/2026"));
    C<TDateEditPlus>("medDataFim")->setText(QStringLiteral("30/03/2026"));
    QString seen;
    // Starts as true so that the test fails if the handler never runs.
    bool overlayOverIt = true;
    TestSupport::WhenModal([&](QWidget *modal) {
        seen = QLatin1String(modal->metaObject()->className());
        // Read while the new window is open, because that is the moment the user sees it. A null
        // result means that no overlay is up.
        overlayOverIt = ShowAviOverlay() != nullptr;
        // A screen is a TForm and is closed with Close(); the message box and the pick dialog are
        // both QDialogs and are rejected. Without either, the click below would not return.
        if (auto *form = qobject_cast<TForm *>(modal))
            form->Close();
        else
            static_cast<QDialog *>(modal)->reject();
    });
    if (generate) {
        QTest::mouseClick(C<QWidget>("sbtConfirma"), Qt::LeftButton);
    } else {
        // Checks "Lista" first, since the schedule button is disabled while "Todas" is checked.
        QTest::mouseClick(C<TRadioButton>("rbtListaProgServ"), Qt::LeftButton);
        QTest::mouseClick(C<TBtnPesquisa>("btpPesqProgServ"), Qt::LeftButton);
    }
    QCOMPARE(seen, shown);
    QVERIFY(!overlayOverIt);
    // Nor may the overlay come back once the window is closed and the call has returned.
    QVERIFY(!ShowAviOverlay());
}

// The class uses Q_OBJECT inside a .cpp file, so the code moc generates for it has to be included
// at the end of that file, after the class is declared.
QTEST_MAIN(TestRequestScreen)
#include "tst_requestscreen.moc"
