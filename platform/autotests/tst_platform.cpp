/*
 * Tests the platform classes through real widgets and events. Each test gets a fresh TApplication,
 * and what its exception hook receives is collected in m_errors, so a test can tell a displayed
 * exception from a silent one. Functions ending in _data supply the rows that the test of the same
 * name fetches by column name. Small form classes at the top record hook order, probe creation or
 * pick an MDI style. Tests that depend on the focus wait for an active window first, and tests of
 * blocking dialogs arm their action before the dialog opens.
 */
#include "tests/TestSupport.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/EventGuard.h"
#include "platform/Exceptions.h"
#include "platform/GroupBox.h"
#include "platform/Image.h"
#include "platform/Label.h"
#include "platform/Panel.h"
#include "platform/ScrollBox.h"
#include "services/hostlib/ButtonFlat.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QtMath>
#include <QLineEdit>
#include <QMdiArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <optional>
#include <stdexcept>

namespace {

// A form that records the order of its showing hooks.
class RecordingForm : public TForm
{
public:
    QStringList log;

protected:
    void CMShowingChanged() override
    {
        // The entries stand on both sides of the base call, so whatever the base class notifies on
        // the way lands between them in the log.
        log << QStringLiteral("showing begin");
        TForm::CMShowingChanged();
        log << QStringLiteral("showing end visible=%1").arg(isVisible());
    }
    void WMShowWindow(bool show) override
    {
        log << QStringLiteral("showwindow %1 visible=%2").arg(show).arg(isVisible());
        TForm::WMShowWindow(show);
    }
};

// Written by the probe form's creation handler and read by the test afterwards; it is false unless
// the handler found the variable already pointing to its own form.
bool refAssignedInCreate = false;

class CreateProbeForm : public TForm
{
public:
    CreateProbeForm()
    {
        // The handler is set in the constructor, before CreateForm can have returned, and looks at
        // the variable from inside the creation.
        OnCreate = [this](QObject *) { refAssignedInCreate = probeRef == this; };
    }
    static CreateProbeForm *probeRef;
};
CreateProbeForm *CreateProbeForm::probeRef = nullptr;

class MdiChildForm : public TForm
{
public:
    MdiChildForm() { setFormStyle(fsMDIChild); }
};

class MdiMainForm : public TForm
{
public:
    MdiMainForm()
    {
        // The style is set in the constructor, so CreateForm already finds an MDI frame. The size
        // gives the client area test its 800 and 600.
        setFormStyle(fsMDIForm);
        resize(800, 600);
    }
};

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new application for each test and each data row: form lists, the main form and errors
        // from an earlier one do not carry over.
        m_app = std::make_unique<TApplication>();
        m_errors.clear();
        m_app->OnException = [this](const std::exception &e) { m_errors << QString::fromUtf8(e.what()); };
    }
    void cleanup() { m_app.reset(); }

    void alignLayout_data();
    void alignLayout();
    void createFormAssignsBeforeCreationHandler();
    void failedCreationResetsVariable();
    void exceptionInCreationHandlerStillCreates_data();
    void exceptionInCreationHandlerStillCreates();
    void guardDispatch_data();
    void guardDispatch();
    void showWindowArrivesInsideShowingChange();
    void mdiChildClose_data();
    void mdiChildClose();
    void showModalResults();
    void screenCursor();
    void wrongUseRaises();
    void controlsOfMdiFrameExcludeClientArea();
    void buttonFlatClick();
    void keyPreview_data();
    void keyPreview();
    void keyPreviewWithFocusOnMdiChildWindow();
    void keyPreviewOfPressesBuiltInOnePlace();
    void scrollBoxContents();
    void groupBoxAlignsInsideFrame();
    void gridColumnList_data();
    void gridColumnList();
    void gridDefaultWidthShowsValues_data();
    void gridDefaultWidthShowsValues();
    void gridTipShowsCutValue_data();
    void gridTipShowsCutValue();
    void dateTimeText_data();
    void dateTimeText();
    void labelGrowsToItsText_data();
    void labelGrowsToItsText();
    void imagePicture();

private:
    std::unique_ptr<TApplication> m_app;
    QStringList m_errors;
};

void TestPlatform::alignLayout_data()
{
    QTest::addColumn<QList<int>>("aligns");
    QTest::addColumn<QList<bool>>("hidden");
    QTest::addColumn<QList<QRect>>("expected");
    // Each control starts 50x40; the container's contents are 400x300.
    QTest::newRow("top, bottom, client")
        << QList<int>{alTop, alBottom, alClient} << QList<bool>{false, false, false}
        << QList<QRect>{QRect(0, 0, 400, 40), QRect(0, 260, 400, 40), QRect(0, 40, 400, 220)};
    // The top control uses 40 of the 300 pixels, so the sides get y 40 and height 260. The right
    // one starts at 400 - 50 = 350.
    QTest::newRow("left and right inside top")
        << QList<int>{alTop, alLeft, alRight} << QList<bool>{false, false, false}
        << QList<QRect>{QRect(0, 0, 400, 40), QRect(0, 40, 50, 260), QRect(350, 40, 50, 260)};
    // The rectangle listed for the hidden control is not compared; the second control is expected
    // at the very top, as if the first were absent.
    QTest::newRow("hidden control takes no room")
        << QList<int>{alTop, alTop, alClient} << QList<bool>{true, false, false}
        << QList<QRect>{QRect(0, 0, 400, 40), QRect(0, 0, 400, 40), QRect(0, 40, 400, 260)};
    // The y of 10 fits the first control; the test corrects it by index for an unaligned control
    // further down the list.
    QTest::newRow("unaligned keeps its place")
        << QList<int>{alNone, alRight} << QList<bool>{false, false}
        << QList<QRect>{QRect(10, 10, 50, 40), QRect(350, 0, 50, 300)};
}

