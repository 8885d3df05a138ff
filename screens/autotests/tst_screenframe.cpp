/*
 * Checks what the request and result screens have in common as windows: placement, settings, keys,
 * help, translated texts, text widths and what a screen reader is told. The screens are linked in
 * and created through an application object of the test's own, with a configuration and database
 * prepared in init. A test calls CreateMain first, because screens are placed against the main
 * form, and then creates one screen; in many tests a `request` column chooses which. Modal screens
 * block, so their checks are registered with WhenModal before ShowModal is called. Cleanup takes
 * the application down before the data module.
 */
#include "tests/DbFixture.h"
#include "tests/HostFixture.h"
#include "tests/TestSupport.h"

#include "host/DtmDBGeral.h"
#include "services/hostlib/HostConfig.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/Label.h"
#include "platform/Panel.h"
#include "screens/request/Cli_qrv31500.h"
#include "screens/result/Cli_qrv31501.h"
#include "services/hostlib/ButtonFlat.h"

#include <QAccessible>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QMdiArea>
#include <QTest>
#include <QTranslator>

#include <algorithm>

using Cli_qrv31500::TfrmGerRequiProd;
using Cli_qrv31501::TfrmResRequiProd;

namespace {

// A docked or loose control of the test's main form.
struct Bar
{
    // A TAlign value kept as an int; CreateMain casts it back. alNone stands for a loose control.
    int align;
    int size; // height for top/bottom, width for left/right and loose controls
    // Hidden only after docking. A hidden docked control still counts towards the correction.
    bool hidden;
};

// An MDI frame, which the request screen needs as its parent because it is an MDI child.
class MainFixture : public TForm
{
public:
    MainFixture()
    {
        setFormStyle(fsMDIForm);
        setBorderStyle(bsSizeable);
    }
};

// Counts the key presses that reach a control after the screen's preview.
class KeyCounter : public QObject
{
public:
    // To be installed as an event filter on the control under test, with the one key it should
    // count.
    explicit KeyCounter(int key) : m_key(key) {}
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == m_key)
            ++presses;
        // False passes each event on, so counting does not change what the control receives.
        return false;
    }

private:
    int m_key;
};

} // namespace

// The application, data module and main form are made anew for each data row, so no screen or
// handler of one row is there in the next.
class TestScreenFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void mdiCorrection_data();
    void mdiCorrection();
    void resultScreenCentredOnMainForm();
    void showWindowOutsideShowingChangeChangesNothing();
    void notScreenCentredIsNeverCorrected();
    void windowSettings_data();
    void windowSettings();
    void keys_data();
    void keys();
    void enterOnResultScreenRunsNothing();
    void eachKeyPreviewedOnce_data();
    void eachKeyPreviewedOnce();
    void help_data();
    void help();
    void trad_data();
    void trad();
    void textsFit_data();
    void textsFit();
    void accessibility_data();
    void accessibility();

private:
    MainFixture *CreateMain(QSize client, const QList<Bar> &bars = {});
    TfrmGerRequiProd *CreateRequestScreen();
    TForm *CreateScreen(bool request);

    std::unique_ptr<TApplication> m_app;
    std::unique_ptr<TdtmDBGeral> m_data;
    // Set by CreateMain and cleared in cleanup, when the application that created the form is
    // gone; null before CreateMain.
    MainFixture *m_main = nullptr;
};

void TestScreenFrame::init()
{
    // The request screen looks its branch up at creation: a known one.
    THostConfig config;
    config.branch = QStringLiteral("0001");
    config.serverPort = ListenerPort();
    // The configuration is in place before the data module and the application are created, so
    // both start with it.
    SetHostConfig(config);
    m_data = std::make_unique<TdtmDBGeral>();
    m_data->Open(DbFixture::SqliteUrl());
    m_app = std::make_unique<TApplication>();
    // QFAIL returns from the lambda alone: it marks the test as failed, but the test's own code
    // runs on.
    m_app->OnException = [](const std::exception &e) { QFAIL(e.what()); };
}

void TestScreenFrame::cleanup()
{
    // Reverse order of creation: the application goes while the data module still exists.
    m_app.reset();
    m_data.reset();
    m_main = nullptr;
}

// Must run once and before any screen is created. The bars are added in list order, and the form
// is shown last, with the client size and docking already settled.
MainFixture *TestScreenFrame::CreateMain(QSize client, const QList<Bar> &bars)
{
    m_app->CreateForm(m_main);
    m_main->resize(client);
    for (const Bar &bar : bars) {
        QWidget *control = nullptr;
        if (bar.align == alNone) {
            auto *label = new TLabel(m_main);
            // A square placed freely on the form. It takes up room but is not docked, so the
            // correction must ignore it.
            label->setGeometry(10, 10, bar.size, bar.size);
            control = label;
        } else {
            auto *panel = new TPanel(m_main);
            // Given the size in both directions before docking: alignment stretches one of them
            // along the edge and keeps the other, the height for top and bottom, the width for
            // left and right.
            panel->resize(bar.size, bar.size);
            panel->setAlign(TAlign(bar.align));
            control = panel;
        }
        if (bar.hidden)
            control->hide();
    }
    m_main->Show();
    return m_main;
}