void TestPlatform::alignLayout()
{
    QFETCH(QList<int>, aligns);
    QFETCH(QList<bool>, hidden);
    QFETCH(QList<QRect>, expected);
    TPanel container;
    container.setBevelOuter(bvNone);
    container.resize(400, 300);
    QList<TPanel *> panels;
    for (qsizetype i = 0; i < aligns.size(); ++i) {
        auto *p = new TPanel(&container);
        // The tops differ by one pixel, so the controls have the same order by position as by
        // creation.
        p->setGeometry(10, 10 + int(i), 50, 40);
        p->setAlign(TAlign(aligns[i]));
        if (hidden[i])
            p->hide();
        panels << p;
    }
    container.show();
    for (qsizetype i = 0; i < aligns.size(); ++i) {
        if (hidden[i])
            continue;
        QRect want = expected[i];
        if (aligns[i] == alNone)
            want.moveTop(10 + int(i));
        QCOMPARE(panels[i]->geometry(), want);
    }
    // Showing a hidden top panel pushes the client control down.
    if (hidden[0]) {
        panels[0]->show();
        // Two top panels of 40 now stand above the client control, which keeps 300 - 80 = 220. Of
        // the rows, the one with a hidden first panel has three panels, so index 2 exists.
        QCOMPARE(panels[2]->geometry(), QRect(0, 80, 400, 220));
    }
}

void TestPlatform::createFormAssignsBeforeCreationHandler()
{
    // Both statics outlive a test, so they are reset before the form is created.
    refAssignedInCreate = false;
    CreateProbeForm::probeRef = nullptr;
    m_app->CreateForm(CreateProbeForm::probeRef);
    QVERIFY(refAssignedInCreate);
    QVERIFY(m_app->Forms().contains(CreateProbeForm::probeRef));
    // The first form created becomes the main form.
    QCOMPARE(m_app->MainForm(), CreateProbeForm::probeRef);
}

void TestPlatform::failedCreationResetsVariable()
{
    TForm *main = nullptr;
    m_app->CreateForm(main); // an ordinary form: no MDI frame
    // A pointer that is not null and is not dereferenced here: finding null afterwards proves that
    // CreateForm reset the variable rather than left it alone.
    MdiChildForm *child = reinterpret_cast<MdiChildForm *>(0x1);
    try {
        m_app->CreateForm(child);
        // Reached when nothing was raised. QFAIL records the failure and returns from the test, so
        // the checks below are skipped.
        QFAIL("an MDI child without an MDI main form was created");
    } catch (const EInvalidOperation &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("MDI")), qPrintable(e.Message()));
    }
    QCOMPARE(child, nullptr);
    // Just the main form is listed; the child whose creation failed left no entry.
    QCOMPARE(m_app->Forms().size(), 1);
}

void TestPlatform::exceptionInCreationHandlerStillCreates_data()
{
    QTest::addColumn<bool>("silent");
    QTest::newRow("ordinary exception is displayed") << false;
    QTest::newRow("silent abort is not") << true;
}
namespace {
// The form is built by CreateForm without arguments, so the test tells the handler which way to
// fail through this flag.
bool creationRaisesSilently = false;

class FailingCreationForm : public TForm
{
public:
    FailingCreationForm()
    {
        setVisible(true); // as a definition that makes the form visible
        OnCreate = [](QObject *) {
            if (creationRaisesSilently)
                Abort();
            throw Exception(QStringLiteral("falhou na criação"));
        };
    }
};
} // namespace

void TestPlatform::exceptionInCreationHandlerStillCreates()
{
    QFETCH(bool, silent);
    creationRaisesSilently = silent;
    FailingCreationForm *form = nullptr;
    m_app->CreateForm(form);
    QVERIFY(form);
    // A failing creation handler stops neither the creation nor the showing asked for in the
    // constructor.
    QVERIFY(form->isVisible());
    // The silent abort leaves the list empty; the ordinary exception arrives there once, with its
    // text unchanged.
    QCOMPARE(m_errors, silent ? QStringList() : QStringList{QStringLiteral("falhou na criação")});
}

void TestPlatform::guardDispatch_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("silent abort") << 0 << QStringList();
    QTest::newRow("platform exception") << 1 << QStringList{QStringLiteral("Filial não cadastrada.")};
    QTest::newRow("standard exception") << 2 << QStringList{QStringLiteral("std failure")};
    QTest::newRow("nothing raised") << 3 << QStringList();
}

void TestPlatform::guardDispatch()
{
    QFETCH(int, kind);
    QFETCH(QStringList, shown);
    bool after = false;
    Guard::Run([&] {
        switch (kind) {
        // Abort raises, so control does not run on into the next case.
        case 0: Abort();
        case 1: throw Exception(QStringLiteral("Filial não cadastrada."));
        case 2: throw std::runtime_error("std failure");
        default: break;
        }
        after = true;
    });
    // The flag is set by the last statement of the body, so it stays false for the three kinds
    // that raise: the guard swallows the exception but does not resume the body.
    QCOMPARE(after, kind == 3);
    QCOMPARE(m_errors, shown);
}

void TestPlatform::showWindowArrivesInsideShowingChange()
{
    RecordingForm form;
    // The form lives on the stack and does not come from CreateForm, so the step that CreateForm
    // would take is called by hand before the first showing.
    form.AfterConstruction();
    form.Show();
    // The notification falls between the two entries of the showing change, and visible=0 in it
    // proves that it comes before the window appears.
    QCOMPARE(form.log, (QStringList{QStringLiteral("showing begin"), QStringLiteral("showwindow 1 visible=0"),
                                    QStringLiteral("showing end visible=1")}));
    form.log.clear();
    form.PerformShowWindow(true);
    // A notification sent directly leaves no "showing" entries, so it does not pass through the
    // showing change.
    QCOMPARE(form.log, QStringList{QStringLiteral("showwindow 1 visible=1")});
    form.log.clear();
    form.Hide();
    // Hiding mirrors showing: the window is still visible when the notification says 0.
    QCOMPARE(form.log, (QStringList{QStringLiteral("showing begin"), QStringLiteral("showwindow 0 visible=1"),
                                    QStringLiteral("showing end visible=0")}));
    form.log.clear();
    form.Hide(); // no change of the showing state, no hooks
    QVERIFY(form.log.isEmpty());
}

void TestPlatform::mdiChildClose_data()
{
    QTest::addColumn<TBorderIcons>("icons");
    QTest::addColumn<bool>("releaseInHandler");
    QTest::addColumn<bool>("minimised");
    QTest::addColumn<bool>("destroyed");
    // The handlers leave the close action as it came. With a minimise button the child is then
    // minimised, without one it stays as it is, and it is destroyed where the handler releases it.
    QTest::newRow("minimise button, release") << TBorderIcons(biSystemMenu | biMinimize) << true << true << true;
    QTest::newRow("minimise button, no release") << TBorderIcons(biSystemMenu | biMinimize) << false << true << false;
    QTest::newRow("no minimise button") << TBorderIcons(biSystemMenu) << false << false << false;
}

void TestPlatform::mdiChildClose()
{
    QFETCH(TBorderIcons, icons);
    QFETCH(bool, releaseInHandler);
    QFETCH(bool, minimised);
    QFETCH(bool, destroyed);
    MdiMainForm *main = nullptr;
    m_app->CreateForm(main);
    main->Show();
    MdiChildForm *child = nullptr;
    m_app->CreateForm(child);
    child->setBorderIcons(icons);
    child->Show();
    // Both pointers turn null when their object is destroyed, so they can be asked after the
    // release where a plain pointer could not.
    QPointer<MdiChildForm> alive(child);
    QPointer<QMdiSubWindow> sub(child->MDIChildWindow());
    QVERIFY(sub && sub->isVisible());
    int closes = 0;
    bool minimisedWhenReleased = false;
    child->OnClose = [&](QObject *, TCloseAction &) {
        ++closes;
        if (releaseInHandler)
            child->Release();
    };
    child->Close();
    QCOMPARE(closes, 1);
    QVERIFY(alive); // the release is deferred
    // Read before the deferred deletes run, because in the release row the child window is gone
    // after them.
    minimisedWhenReleased = sub->isMinimized();
    QCOMPARE(minimisedWhenReleased, minimised);
    // No event loop delivers deferred deletes while the test function runs, so they are sent
    // explicitly. Before this line the release has destroyed nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(alive.isNull(), destroyed);
    QCOMPARE(sub.isNull(), destroyed); // the MDI child window goes with the form
}

void TestPlatform::showModalResults()
{
    TForm *main = nullptr;
    m_app->CreateForm(main);
    TForm *dialog = nullptr;
    m_app->CreateForm(dialog);
    QList<TCloseAction> actions;
    dialog->OnClose = [&](QObject *, TCloseAction &a) { actions << a; };

    // Armed before ShowModal, which does not return until the modal showing ends.
    TestSupport::WhenModal([&](QWidget *modal) {
        QCOMPARE(modal, dialog);
        dialog->setModalResult(mrOk);
    });
    QCOMPARE(dialog->ShowModal(), mrOk);
    QVERIFY(!dialog->isVisible());

    // Closing ends the modal showing with a cancel result and runs the close handler.
    TestSupport::WhenModal([&](QWidget *) { dialog->close(); });
    QCOMPARE(dialog->ShowModal(), mrCancel);
    // Two entries, so setting a result runs the close handler just as closing does. Both times the
    // action arrives as caHide.
    QCOMPARE(actions, (QList<TCloseAction>{caHide, caHide}));

    // A close handler that answers caNone keeps the screen up.
    int round = 0;
    dialog->OnClose = [&](QObject *, TCloseAction &a) {
        // The first call refuses and queues a result for the modal loop to deliver, which brings
        // the second call. That one leaves the action alone, the dialog ends with mrOk, and the
        // count is 2.
        if (round++ == 0) {
            a = caNone;
            QTimer::singleShot(0, dialog, [&] { dialog->setModalResult(mrOk); });
        }
    };
    TestSupport::WhenModal([&](QWidget *) { dialog->Close(); });
    QCOMPARE(dialog->ShowModal(), mrOk);
    QCOMPARE(round, 2);

    // A form that is already showing cannot be shown modally, so the call raises instead of
    // blocking.
    dialog->Show();
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, dialog->ShowModal());
}

void TestPlatform::screenCursor()
{
    Screen->setCursor(crHourGlass);
    QCOMPARE(Screen->Cursor(), crHourGlass);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    Screen->setCursor(crHandPoint);
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    Screen->setCursor(crDefault);
    QCOMPARE(Screen->Cursor(), crDefault);
    // Two cursors were set and one crDefault removes the override, so the second must have
    // replaced the first rather than been stacked on it.
    QVERIFY(!QGuiApplication::overrideCursor());
}