// Creating the request screen also shows it, so its placement can be read as soon as this returns.
TfrmGerRequiProd *TestScreenFrame::CreateRequestScreen()
{
    TfrmGerRequiProd *screen = nullptr;
    m_app->CreateForm(screen);
    return screen;
}

// The two screens come back in different states: the request screen is already visible, the result
// screen stays hidden until it is shown.
TForm *TestScreenFrame::CreateScreen(bool request)
{
    if (request)
        return CreateRequestScreen();
    TfrmResRequiProd *result = nullptr;
    m_app->CreateForm(result);
    return result;
}

void TestScreenFrame::mdiCorrection_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QList<Bar>>("bars");
    QTest::addColumn<int>("up");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("clampTop");
    QTest::addColumn<bool>("clampLeft");

    // The expected shift is half the docked sizes, rounded down, plus 2. Here 30 + 20 = 50 gives
    // 25 + 2 = 27 upwards, and 101 gives 50 + 2 = 52 to the left, although that panel is hidden.
    QTest::newRow("worked example: hidden panel counts, loose control does not")
        << QSize(1000, 700)
        << QList<Bar>{{alTop, 30, false}, {alBottom, 20, false}, {alLeft, 101, true}, {alNone, 40, false}}
        << 27 << 52 << false << false;
    QTest::newRow("no docked controls") << QSize(1000, 700) << QList<Bar>{} << 2 << 2 << false << false;
    QTest::newRow("left and right panels, odd sum")
        << QSize(1000, 700) << QList<Bar>{{alLeft, 60, false}, {alRight, 41, false}} << 2 << 52 << false << false;
    // Bars on the same edge add up: 24 + 30 = 54, so 27 + 2 = 29.
    QTest::newRow("two top bars") << QSize(1000, 700) << QList<Bar>{{alTop, 24, false}, {alTop, 30, false}} << 29 << 2
                                  << false << false;
    // The screen is at least its 120 client pixels high, so centring in 150 puts its top at 15 or
    // less; moving it up by 52 would go negative, and 0 is expected.
    QTest::newRow("top clamped at 0, left not")
        << QSize(1000, 150) << QList<Bar>{{alTop, 100, false}} << 52 << 2 << true << false;
    // The same across: at least 452 in a width of 480 leaves 14 or less, well under the shift of
    // 102.
    QTest::newRow("both clamped at 0")
        << QSize(480, 150) << QList<Bar>{{alTop, 100, false}, {alLeft, 200, false}} << 52 << 102 << true << true;
}

void TestScreenFrame::mdiCorrection()
{
    QFETCH(QSize, client);
    QFETCH(QList<Bar>, bars);
    QFETCH(int, up);
    QFETCH(int, left);
    QFETCH(bool, clampTop);
    QFETCH(bool, clampLeft);
    CreateMain(client, bars);
    TfrmGerRequiProd *screen = CreateRequestScreen();
    QVERIFY(screen->isVisible());
    QVERIFY(screen->MDIChildWindow());
    // The platform centres the child on the main form's client size; the screen then
    // moves it by half of what the docked controls take.
    const int placedLeft = (client.width() - screen->Width()) / 2;
    const int placedTop = (client.height() - screen->Height()) / 2;
    QCOMPARE(screen->Top(), clampTop ? 0 : placedTop - up);
    QCOMPARE(screen->Left(), clampLeft ? 0 : placedLeft - left);
    // Confirms that the row really needs the limit; without it, a row whose numbers happened to
    // come to 0 would pass as clamped.
    if (clampTop)
        QVERIFY(placedTop - up < 0);
    if (clampLeft)
        QVERIFY(placedLeft - left < 0);
}

void TestScreenFrame::resultScreenCentredOnMainForm()
{
    CreateMain(QSize(1000, 700));
    TfrmResRequiProd *result = nullptr;
    m_app->CreateForm(result);
    QVERIFY(!result->isVisible());
    // Odd sizes tell the two ways of rounding apart. Halving each quantity gives 227 and 225,
    // while halving the differences, 453 and 449, would give 226 and 224.
    result->setWidth(547);
    result->setHeight(251);
    QCOMPARE(result->Width(), 547);
    QPoint shownAt;
    // Registered before ShowModal, which blocks. The position is noted while the screen is up,
    // before it is closed.
    TestSupport::WhenModal([&](QWidget *) {
        shownAt = QPoint(result->Left(), result->Top());
        result->Close();
    });
    // Closing without choosing a result counts as cancel.
    QCOMPARE(result->ShowModal(), mrCancel);
    // Each quantity halved on its own: 500 - 273 = 227, 350 - 125 = 225.
    QCOMPARE(shownAt, m_main->ClientToScreen(QPoint(227, 225)));
}