void TestPlatform::wrongUseRaises()
{
    TForm form;
    form.setObjectName(QStringLiteral("frmTeste"));
    auto *panel = new TPanel(&form);
    panel->setObjectName(QStringLiteral("panMenu"));
    QCOMPARE(form.Component<TPanel>(QStringLiteral("panMenu")), panel);
    try {
        form.Component<TPanel>(QStringLiteral("panInexistente"));
        QFAIL("no exception for a missing component");
    } catch (const EComponentError &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("panInexistente")), qPrintable(e.Message()));
    }
    // The name exists but belongs to a panel, so the cast in Component gives null, which raises
    // the same exception type as a missing name.
    QVERIFY_THROWS_EXCEPTION(EComponentError, form.Component<TLabel>(QStringLiteral("panMenu")));
    // The form has one control, so index 5 is out of range.
    QVERIFY_THROWS_EXCEPTION(EComponentError, form.Controls(5));

    panel->setEnabled(false);
    // A disabled control cannot take the focus; asking for it raises rather than being ignored.
    QVERIFY_THROWS_EXCEPTION(EInvalidOperation, panel->SetFocus());
}

void TestPlatform::controlsOfMdiFrameExcludeClientArea()
{
    MdiMainForm *main = nullptr;
    m_app->CreateForm(main);
    auto *top = new TPanel(main);
    // The height of 30 survives the alignment, while the width of 10 gives way to the width of the
    // form.
    top->resize(10, 30);
    top->setAlign(alTop);
    new TLabel(main);
    // The panel and the label count; the MDI area, though also a child widget of the form, does
    // not.
    QCOMPARE(main->ControlCount(), 2);
    QCOMPARE(main->Controls(0)->Align(), alTop);
    QVERIFY(main->MDIClient());
    main->Show();
    // The client area takes what the top panel leaves: 600 - 30 = 570 pixels, from y 30, over the
    // full width.
    QCOMPARE(main->MDIClient()->geometry(), QRect(0, 30, 800, 570));
}

void TestPlatform::buttonFlatClick()
{
    TForm *created = nullptr;
    m_app->CreateForm(created);
    TForm &form = *created;
    auto *edit = new QLineEdit(&form);
    auto *button = new TButtonFlat(&form);
    button->setGeometry(60, 0, 40, 21);
    int clicks = 0;
    form.Show();
    edit->setFocus();
    // The focus check further down needs an active window, because focusWidget is null while the
    // application has none.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    button->Click(); // no handler: nothing
    button->OnClick = [&](QObject *sender) {
        QCOMPARE(sender, button);
        ++clicks;
    };
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(QApplication::focusWidget(), edit); // the button never takes the focus
    // From here the two ways of clicking part: the mouse click leaves the count at 1, while the
    // direct call raises it to 2.
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    button->Click(); // the platform's Click runs the handler even when disabled
    QCOMPARE(clicks, 2);
}

void TestPlatform::keyPreview_data()
{
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("dialog"); // the handler runs a dialog that is typed into
    QTest::addColumn<bool>("focusUp"); // the handler moves the focus to the edit's parent
    // The handler installs an application filter for a while, as a server call's input
    // blocker does: Qt runs the filters before it again for the same receiver.
    QTest::addColumn<bool>("filterInstalled");
    QTest::addColumn<QStringList>("previewed");
    QTest::addColumn<QString>("text");
    // Key-down codes name the key, 65 for A, while press codes name the character, 97 for a small
    // a. F5 is 116, four after VK_F1 at 112, and yields no character, so its rows expect no press
    // entry.
    const QString a = QStringLiteral("down 65"), pressA = QStringLiteral("press 97"), f5 = QStringLiteral("down 116");
    QTest::newRow("letter: form first, then the control")
        << QList<int>{Qt::Key_A} << false << false << false << QStringList{a, pressA} << QStringLiteral("a");
    // Zeroing the code in the key-down handler also stops the character: there is no press entry
    // and the edit stays empty.
    QTest::newRow("zeroed key: not the control")
        << QList<int>{Qt::Key_X} << false << false << false << QStringList{QStringLiteral("down 88")} << QString();
    // The edit does not use F5, so the key goes on to its parent panel, which by then has the
    // focus. One entry means it was not previewed again there.
    QTest::newRow("focus moved up: the key going up meets it unpreviewed")
        << QList<int>{Qt::Key_F5} << false << true << false << QStringList{f5} << QString();
    QTest::newRow("dialog, then focus moved up: the key going up meets it unpreviewed")
        << QList<int>{Qt::Key_F5} << true << true << false << QStringList{f5} << QString();
    // After the first key the panel holds the focus, so the next two are sent to it directly. They
    // are new presses and each is previewed.
    QTest::newRow("focus moved up: each later key to it previewed")
        << QList<int>{Qt::Key_F5, Qt::Key_F5, Qt::Key_F5} << false << true << false << QStringList{f5, f5, f5} << QString();
    // The first letter is still typed into the edit, although the handler has moved the focus
    // meanwhile. The second goes to the panel, so the text is "a" while both letters are
    // previewed.
    QTest::newRow("focus moved up: letters after it previewed")
        << QList<int>{Qt::Key_A, Qt::Key_A} << false << true << false << QStringList{a, pressA, a, pressA}
        << QStringLiteral("a");
    QTest::newRow("filter installed: the key ignored by the control previewed once")
        << QList<int>{Qt::Key_F5} << false << false << true << QStringList{f5} << QString();
    // Two letters give two pairs of entries and "aa": running the filters again doubles neither
    // the preview nor the typing.
    QTest::newRow("filter installed: a letter previewed once, typed once")
        << QList<int>{Qt::Key_A, Qt::Key_A} << false << false << true << QStringList{a, pressA, a, pressA}
        << QStringLiteral("aa");
    QTest::newRow("filter installed, dialog, focus moved up: previewed once")
        << QList<int>{Qt::Key_F5} << true << true << true << QStringList{f5} << QString();
}

void TestPlatform::keyPreview()
{
    QFETCH(QList<int>, keys);
    QFETCH(bool, dialog);
    QFETCH(bool, focusUp);
    QFETCH(bool, filterInstalled);
    QFETCH(QStringList, previewed);
    QFETCH(QString, text);
    TForm *created = nullptr;
    m_app->CreateForm(created);
    TForm &form = *created;
    auto *panel = new TPanel(&form);
    // A panel must accept the focus for the handler's setFocus to have an effect.
    panel->setFocusPolicy(Qt::StrongFocus);
    panel->resize(200, 100);
    auto *edit = new QLineEdit(panel);
    QStringList order;
    form.setKeyPreview(true);
    form.OnKeyDown = [&](QObject *, int &key, TShiftState) {
        order << QStringLiteral("down %1").arg(key);
        if (dialog) {
            // Built inside the handler, so the nested dialog runs while the first key is still
            // being delivered. Its letter B appears in no expected list: keys typed into the
            // dialog are not previewed by the form.
            QDialog box(&form);
            auto *line = new QLineEdit(&box);
            TestSupport::WhenModal([line](QWidget *modal) {
                QTest::keyClick(line, Qt::Key_B);
                modal->close();
            });
            box.exec();
        }
        if (focusUp)
            panel->setFocus();
        if (filterInstalled) {
            // Its destruction at the end of the block also removes the filter, but installing it
            // has already changed the application's filter list during delivery.
            QObject blocker;
            qApp->installEventFilter(&blocker);
        }
        if (key == 'X')
            key = 0; // consumed: the control does not get it
    };
    form.OnKeyPress = [&](QObject *, char &key) { order << QStringLiteral("press %1").arg(int(key)); };
    form.Show();
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The focus is looked up anew for each key, because the handler may have moved it during the
    // one before.
    for (int key : keys)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key)); // where a user's key goes
    QCOMPARE(order, previewed);
    QCOMPARE(edit->text(), text);
}

void TestPlatform::keyPreviewWithFocusOnMdiChildWindow()
{
    // An MDI child with nothing that takes the focus: the focus rests on its window.
    MdiMainForm *main = nullptr;
    m_app->CreateForm(main);
    main->Show();
    MdiChildForm *child = nullptr;
    m_app->CreateForm(child);
    QList<int> keys;
    child->setKeyPreview(true);
    child->OnKeyPress = [&](QObject *, char &key) { keys << key; };
    child->Show();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QWidget *focus = QApplication::focusWidget();
    // Either widget may hold the focus, and the key must reach the child's handler from both.
    QVERIFY(focus == child->MDIChildWindow() || focus == child);
    QTest::keyClick(focus, Qt::Key_Escape);
    // Exactly one press with code 27: the child previews the key although no control inside it has
    // the focus.
    QCOMPARE(keys, QList<int>{KEY_ESC});
}

// Presses a program sends one after the other from the same storage, with no release
// between: each is a press of its own, also when the first went on past the edit.
void TestPlatform::keyPreviewOfPressesBuiltInOnePlace()
{
    TForm *form = nullptr;
    m_app->CreateForm(form);
    auto *edit = new QLineEdit(form);
    int previewed = 0;
    form->setKeyPreview(true);
    // Counts the previews and installs a short-lived filter each time, which makes Qt run the
    // earlier filters again for that same press.
    form->OnKeyDown = [&](QObject *, int &, TShiftState) {
        ++previewed;
        QObject blocker;
        qApp->installEventFilter(&blocker);
    };
    form->Show();
    edit->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(form));
    std::optional<QKeyEvent> press;
    for (int i = 0; i < 3; ++i) {
        // emplace destroys the previous event and builds the next in the same storage. All three
        // share one address, so an address alone cannot tell a new press from one already
        // previewed.
        press.emplace(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(edit, &*press);
    }
    // One preview for each press sent: fewer would mean a new press was taken for the old one,
    // more that a repeated filter run was counted.
    QCOMPARE(previewed, 3);
}