void TestScreenFrame::showWindowOutsideShowingChangeChangesNothing()
{
    CreateMain(QSize(1000, 700), {{alTop, 30, false}});
    TfrmGerRequiProd *screen = CreateRequestScreen();
    const QPoint at(screen->Left(), screen->Top());
    // The message is sent to a screen that is already showing. Running the correction again would
    // move it up by another 15 + 2 = 17 pixels.
    screen->PerformShowWindow(true);
    screen->PerformShowWindow(false);
    QCOMPARE(QPoint(screen->Left(), screen->Top()), at);
}

void TestScreenFrame::notScreenCentredIsNeverCorrected()
{
    CreateMain(QSize(1000, 700), {{alTop, 30, false}, {alLeft, 100, false}});
    // Built by hand and not through CreateForm, because the position mode has to change before the
    // form is first shown.
    auto *screen = new TfrmGerRequiProd;
    screen->setPosition(poDesigned);
    screen->setVisible(false);
    screen->AfterConstruction();
    screen->setLeft(300);
    screen->setTop(200);
    screen->Show();
    // With bars of 30 and 100 the correction would be 17 up and 52 left, ending at (248, 183); a
    // designed position has to stay as set.
    QCOMPARE(QPoint(screen->Left(), screen->Top()), QPoint(300, 200));
    // Created with new by the test itself, so the test deletes it while the application still
    // exists.
    delete screen;
}

void TestScreenFrame::windowSettings_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("hint");
    // The button panel is 55 wide at the right edge on both screens: it starts at 452 - 55 = 397
    // on the request screen and at 539 - 55 = 484 on the result screen. The group box takes
    // exactly the width left of it. Geometries are relative to each component's own parent.
    for (bool request : {true, false}) {
        const char *screen = request ? "request" : "result";
        const int clientWidth = request ? 452 : 539;
        const int clientHeight = request ? 120 : 223;
        QTest::addRow("%s panMenu", screen) << request << QStringLiteral("panMenu")
                                            << QRect(clientWidth - 55, 0, 55, clientHeight) << QString();
        QTest::addRow("%s panBotoes", screen) << request << QStringLiteral("panBotoes") << QRect(6, 5, 48, 49) << QString();
        QTest::addRow("%s sbtConfirma", screen)
            << request << QStringLiteral("sbtConfirma") << QRect(4, 4, 40, 21)
            << (request ? QStringLiteral("Gerar Requisição de Produtos") : QStringLiteral("Confirmar"));
        QTest::addRow("%s sbtCancel", screen) << request << QStringLiteral("sbtCancel") << QRect(4, 25, 40, 21)
                                              << QStringLiteral("Fechar");
        QTest::addRow("%s panHelp", screen) << request << QStringLiteral("panHelp") << QRect(6, 64, 48, 28) << QString();
        QTest::addRow("%s sbtHelp", screen) << request << QStringLiteral("sbtHelp") << QRect(4, 3, 40, 21)
                                            << QStringLiteral("Ajuda");
        QTest::addRow("%s lblCodTela", screen) << request << QStringLiteral("lblCodTela") << QRect(214, 77, 53, 13)
                                               << QString();
        QTest::addRow("%s group box", screen) << request << QString::fromLatin1(request ? "grbDadosRel" : "gbpMapaProd")
                                              << QRect(0, 0, clientWidth - 55, clientHeight) << QString();
    }
}