void TestPlatform::scrollBoxContents()
{
    TScrollBox box;
    box.setBorderStyle(bsNone);
    QCOMPARE(box.frameShape(), QFrame::NoFrame);
    box.resize(200, 150);
    // Made without a parent, as the box must accept it: setWidget hands the panel to the contents
    // widget, which becomes its parent.
    auto *filler = new TPanel;
    filler->setAlign(alClient);
    box.setWidget(filler);
    auto *hidden = new TPanel;
    hidden->resize(10, 10);
    // An explicit hide, which the box must respect when it adopts the panel. A panel that is
    // merely not shown yet would be shown.
    hidden->hide();
    box.setWidget(hidden);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // An aligned child fills the visible area exactly: nothing to scroll.
    QCOMPARE(filler->parentWidget(), box.Contents());
    QCOMPARE(filler->geometry(), QRect(QPoint(0, 0), box.viewport()->size()));
    QVERIFY(!box.horizontalScrollBar()->isVisible());
    QVERIFY(hidden->isHidden());

    // An unaligned child beyond the visible area makes the box scroll to it.
    auto *far = new TPanel;
    far->setGeometry(300, 250, 100, 100);
    box.setWidget(far);
    // The new minimum size takes effect when posted layout events run, so the check is repeated
    // until it holds.
    QTRY_VERIFY(box.horizontalScrollBar()->isVisible());
    // The far child ends at 300 + 100 = 400 across and 250 + 100 = 350 down, and the contents grow
    // to exactly that.
    QTRY_COMPARE(box.Contents()->width(), 400);
    QCOMPARE(box.Contents()->height(), 350);
    QCOMPARE(far->geometry(), QRect(300, 250, 100, 100));
    // The client-aligned panel follows the contents beyond the visible area, not just the
    // viewport.
    QCOMPARE(filler->geometry(), QRect(0, 0, 400, 350));
}

void TestPlatform::groupBoxAlignsInsideFrame()
{
    TGroupBox box;
    box.resize(484, 223);
    auto *bottom = new TPanel(&box);
    bottom->resize(10, 192);
    bottom->setAlign(alBottom);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The client area loses 2 pixels at the left, right and bottom: the width is 484 - 4 = 480 and
    // the lower edge 223 - 2 = 221, which puts the top at 221 - 192 = 29. The caption's height
    // depends on the font but does not enter into this.
    QCOMPARE(bottom->geometry(), QRect(2, 29, 480, 192));
}

void TestPlatform::gridColumnList_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("title and width") << QStringList{QStringLiteral("A|Código|57")} << true << QList<int>{57}
                                     << QStringList{QStringLiteral("Código")};
    // A line may hold the field name alone: the title then comes from the field's display label. A
    // 0 in the expected widths stands for the field's default width.
    QTest::newRow("label and default width") << QStringList{QStringLiteral("A")} << true << QList<int>{0}
                                             << QStringList{QStringLiteral("Rótulo")};
    QTest::newRow("title, default width") << QStringList{QStringLiteral("A|Outro|")} << true << QList<int>{0}
                                          << QStringList{QStringLiteral("Outro")};
    QTest::newRow("no field") << QStringList{QStringLiteral("|Cia|57")} << false << QList<int>{} << QStringList{};
    QTest::newRow("width not a number") << QStringList{QStringLiteral("A|Cia|5x")} << false << QList<int>{} << QStringList{};
    // The text is a number, yet a width below zero is refused like one that cannot be read.
    QTest::newRow("negative width") << QStringList{QStringLiteral("A|Cia|-1")} << false << QList<int>{} << QStringList{};
    QTest::newRow("too many parts") << QStringList{QStringLiteral("A|Cia|5|6")} << false << QList<int>{} << QStringList{};
}

void TestPlatform::gridColumnList()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, valid);
    QFETCH(QList<int>, widths);
    QFETCH(QStringList, titles);
    TClientDataSet cds;
    TStringField field(&cds);
    field.setFieldName(QStringLiteral("A"));
    field.setDisplayLabel(QStringLiteral("Rótulo"));
    field.setSize(7);
    field.setDataSet(&cds);
    // The field is attached first, so the dataset is created with it in place.
    cds.CreateDataSet();
    TDataSource source;
    source.setDataSet(&cds);
    TDBGrid grid;
    grid.setObjectName(QStringLiteral("dbg"));
    grid.setDataSource(&source);
    if (!valid) {
        try {
            grid.setColumnList(lines);
            QFAIL("a malformed column was accepted");
        } catch (const EInvalidOperation &e) {
            // The message quotes the whole offending line, so whoever wrote the list can find it.
            QVERIFY2(e.Message().contains(lines.constFirst()), qPrintable(e.Message()));
        }
        return;
    }
    grid.setColumnList(lines);
    QCOMPARE(grid.model()->columnCount(), titles.size());
    for (int c = 0; c < titles.size(); ++c) {
        QCOMPARE(grid.model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        // A default width depends on the grid's font, so it is asked for here instead of written
        // into the row.
        const int expected = widths[c] ? widths[c] : TDBGrid::DefaultColumnWidth(grid, c, field);
        QCOMPARE(grid.columnWidth(c), expected);
    }
}

// A dataset of one field, "A", with one row: a grid's data source.
struct OneValue {
    // The packet carries both the field definitions and the row. The dataset's fields are declared
    // from those definitions before the data is handed over, and the source is connected last.
    OneValue(TPacketFieldType type, int size, const QVariant &value)
    {
        TDataPacket packet;
        packet.fields = {{QStringLiteral("A"), type, size}};
        packet.rows = {{value}};
        const TFieldDeclaration shown[] = {{"A"}};
        DeclareFields(cds, packet.fields, shown, &cds, QStringLiteral("cds"));
        cds.setData(packet);
        source.setDataSet(&cds);
    }
    // Declared before the source, so it is destroyed after the source that refers to it.
    TClientDataSet cds;
    TDataSource source;
};