void TestScreenFrame::windowSettings()
{
    QFETCH(bool, request);
    QFETCH(QString, component);
    QFETCH(QRect, geometry);
    QFETCH(QString, hint);
    CreateMain(QSize(1000, 700));
    TForm *screen = CreateScreen(request);
    QCOMPARE(screen->Caption(), QStringLiteral("Gerar Requisição de Produtos"));
    QCOMPARE(QSize(screen->ClientWidth(), screen->ClientHeight()), request ? QSize(452, 120) : QSize(539, 223));
    QCOMPARE(screen->FormStyle(), request ? fsMDIChild : fsNormal);
    QCOMPARE(screen->BorderStyle(), bsSingle);
    QCOMPARE(screen->BorderIcons(), TBorderIcons(biSystemMenu | biMinimize));
    QCOMPARE(screen->Position(), poScreenCenter);
    QVERIFY(screen->KeyPreview());
    // The request screen shows on creation, the result screen waits for its caller.
    QCOMPARE(screen->Visible(), request);

    auto *widget = screen->Component<QWidget>(component);
    QCOMPARE(widget->geometry(), geometry);
    // Only the button rows get these checks; for the other components the cast gives null and the
    // hint column is empty.
    if (auto *button = dynamic_cast<TButtonFlat *>(widget)) {
        QCOMPARE(button->Hint(), hint);
        // A screen reader gets the hint as the button's name, so a button without a hint would be
        // nameless.
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), hint);
        QVERIFY(button->ShowHint());
        QVERIFY(!button->ParentShowHint());
        QVERIFY(button->Flat());
        // A click leaves the focus in the field being edited; help depends on this to find the
        // active control.
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        // The one disabled button is Confirm on the result screen.
        QCOMPARE(button->isEnabled(), component != QLatin1String("sbtConfirma") || request);
    }
    if (component == QLatin1String("lblCodTela")) {
        auto *label = static_cast<TLabel *>(widget);
        QCOMPARE(label->Caption(), QString::fromLatin1(request ? "QRV31500" : "QRV31501"));
        // The screen's code is kept in a label that is not shown.
        QVERIFY(!label->Visible());
    }
    if (component == QLatin1String("panMenu"))
        QCOMPARE(screen->Component<TPanel>(component)->TabOrder(), request ? 1 : 0);
    // Among the component names of the data rows only the two group boxes begin with "g".
    if (component.startsWith(QLatin1String("g"))) {
        auto *box = screen->Component<TGroupBox>(component);
        QCOMPARE(box->Hint(), QStringLiteral("4"));
        QVERIFY(box->toolTip().isEmpty()); // hints are off for it
    }
}

void TestScreenFrame::keys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("confirms");
    QTest::addColumn<bool>("closes");
    // The eight combinations of Shift, Ctrl and Alt. Enter must confirm and Esc must close under
    // each of them, so the screen may not look at the modifiers.
    const QList<std::pair<const char *, int>> combos = {
        {"alone", 0},
        {"Shift", Qt::ShiftModifier},
        {"Ctrl", Qt::ControlModifier},
        {"Alt", Qt::AltModifier},
        {"Shift+Ctrl", Qt::ShiftModifier | Qt::ControlModifier},
        {"Shift+Alt", Qt::ShiftModifier | Qt::AltModifier},
        {"Ctrl+Alt", Qt::ControlModifier | Qt::AltModifier},
        {"Shift+Ctrl+Alt", Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier},
    };
    for (const auto &[name, mods] : combos) {
        QTest::addRow("Enter %s", name) << int(Qt::Key_Return) << mods << true << false;
        QTest::addRow("Esc %s", name) << int(Qt::Key_Escape) << mods << false << true;
    }
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << false;
    // The counterexample: a key that neither confirms nor closes, but still has to reach the
    // control.
    QTest::newRow("other key") << int(Qt::Key_F5) << 0 << false << false;
}

void TestScreenFrame::keys()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, confirms);
    QFETCH(bool, closes);
    CreateMain(QSize(1000, 700));
    TfrmGerRequiProd *screen = CreateRequestScreen();
    QPointer<TfrmGerRequiProd> alive(screen);
    int confirmations = 0;
    // Takes the place of the screen's own handler, so Enter is counted and no generation is
    // started.
    screen->ui.sbtConfirma->OnClick = [&](QObject *) { ++confirmations; };
    // A plain edit added inside the group box: the keys then meet no handling that belongs to one
    // of the screen's own fields.
    auto *edit = new QLineEdit(screen->ui.grbDadosRel);
    edit->setGeometry(40, 11, 58, 21);
    edit->show();
    KeyCounter counter(key);
    edit->installEventFilter(&counter);
    // A widget gets the focus only in an active window, and the request screen lives inside the
    // main form's window.
    QVERIFY(QTest::qWaitForWindowActive(m_main));
    edit->setFocus();
    QCOMPARE(QApplication::focusWidget(), edit);

    QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(confirmations, confirms ? 1 : 0);
    QCOMPARE(counter.presses, 1); // the key still reaches the focused control
    // Closing deletes the screen later, through the event queue. Running those deletions now makes
    // the next check definite; in the Esc rows `screen` and `edit` are gone from here on and only
    // `alive` may be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(alive.isNull(), closes);
}

void TestScreenFrame::enterOnResultScreenRunsNothing()
{
    CreateMain(QSize(1000, 700));
    TfrmResRequiProd *result = nullptr;
    m_app->CreateForm(result);
    bool wasModal = false;
    bool focusInScreen = false;
    bool stayed = false;
    // The callback only records what it sees and the checks follow ShowModal: a check that
    // returned early from here would leave the modal loop running.
    TestSupport::WhenModal([&](QWidget *modal) {
        wasModal = modal == result;
        // Keys go where the user's would: to the focused control (the grid). The focus
        // comes with the window's activation, which a loaded machine may deliver after
        // the screen is already the modal widget.
        focusInScreen = QTest::qWaitFor([&] {
            QWidget *focus = QApplication::focusWidget();
            return focus && result->isAncestorOf(focus);
        });
        QWidget *focus = QApplication::focusWidget();
        // Without a focused control the keys go to the screen itself, so Esc still gets its chance
        // to end the loop; the missing focus is reported afterwards.
        QWidget *target = focusInScreen ? focus : result;
        QTest::keyClick(target, Qt::Key_Return, Qt::ShiftModifier);
        stayed = result->isVisible(); // Enter: no handler, the screen stays
        QTest::keyClick(target, Qt::Key_Escape);
        // Esc has not closed the screen. Ending the loop with another result makes the comparison
        // with mrCancel fail instead of blocking the run.
        if (result->ModalResult() == mrNone)
            result->setModalResult(mrOk);
    });
    QCOMPARE(result->ShowModal(), mrCancel);
    QVERIFY(wasModal);
    QVERIFY(focusInScreen);
    QVERIFY(stayed);
    QVERIFY(!result->isVisible());
}

void TestScreenFrame::eachKeyPreviewedOnce_data()
{
    QTest::addColumn<bool>("request");
    QTest::addColumn<int>("key");
    const QList<std::pair<const char *, int>> keys = {
        {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}, {"F1", Qt::Key_F1}, {"F4", Qt::Key_F4}};
    for (const bool request : {true, false})
        for (const auto &[name, key] : keys)
            QTest::addRow("%s screen, %s", request ? "request" : "result", name) << request << key;
}

// Each screen's preview sees a press to its focused control once, also while its handler
// waits for a call, whose input blocker is an application filter installed meanwhile.
void TestScreenFrame::eachKeyPreviewedOnce()
{
    QFETCH(bool, request);
    QFETCH(int, key);
    CreateMain(QSize(1000, 700));
    TForm *screen = CreateScreen(request);
    int previewed = 0;
    // Replaces the handler the screen installed, so the count is of previews alone. A second
    // delivery of the same key press would raise it to 2.
    screen->OnKeyDown = [&](QObject *, int &, TShiftState) {
        ++previewed;
        // Lives only as long as the handler: its destructor removes it from the application's
        // filters again while the key is still being delivered.
        QObject blocker;
        qApp->installEventFilter(&blocker);
    };
    // Cleared so that the screen's own reaction to the character does not run during the count.
    screen->OnKeyPress = nullptr;
    // Shown without ShowModal, also the result screen, so the test keeps control and can send the
    // key itself.
    screen->Show();
    // The request screen is a child inside the main form, so the window to wait for is the main
    // form; for the result screen it is the screen itself.
    QVERIFY(QTest::qWaitForWindowActive(screen->window()));
    // The screen's first control that takes the focus, where the user's keys go.
    const QList<QWidget *> controls = screen->findChildren<QWidget *>();
    const auto first = std::find_if(controls.begin(), controls.end(), [screen](QWidget *w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(screen) && w->isEnabled();
    });
    // Checked before the iterator is dereferenced: a screen without such a control fails here.
    QVERIFY(first != controls.end());
    (*first)->setFocus();
    QWidget *focus = QApplication::focusWidget();
    QCOMPARE(focus, *first);
    // F4 on the request screen's branch opens its list, closed at once here.
    const bool lookup = request && key == Qt::Key_F4;
    int lists = 0;
    if (lookup)
        TestSupport::WhenModal([&](QWidget *modal) {
            ++lists;
            modal->close();
        });
    QTest::keyClick(focus, Qt::Key(key));
    QCOMPARE(previewed, 1);
    // The list must open once. A key delivered twice would open it a second time, and the other
    // keys must not open it at all.
    QCOMPARE(lists, lookup ? 1 : 0);
}

void TestScreenFrame::help_data()
{
    QTest::addColumn<int>("controlContext");
    QTest::addColumn<int>("screenContext");
    QTest::addColumn<int>("asked");
    // A context of 0 means none is set. The control's own comes first, then the screen's; with
    // neither, help is still asked for, with 0.
    QTest::newRow("nothing set: context 0") << 0 << 0 << 0;
    QTest::newRow("active control's context") << 77 << 5 << 77;
    QTest::newRow("active control without context: the screen's") << 0 << 9 << 9;
}