void TestPlatform::gridDefaultWidthShowsValues_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("font");
    const QVariant date = QDateTime(QDate(2026, 11, 30), QTime(18, 45, 0), Qt::UTC);
    // The desktop's 9-point face too: its digits are fractions of a pixel wider than
    // their rounded advance, which ten of them add up to.
    for (const QString &font : {QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("DejaVu Sans:9")}) {
        // addRow formats its name printf-style and needs plain characters; the byte array keeps
        // them alive for this pass of the loop.
        const QByteArray f = font.toLatin1();
        QTest::addRow("ten digits, %s", f.constData()) << int(TPacketFieldType::String) << 10 << QStringLiteral("Número")
                                                       << QVariant(QStringLiteral("0001000023")) << font;
        QTest::addRow("widest digits, %s", f.constData()) << int(TPacketFieldType::String) << 10 << QStringLiteral("Nº")
                                                          << QVariant(QStringLiteral("8888888888")) << font;
        QTest::addRow("date and time, %s", f.constData()) << int(TPacketFieldType::DateTime) << 0
                                                          << QStringLiteral("Data Inicial") << date << font;
        // One character of data under a nine-letter title: here the title has to decide the width.
        QTest::addRow("title wider than the value, %s", f.constData()) << int(TPacketFieldType::FixedChar) << 1
                                                                       << QStringLiteral("IDMARCADO")
                                                                       << QVariant(QStringLiteral("N")) << font;
    }
}

// A column of the field's default width shows its widest value and its title whole,
// in the grid's own fonts.
void TestPlatform::gridDefaultWidthShowsValues()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(QString, title);
    QFETCH(QVariant, value);
    QFETCH(QString, font);
    OneValue data(TPacketFieldType(type), size, value);
    TDBGrid grid;
    // An entry may carry its point size after a colon: "DejaVu Sans:9" gives 9, while "MS Sans
    // Serif" has no second part and falls back to 8.
    const QStringList face = font.split(QLatin1Char(':'));
    // Set before the columns, whose default widths are worked out from the grid's font.
    grid.setFont(QFont(face.first(), face.value(1, QStringLiteral("8")).toInt()));
    grid.setDataSource(&data.source);
    grid.setColumnList({QStringLiteral("A|") + title});
    grid.resize(400, 100);
    grid.show();
    const QString text = grid.model()->index(0, 0).data().toString();
    QVERIFY(!text.isEmpty());
    // What the item view draws of a cell: its text between two margins, the grid line
    // taking the cell's last pixel.
    const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
    // The fractional width is rounded up before margins and grid line are added. With an advance
    // of 60.3 and a margin of 3, the column needs 61 + 6 + 1 = 68 pixels.
    QVERIFY2(qCeil(QFontMetricsF(grid.font()).horizontalAdvance(text)) + 2 * margin + 1 <= grid.columnWidth(0),
             qPrintable(text));
    QVERIFY(grid.horizontalHeader()->sectionSizeHint(0) <= grid.columnWidth(0));
    const int before = grid.columnWidth(0);
    grid.setFont(QFont(face.first(), 16));
    // A default width is not frozen when the column is made: a larger font on a grid already
    // showing must widen it.
    QVERIFY(grid.columnWidth(0) > before);
}

void TestPlatform::gridTipShowsCutValue_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("tip");
    const QString value = QStringLiteral("Filial 0001; companhias: todas; programações: 12, 13, 14");
    // 60 pixels are far too few for this text, so the tip must give the value whole.
    QTest::newRow("cut short by its column") << QStringLiteral("A|Parâmetros|60") << QString() << value;
    QTest::newRow("cut short, the grid's hint beside") << QStringLiteral("A|Parâmetros|60") << QStringLiteral("Dica") << value;
    // Without a width the column gets its default, here for a field of size 100, which holds the
    // value whole. With no hint either, no tip may appear.
    QTest::newRow("shown whole") << QStringLiteral("A|Parâmetros") << QString() << QString();
    QTest::newRow("shown whole: the grid's hint") << QStringLiteral("A|Parâmetros") << QStringLiteral("Dica")
                                                  << QStringLiteral("Dica");
}

// Hovering a value its column cuts short shows the value whole; over one shown whole
// the grid's own hint shows, if it has one.
void TestPlatform::gridTipShowsCutValue()
{
    QFETCH(QString, column);
    QFETCH(QString, hint);
    QFETCH(QString, tip);
    OneValue data(TPacketFieldType::String, 100, QStringLiteral("Filial 0001; companhias: todas; programações: 12, 13, 14"));
    TDBGrid grid;
    grid.setDataSource(&data.source);
    grid.setColumnList({column});
    grid.setHint(hint);
    grid.setShowHint(!hint.isEmpty());
    grid.resize(1000, 100);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // A tip left over from the previous row could otherwise be taken for this row's answer.
    QToolTip::hideText();
    const QPoint at = grid.visualRect(grid.model()->index(0, 0)).center();
    // The event is built by hand, so the test does not wait for a real pointer to rest. It carries
    // the cell's centre in viewport coordinates and the same point on the screen.
    QHelpEvent help(QEvent::ToolTip, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &help);
    // No visible tip counts as empty text, so rows that expect none use the same comparison. It is
    // retried because a tip need not appear or vanish at once.
    QTRY_COMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip);
    QToolTip::hideText();
}