void TestScreenFrame::help()
{
    QFETCH(int, controlContext);
    QFETCH(int, screenContext);
    QFETCH(int, asked);
    QList<int> contexts;
    // Stands in for the help viewer: it records the context and reports the request as handled.
    m_app->OnHelp = [&](int context) {
        contexts << context;
        return true;
    };
    CreateMain(QSize(1000, 700));
    TfrmGerRequiProd *screen = CreateRequestScreen();
    screen->setHelpContext(screenContext);
    // A panel and not an edit, because it has a help context of its own to set; the focus policy
    // lets it become the active control.
    auto *edit = new TPanel(screen->ui.grbDadosRel);
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setHelpContext(controlContext);
    edit->show();
    QVERIFY(QTest::qWaitForWindowActive(m_main));
    edit->SetFocus();
    QCOMPARE(screen->ActiveControl(), edit);
    QTest::mouseClick(screen->ui.sbtHelp, Qt::LeftButton);
    // The whole list is compared, so a second request for the same click would fail too.
    QCOMPARE(contexts, QList<int>{asked});
    QCOMPARE(screen->ActiveControl(), edit); // the help button took no focus
}

void TestScreenFrame::trad_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("request");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("hints");
    QTest::newRow("pt_BR request") << false << true << QStringLiteral("Gerar Requisição de Produtos")
                                   << QStringList{QStringLiteral("Gerar Requisição de Produtos"), QStringLiteral("Fechar"),
                                                  QStringLiteral("Ajuda")};
    QTest::newRow("pt_BR result") << false << false << QStringLiteral("Gerar Requisição de Produtos")
                                  << QStringList{QStringLiteral("Confirmar"), QStringLiteral("Fechar"), QStringLiteral("Ajuda")};
    QTest::newRow("en request") << true << true << QStringLiteral("Generate Product Requisitions")
                                << QStringList{QStringLiteral("Generate Product Requisitions"), QStringLiteral("Close"),
                                               QStringLiteral("Help")};
    QTest::newRow("en result") << true << false << QStringLiteral("Generate Product Requisitions")
                               << QStringList{QStringLiteral("Confirm"), QStringLiteral("Close"), QStringLiteral("Help")};
}

void TestScreenFrame::trad()
{
    QFETCH(bool, english);
    QFETCH(bool, request);
    QFETCH(QString, caption);
    QFETCH(QStringList, hints);
    QTranslator translator;
    if (english) {
        // The catalogue is looked for in the directory named by TRANSLATIONS_DIR. Without the
        // variable the path begins at the root and loading fails here. The Portuguese rows install
        // nothing, as the texts in the source are already Portuguese.
        QVERIFY(translator.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/Pkg_qrv31500_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    CreateMain(QSize(1000, 700));
    TForm *screen = CreateScreen(request);
    // Texts are taken when the screen is created and must survive the removal. Done before the
    // first check, so a failure cannot leave later rows in English; for Portuguese, where nothing
    // was installed, the call has no effect.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(screen->Caption(), caption);
    QStringList shown;
    for (const char *name : {"sbtConfirma", "sbtCancel", "sbtHelp"}) {
        auto *button = screen->Component<TButtonFlat>(QString::fromLatin1(name));
        shown << button->Hint();
        // The tooltip the user sees has to be translated along with the hint.
        QCOMPARE(button->toolTip(), button->Hint());
    }
    QCOMPARE(shown, hints);
    // The screen's code is an identifier and stays the same in both languages.
    QCOMPARE(screen->Component<TLabel>(QStringLiteral("lblCodTela"))->Caption(),
             QString::fromLatin1(request ? "QRV31500" : "QRV31501"));
    // What follows exists on the result screen only: the heading and the grid.
    if (request)
        return;
    QCOMPARE(screen->Component<TLabel>(QStringLiteral("Label2"))->Caption(),
             english ? QStringLiteral("The following product requisitions were generated")
                     : QStringLiteral("Foram Geradas as seguintes Requisições de Produtos"));
    auto *grid = screen->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
    QStringList columnTitles;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        columnTitles << grid->model()->headerData(c, Qt::Horizontal).toString();
    const QStringList expected = english ? QStringList{QStringLiteral("Airline"), QStringLiteral("Requisition"),
                                                       QStringLiteral("Resp. Sector"), QStringLiteral("Production Date"),
                                                       QStringLiteral("Shift")}
                                         : QStringList{QStringLiteral("Cia"), QStringLiteral("Requisição"),
                                                       QStringLiteral("Setor Resp."), QStringLiteral("Data Produção"),
                                                       QStringLiteral("Turno")};
    QCOMPARE(columnTitles, expected);
    QCOMPARE(grid->accessibleName(), english ? QStringLiteral("Generated product requisitions")
                                             : QStringLiteral("Requisições de Produtos geradas"));
    QCOMPARE(grid->columnWidth(0), 57); // translating keeps the widths
}

void TestScreenFrame::textsFit_data()
{
    QTest::addColumn<bool>("english");
    QTest::addColumn<bool>("request");
    for (bool english : {false, true})
        for (bool request : {true, false})
            QTest::addRow("%s %s", english ? "en" : "pt_BR", request ? "request" : "result") << english << request;
}

// Every label, radio button, group title and grid title of a screen shows whole, in its
// definition's size where the mapped font lets it, grown where it does not.
void TestScreenFrame::textsFit()
{
    QFETCH(bool, english);
    QFETCH(bool, request);
    QTranslator translator;
    if (english) {
        QVERIFY(translator.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/Pkg_qrv31500_en.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    CreateMain(QSize(1000, 700));
    TForm *screen = CreateScreen(request);
    QCoreApplication::removeTranslator(&translator);
    // Polishing applies the style's fonts, which otherwise waits until a widget is shown.
    // Measuring earlier could use another font than the one painted.
    screen->ensurePolished();
    for (QWidget *w : screen->findChildren<QWidget *>())
        w->ensurePolished();
    // The widths the definitions give, which the Portuguese texts fit in the mapped font.
    const QHash<QString, int> defined = request
        ? QHash<QString, int>{{QStringLiteral("Label1"), 27}, {QStringLiteral("Label2"), 17}, {QStringLiteral("Label3"), 20}}
        : QHash<QString, int>{{QStringLiteral("Label2"), 306}};
    int checked = 0;
    for (TLabel *label : screen->findChildren<TLabel *>()) {
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->objectName()));
        // A label grown to its text must not run under the control beside it.
        const QRect text(label->pos(), QSize(label->fontMetrics().horizontalAdvance(label->text()), label->height()));
        // A hidden label covers nothing, so it gets an empty list and no comparison.
        for (QObject *sibling : label->isVisible() ? label->parent()->children() : QObjectList()) {
            auto *control = qobject_cast<QWidget *>(sibling);
            if (control && control != label && control->isVisible())
                QVERIFY2(!control->geometry().intersects(text),
                         qPrintable(label->objectName() + QStringLiteral(" under ") + control->objectName()));
        }
        // Only for Portuguese, since a label may grow to hold the longer English text.
        if (!english && defined.contains(label->objectName()))
            QCOMPARE(label->width(), defined.value(label->objectName()));
        ++checked;
    }
    for (QRadioButton *radio : screen->findChildren<QRadioButton *>()) {
        // Filled in by hand to ask the style where the text begins: the indicator takes space on
        // the left, so the text's width alone would not show whether it fits.
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        const QRect contents = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio);
        QVERIFY2(contents.left() + radio->fontMetrics().horizontalAdvance(radio->text()) <= radio->width(),
                 qPrintable(radio->objectName()));
        ++checked;
    }
    for (QGroupBox *box : screen->findChildren<QGroupBox *>()) {
        if (box->title().isEmpty())
            continue;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        // The style places the title only for the parts named here and within the given rectangle.
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.rect = box->rect();
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        QVERIFY2(title.right() < box->width(), qPrintable(box->objectName()));
        ++checked;
    }
    // The request screen has no grid, and the search then gives null.
    if (auto *grid = screen->findChild<TDBGrid *>()) {
        for (int c = 0; c < grid->model()->columnCount(); ++c) {
            // The header's size hint covers the title together with its margins, so the column
            // must be at least that wide.
            QVERIFY2(grid->horizontalHeader()->sectionSizeHint(c) <= grid->columnWidth(c),
                     qPrintable(grid->model()->headerData(c, Qt::Horizontal).toString()));
            ++checked;
        }
    }
    // Guards against passing because nothing was found. The result screen gives at least 7: two
    // labels and five column titles.
    QVERIFY(checked >= (request ? 11 : 7));
    // The widths above hold for this font; with another one mapped, the measurements would say
    // nothing about the defined sizes.
    QCOMPARE(QFontInfo(screen->font()).family(), QStringLiteral("DejaVu Sans Condensed"));
}

void TestScreenFrame::accessibility_data()
{
    QTest::addColumn<bool>("english");
    QTest::newRow("pt_BR") << false;
    QTest::newRow("en") << true;
}

// A screen reader tells every control of the request screen apart, reads "Filial",
// "De" and "Até" as the labels of their edits, and knows a main window from a dialog.
void TestScreenFrame::accessibility()
{
    QFETCH(bool, english);
    QTranslator translator;
    QTranslator hostlib;
    if (english) {
        QVERIFY(translator.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/Pkg_qrv31500_en.qm")));
        // Two catalogues, because some of the names read below belong to the host library's
        // controls and not to the screen.
        QVERIFY(hostlib.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/hostlib_en.qm")));
        QCoreApplication::installTranslator(&translator);
        QCoreApplication::installTranslator(&hostlib);
    }
    CreateMain(QSize(1000, 700));
    TfrmGerRequiProd *screen = CreateRequestScreen();
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&hostlib);
    auto name = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    // In the order of the expected names below; a control added here needs its name at the same
    // place in both lists.
    const QList<QWidget *> controls{screen->ui.medCdFilial,      screen->ui.edtNmFilial,  screen->ui.btpPesqFilial,
                                    screen->ui.btpPesqCia,       screen->ui.btpPesqProgServ, screen->ui.medDataIni->Edit(),
                                    screen->ui.medDataFim->Edit(), screen->ui.rbtTodasCia, screen->ui.rbtListaCia,
                                    screen->ui.rbtTodasProgServ, screen->ui.rbtListaProgServ,
                                    screen->ui.medDataIni->CalendarButton(), screen->ui.medDataFim->CalendarButton()};
    QStringList names;
    for (QWidget *w : controls)
        names << name(w);
    const QStringList expected = english
        ? QStringList{QStringLiteral("Site code"), QStringLiteral("Site name"), QStringLiteral("Search sites"),
                      QStringLiteral("Search airlines"), QStringLiteral("Search schedules"), QStringLiteral("Start date"),
                      QStringLiteral("End date"), QStringLiteral("All airlines"), QStringLiteral("List of airlines"),
                      QStringLiteral("All schedules"), QStringLiteral("List of schedules"),
                      QStringLiteral("Calendar: Start date"), QStringLiteral("Calendar: End date")}
        : QStringList{QStringLiteral("Código da filial"), QStringLiteral("Nome da filial"), QStringLiteral("Pesquisar filial"),
                      QStringLiteral("Pesquisar companhias"), QStringLiteral("Pesquisar programações"),
                      QStringLiteral("Data inicial"), QStringLiteral("Data final"),
                      QStringLiteral("Todas as companhias"), QStringLiteral("Lista de companhias"),
                      QStringLiteral("Todas as programações"), QStringLiteral("Lista de programações"),
                      QStringLiteral("Calendário: Data inicial"), QStringLiteral("Calendário: Data final")};
    QCOMPARE(names, expected);
    // A set drops duplicates, so equal sizes mean that no two controls share a name.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

    const QList<QPair<QWidget *, QWidget *>> labelled{{screen->ui.Label1, screen->ui.medCdFilial},
                                                       {screen->ui.Label2, screen->ui.medDataIni->Edit()},
                                                       {screen->ui.Label3, screen->ui.medDataFim->Edit()}};
    for (const auto &[label, control] : labelled) {
        // The link is checked from both ends: the label must lead to its edit, and the edit back
        // to its label, with no further relation of that kind.
        const auto relations = QAccessible::queryAccessibleInterface(label)->relations(QAccessible::Labelled);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.first().first->object(), control);
        const auto ofControl = QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label);
        QCOMPARE(ofControl.size(), 1);
        QCOMPARE(ofControl.first().first->object(), label);
    }
    // The date edits' own edit is still a text a screen reader can read and change.
    QAccessibleInterface *start = QAccessible::queryAccessibleInterface(screen->ui.medDataIni->Edit());
    QCOMPARE(start->role(), QAccessible::EditableText);
    QVERIFY(start->state().editable);
    QAccessibleEditableTextInterface *editable = start->editableTextInterface();
    QVERIFY(editable);
    // Replaces positions 0 to 10, the full length of a dd/MM/yyyy date. In "02/03/2026" the text
    // from 3 up to 5 is then the month, "03".
    editable->replaceText(0, 10, QStringLiteral("02/03/2026"));
    // The date control must have taken over what was written through the accessibility interface,
    // not just its inner edit.
    QCOMPARE(screen->ui.medDataIni->Text(), QStringLiteral("02/03/2026"));
    QCOMPARE(start->textInterface()->text(3, 5), QStringLiteral("03"));
    QCOMPARE(start->text(QAccessible::Value), QStringLiteral("02/03/2026"));

    // Each lookup button says which control it serves.
    const QList<QPair<QWidget *, QWidget *>> served{{screen->ui.btpPesqFilial, screen->ui.medCdFilial},
                                                     {screen->ui.btpPesqCia, screen->ui.rbtListaCia},
                                                     {screen->ui.btpPesqProgServ, screen->ui.rbtListaProgServ}};
    for (const auto &[button, control] : served) {
        const auto relations = QAccessible::queryAccessibleInterface(button)->relations(QAccessible::Controlled);
        QCOMPARE(relations.size(), 1);
        QCOMPARE(relations.first().first->object(), control);
    }

    QCOMPARE(QAccessible::queryAccessibleInterface(m_main)->role(), QAccessible::Window);
    // Created after the translators are gone, which does not matter, as only its role is read.
    TForm *result = CreateScreen(false);
    QCOMPARE(QAccessible::queryAccessibleInterface(result)->role(), QAccessible::Dialog);
}

// Supplies main with a QApplication and runs the private slots. The class is declared in a source
// file, so its generated meta-object code has to be included after it.
QTEST_MAIN(TestScreenFrame)
#include "tst_screenframe.moc"