void TestPlatform::dateTimeText_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    const auto at = [](int y, int m, int d, QTime time = QTime(0, 0)) { return QVariant(QDateTime(QDate(y, m, d), time)); };
    QTest::newRow("null") << QVariant() << QString();
    QTest::newRow("invalid") << QVariant(QDateTime()) << QString();
    QTest::newRow("midnight: date only") << at(2026, 12, 1) << QStringLiteral("01/12/2026");
    QTest::newRow("one digit each") << at(2026, 2, 3, QTime(4, 5, 6)) << QStringLiteral("03/02/2026 04:05:06");
    QTest::newRow("two digits each") << at(2026, 11, 30, QTime(13, 45, 59)) << QStringLiteral("30/11/2026 13:45:59");
    // The time part is left out at exact midnight only. Half a second later it is written,
    // although it reads 00:00:00.
    QTest::newRow("half a second past midnight") << at(2026, 12, 1, QTime(0, 0, 0, 500))
                                                 << QStringLiteral("01/12/2026 00:00:00");
    QTest::newRow("milliseconds dropped") << at(2026, 12, 31, QTime(23, 59, 59, 999))
                                          << QStringLiteral("31/12/2026 23:59:59");
    // The value's own clock is printed: 18:45 in UTC stays 18:45 whatever the time zone of the
    // machine.
    QTest::newRow("UTC, its own clock") << QVariant(QDateTime(QDate(2026, 11, 30), QTime(18, 45), Qt::UTC))
                                        << QStringLiteral("30/11/2026 18:45:00");
    QTest::newRow("offset, its own clock")
        << QVariant(QDateTime(QDate(2026, 11, 30), QTime(21, 0), Qt::OffsetFromUTC, -3 * 3600))
        << QStringLiteral("30/11/2026 21:00:00");
    // A value that arrives as ISO text is converted to a date-time before it is formatted.
    QTest::newRow("ISO text") << QVariant(QStringLiteral("2026-12-01T10:00:00")) << QStringLiteral("01/12/2026 10:00:00");
    QTest::newRow("year 1000") << at(1000, 1, 1) << QStringLiteral("01/01/1000");
    QTest::newRow("year 9999") << at(9999, 12, 31, QTime(23, 59, 59)) << QStringLiteral("31/12/9999 23:59:59");
    // Years are padded to four digits, so 999 reads 0999; the rows below show that a fifth digit
    // is kept and a minus sign stands before the padding.
    QTest::newRow("year 999") << at(999, 12, 31) << QStringLiteral("31/12/0999");
    QTest::newRow("year 1") << at(1, 1, 1, QTime(12, 0)) << QStringLiteral("01/01/0001 12:00:00");
    QTest::newRow("year 10000") << at(10000, 1, 1) << QStringLiteral("01/01/10000");
    QTest::newRow("before Christ") << at(-44, 3, 15) << QStringLiteral("15/03/-0044");
}

// A date-time reads dd/mm/yyyy, with the time only when there is one: the texts Qt's
// own formatting gives for the same formats.
void TestPlatform::dateTimeText()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    TDateTimeField field;
    QCOMPARE(field.Text(value), text);
    const QDateTime when = value.toDateTime();
    // Null and invalid values have no date-time to format, so for them the empty text above is the
    // whole test.
    if (when.isValid())
        QCOMPARE(when.toString(when.time() == QTime(0, 0) ? QStringLiteral("dd/MM/yyyy")
                                                          : QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                 text);
}

void TestPlatform::labelGrowsToItsText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("autoSize");
    QTest::addColumn<bool>("grows");
    QTest::newRow("fits") << QStringLiteral("De") << 60 << true << false;
    // 40 pixels cannot hold this text. The next row repeats it with auto-size off, so a difference
    // in the result comes from the setting alone.
    QTest::newRow("too long") << QStringLiteral("Foram Geradas as seguintes Requisições") << 40 << true << true;
    QTest::newRow("too long, no auto-size") << QStringLiteral("Foram Geradas as seguintes Requisições") << 40 << false << false;
}

void TestPlatform::labelGrowsToItsText()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, autoSize);
    QFETCH(bool, grows);
    QWidget parent;
    auto *label = new TLabel(&parent);
    label->setAutoSize(autoSize);
    // The width is given while the text is still empty; it is the one below which the label may
    // not shrink.
    label->setGeometry(8, 16, width, 13);
    label->setText(text);
    // Setting the text does not resize the label by itself. Showing the parent polishes and shows
    // the label, and those events make it fit.
    parent.show();
    QCOMPARE(label->width() > width, grows);
    // Growth goes to the right: the top left corner must stay where the label was placed.
    QCOMPARE(label->pos(), QPoint(8, 16));
    if (autoSize)
        QVERIFY(label->fontMetrics().horizontalAdvance(text) <= label->width());
}

void TestPlatform::imagePicture()
{
    TImage image;
    QVERIFY(image.focusPolicy() == Qt::NoFocus);
    // A new image is not transparent, so it fills its background until setTransparent(true) turns
    // that off.
    QVERIFY(image.autoFillBackground());
    image.setTransparent(true);
    QVERIFY(!image.autoFillBackground());
    QTemporaryDir dir;
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    const QString file = dir.filePath(QStringLiteral("picture.png"));
    // A real file in a temporary directory, which is removed at the end of the test. setPicture
    // loads it by its file path just as it would a resource path.
    QVERIFY(picture.save(file));
    image.setPicture(file);
    QCOMPARE(image.Picture().size(), QSize(16, 16));
    try {
        image.setPicture(QStringLiteral(":/no/such/picture.png"));
        QFAIL("a missing picture was accepted");
    } catch (const EInvalidOperation &e) {
        // The message names the path that could not be loaded.
        QVERIFY(e.Message().contains(QStringLiteral(":/no/such/picture.png")));
    }
}

// Supplies main with a QApplication, which must exist before widgets are created. The include
// below brings in the meta-object code for the test class, since that class is declared in a
// source file and not in a header.
QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
