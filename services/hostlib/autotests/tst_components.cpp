/*
 * Drives the host library's controls with real key presses, mouse clicks and accessibility calls,
 * then compares the text, events, focus and lists that result. Most tests put a control on an
 * active form or open the pick list over a client dataset filled from a packet. A modal dialog
 * blocks the call that opens it, so a test first registers what to do with the dialog, then
 * triggers it, and reads the results once the call has returned. Errors that reach the
 * application's handler instead of the caller are collected in m_errors, which starts empty for
 * every test row.
 */
#include "tests/TestSupport.h"

#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/MaskEdit.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/BtnPesquisa.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/BusyOverlay.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/Messages.h"
#include "services/hostlib/PesquisaLista.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QtMath>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTranslator>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

struct Row
{
    QString code;
    QString name;
    QString note;
};

// A client dataset of branches: CODE, NAME and a hidden NOTE, loaded from a packet.
std::unique_ptr<TClientDataSet> Branches(const QList<Row> &rows)
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->setObjectName(QStringLiteral("cdsFilial"));
    auto *code = new TStringField(ds.get());
    code->setFieldName(QStringLiteral("CODE"));
    // Only CODE gets a display label. NAME has none, so its column title falls back to the field
    // name, which listColumnsAreVisibleFields expects as "Código" and "NAME".
    code->setDisplayLabel(QStringLiteral("Código"));
    code->setSize(4);
    code->setDataSet(ds.get());
    auto *note = new TStringField(ds.get());
    note->setFieldName(QStringLiteral("NOTE"));
    // A hidden field still receives its packet values but takes no column in the pick list, so
    // NAME is the second column and not the third.
    note->setVisible(false);
    note->setDataSet(ds.get());
    auto *name = new TStringField(ds.get());
    name->setFieldName(QStringLiteral("NAME"));
    name->setSize(30);
    name->setDataSet(ds.get());
    TDataPacket packet;
    // The packet's field order (NAME, CODE, NOTE) differs on purpose from that of the dataset's
    // fields (CODE, NOTE, NAME). Rows must be appended in the packet's order; the values reach the
    // fields by name, and the list's columns follow the dataset.
    packet.fields = {{QStringLiteral("NAME"), TPacketFieldType::String, 30},
                     {QStringLiteral("CODE"), TPacketFieldType::String, 4},
                     {QStringLiteral("NOTE"), TPacketFieldType::String, 10}};
    for (const Row &r : rows)
        packet.rows.append({r.name, r.code, r.note});
    ds->setData(packet);
    return ds;
}

// The tests count on these values. The third code holds a quote, which a key list must double, and
// its name holds a comma. Two names contain a "g", and only one contains "ga". Positions matter
// too: two steps down from the first row reach C'D.
const QList<Row> FourBranches = {{QStringLiteral("A01"), QStringLiteral("Guarulhos"), QStringLiteral("x")},
                                 {QStringLiteral("B02"), QStringLiteral("Brasília"), QStringLiteral("y")},
                                 {QStringLiteral("C'D"), QStringLiteral("Galeão, Rio"), QString()},
                                 {QStringLiteral("D04"), QStringLiteral("Confins"), QString()}};

// A shown, active top-level window to put controls on, so that focus and keys work.
std::unique_ptr<TForm> ActiveForm()
{
    auto form = std::make_unique<TForm>();
    form->resize(400, 300);
    // make_unique runs only the constructor, so AfterConstruction is called explicitly, and before
    // the form is shown.
    form->AfterConstruction();
    form->Show();
    form->activateWindow();
    // Only a warning, since the QtTest check macros return without a value and cannot be used in a
    // function that returns one. A test that needs the focus then fails at its own focus check.
    if (!QTest::qWaitForWindowActive(form.get()))
        qWarning("form did not become active");
    return form;
}

QString AccessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    // A widget without an accessible interface gives an empty name, so the comparison fails with a
    // readable message instead of a null pointer being followed.
    return iface ? iface->text(QAccessible::Name) : QString();
}

// What a message box showed, copied out before the box closes. Both strings stay null when the
// modal was some other kind of window, so a comparison with the expected text fails.
struct ModalSeen
{
    QString title;
    QString text;
};

// Records and closes the message box that `action` raises.
ModalSeen MessageBoxDuring(const std::function<void()> &action)
{
    ModalSeen seen;
    // Registered before the action runs, because the action does not return until its modal is
    // closed. A modal that is no message box is closed as well, so that the action can still
    // return and the test can fail on the empty result.
    TestSupport::WhenModal([&seen](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            seen = {box->windowTitle(), box->text()};
            box->done(QMessageBox::Ok);
        } else {
            modal->close();
        }
    });
    action();
    return seen;
}

// Like TestSupport::WhenModal, but for a modal that may not come: it stops watching
// when it goes out of scope. `seen` says whether one came.
class ModalWatch
{
public:
    explicit ModalWatch(std::function<void(QWidget *)> check)
    {
        // The timer is both sender and context, and it is a member, so the connection dies with
        // the watch and the captured `this` cannot be used after it. The object has to stay where
        // it was built for the same reason; its QTimer member already rules out copying.
        QObject::connect(&m_poll, &QTimer::timeout, &m_poll, [this, check] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                // Stopped before the check runs: the check may itself spin an event loop, and a
                // timer still running would call it again for the same modal.
                m_poll.stop();
                seen = true;
                check(modal);
            }
        });
        // Polling works while the test is blocked in a modal's own event loop, since timers fire
        // there too. Ten milliseconds keeps the wait for a dialog short.
        m_poll.start(10);
    }
    bool seen = false;

private:
    QTimer m_poll;
};

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name ends in _data
// fills the table for the slot of the same name without the ending, which then runs once per row.
// init and cleanup run around every such row, so rows share no application object and no collected
// errors.
class TestComponents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_app = std::make_unique<TApplication>();
        // The title is checked later: mensErro expects it as the title of the message box.
        m_app->setTitle(QStringLiteral("Comissaria"));
        m_errors.clear();
        // Stands in for the application's error display. An exception that a control hands to the
        // application ends up here as text, where a test can tell it from one that reached the
        // calling code.
        m_app->OnException = [this](const std::exception &e) { m_errors << QString::fromUtf8(e.what()); };
    }
    void cleanup()
    {
        // Some tests end without deactivating their overlay, overlayGuardDeactivatedEarly among
        // them. It is ended while the application object still exists; with none shown the call
        // does nothing.
        DeactiveShowAvi();
        m_app.reset();
    }

    void maskTyping_data();
    void maskTyping();
    void maskSetText_data();
    void maskSetText();
    void changeOnlyOnRealChange();
    void writeText_data();
    void writeText();
    void changeHandler_data();
    void changeHandler();
    void exitWhenFocusMovesOnTheScreen();

    void mensErro_data();
    void mensErro();
    void messagesTable_data();
    void messagesTable();

    void overlayCaptions_data();
    void overlayCaptions();
    void overlayNestingAndDeactivation();
    void overlayAnimatesWhileWaiting();
    void overlayCountsSeconds_data();
    void overlayCountsSeconds();
    void overlayGuardEveryWayOut_data();
    void overlayGuardEveryWayOut();
    void overlayGuardDeactivatedEarly();

    void listColumnsAreVisibleFields();
    void listKeys_data();
    void listKeys();
    void listCancelLeavesList();
    void listTypeToFilterMarksShown();
    void listFilterBeforeIdleGatheringEnds();
    void listFilterSameRowsWhenever_data();
    void listFilterSameRowsWhenever();
    void listFilterLineKeys();
    void listWithoutRows_data();
    void listWithoutRows();
    void listSinglePick();
    void listMarkField_data();
    void listMarkField();
    void listColumnsShowValuesWhole();
    void flatButtonPressReturnsAtOnce();

    void searchButtonRunsOnClick();
    void searchButtonPicksRow();
    void searchButtonBeforeMayStop();
    void searchButtonEmpty();

    void dateText_data();
    void dateText();
    void dateCheck_data();
    void dateCheck();
    void dateTime();
    void dateCalendar();

    void accessibleNames();

private:
    std::unique_ptr<TApplication> m_app;
    // Messages of the exceptions that reached the application's handler. A silent abort is
    // expected to leave nothing here.
    QStringList m_errors;
};

void TestComponents::maskTyping_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // The rows show the three parts of a mask: the places, whether Text keeps the literals, and
    // the character for an empty place. With ">aaaa;0; " the keys "ab" are put in upper case and
    // the two open places are blanks, so Text is "AB  ", four characters long.
    QTest::newRow("upper case") << QStringLiteral(">aaaa;0; ") << QStringLiteral("ab") << QStringLiteral("AB  ")
                                << QStringLiteral("AB  ");
    QTest::newRow("at most four") << QStringLiteral(">aaaa;0; ") << QStringLiteral("ab12x") << QStringLiteral("AB12")
                                  << QStringLiteral("AB12");
    // A refused key is dropped and uses up no place: in "a-b." the hyphen and the dot vanish, and
    // B lands directly after A.
    QTest::newRow("letters or digits only") << QStringLiteral(">aaaa;0; ") << QStringLiteral("a-b.")
                                            << QStringLiteral("AB  ") << QStringLiteral("AB  ");
    QTest::newRow("nothing typed") << QStringLiteral(">aaaa;0; ") << QString() << QStringLiteral("    ")
                                   << QStringLiteral("    ");
    QTest::newRow("date keeps literals") << QStringLiteral("99/99/9999;1; ") << QStringLiteral("18122026")
                                         << QStringLiteral("18/12/2026") << QStringLiteral("18/12/2026");
    // The "x" is refused in a digit place, so "1x8" fills the day as 18. The literals stay in Text
    // even while the month and the year are open.
    QTest::newRow("date digits only") << QStringLiteral("99/99/9999;1; ") << QStringLiteral("1x8")
                                      << QStringLiteral("18/  /    ") << QStringLiteral("18/  /    ");
    // The one row where the two results differ: the middle part is 0, so Text gives "1231" while
    // the screen shows "12/31".
    QTest::newRow("literals not stored") << QStringLiteral("00/00;0;_") << QStringLiteral("1231")
                                         << QStringLiteral("1231") << QStringLiteral("12/31");
    QTest::newRow("no mask") << QString() << QStringLiteral("ab-1") << QStringLiteral("ab-1") << QStringLiteral("ab-1");
}

void TestComponents::maskTyping()
{
    QFETCH(QString, mask);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    auto form = ActiveForm();
    auto *edit = new TMaskEdit(form.get());
    edit->setEditMask(mask);
    edit->show();
    edit->setFocus();
    // Home puts the caret on the first place, so the keys fill the mask from its start wherever
    // taking the focus left the caret.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClicks(edit, keys);
    QCOMPARE(edit->Text(), text);
    QCOMPARE(edit->EditText(), shown);
}

void TestComponents::maskSetText_data()
{
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("text");
    QTest::newRow("upper case") << QStringLiteral(">aaaa;0; ") << QStringLiteral("ab") << QStringLiteral("AB  ");
    // A leading blank is a value for its place and is not trimmed: " b" becomes " B  ", with B in
    // the second place.
    QTest::newRow("blank keeps its place") << QStringLiteral(">aaaa;0; ") << QStringLiteral(" b") << QStringLiteral(" B  ");
    QTest::newRow("too long") << QStringLiteral(">aaaa;0; ") << QStringLiteral("abcdef") << QStringLiteral("ABCD");
    QTest::newRow("empty") << QStringLiteral(">aaaa;0; ") << QString() << QStringLiteral("    ");
    QTest::newRow("date") << QStringLiteral("99/99/9999;1; ") << QStringLiteral("18/12/2026") << QStringLiteral("18/12/2026");
    // An empty string does not remove the literals of a mask that stores them, so Text of an empty
    // date is the two slashes among blanks and never an empty string.
    QTest::newRow("empty date") << QStringLiteral("99/99/9999;1; ") << QString() << QStringLiteral("  /  /    ");
    // With literals not stored, the setter takes the bare characters, the same form that Text
    // returns.
    QTest::newRow("without literals") << QStringLiteral("00/00;0;_") << QStringLiteral("1231") << QStringLiteral("1231");
}

void TestComponents::maskSetText()
{
    QFETCH(QString, mask);
    QFETCH(QString, written);
    QFETCH(QString, text);
    TMaskEdit edit;
    edit.setEditMask(mask);
    edit.setText(written);
    QCOMPARE(edit.Text(), text);
    // What Text gives, written back, stays what it is.
    edit.setText(edit.Text());
    QCOMPARE(edit.Text(), text);
}

void TestComponents::changeOnlyOnRealChange()
{
    auto form = ActiveForm();
    auto *edit = new TMaskEdit(form.get());
    edit->setEditMask(QStringLiteral(">aaaa;0; "));
    QStringList seen;
    edit->OnChange = [&](QObject *sender) {
        QCOMPARE(sender, edit);
        seen << edit->Text();
    };
    edit->show();
    // All three writes come out as "AB  ": the mask changes the case and fills up with blanks. The
    // event compares the resulting text and not the string passed in, so only the first write is
    // reported.
    edit->setText(QStringLiteral("ab"));
    edit->setText(QStringLiteral("AB"));
    edit->setText(QStringLiteral("ab  "));
    QCOMPARE(seen, QStringList{QStringLiteral("AB  ")});
    edit->setFocus();
    // End and two steps left put the caret on the third of four places, so "c" gives "ABC ". The
    // hyphen typed next is refused and must raise no event.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClicks(edit, QStringLiteral("c"));
    QTest::keyClicks(edit, QStringLiteral("-"));
    // The first Clear blanks the four places and is reported; the second finds them blank already
    // and is not.
    edit->Clear();
    edit->Clear();
    QCOMPARE(seen, (QStringList{QStringLiteral("AB  "), QStringLiteral("ABC "), QStringLiteral("    ")}));

    TEdit plain;
    int changes = 0;
    plain.OnChange = [&](QObject *) { ++changes; };
    plain.setText(QStringLiteral("x"));
    plain.setText(QStringLiteral("x"));
    plain.Clear();
    // One event for the first "x" and one for Clear. Writing the same "x" again adds none, so the
    // rule also holds without a mask.
    QCOMPARE(changes, 2);
}

void TestComponents::writeText_data()
{
    // Whatever writes the text: the edit's own setter, Qt's through a QLineEdit (what
    // uic, a completer or any generic code calls), or the text property (what item
    // delegates and widget mappers use).
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("mask"); // null: a plain TEdit
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("text");
    // Each case is run with each writer, 3 times 6 rows, so that the three ways of writing are
    // held to the same text and the same number of events. The row name joins the writer and the
    // case.
    const struct
    {
        const char *name;
        QString mask;
        QString written;
        QString text;
    } cases[] = {
        {"plain edit", QString(), QStringLiteral("ab-1"), QStringLiteral("ab-1")},
        {"upper case", QStringLiteral(">aaaa;0; "), QStringLiteral("ab"), QStringLiteral("AB  ")},
        {"blank keeps its place", QStringLiteral(">aaaa;0; "), QStringLiteral(" b"), QStringLiteral(" B  ")},
        {"blanks only: no change", QStringLiteral(">aaaa;0; "), QStringLiteral("    "), QStringLiteral("    ")},
        {"date", QStringLiteral("99/99/9999;1; "), QStringLiteral("18/12/2026"), QStringLiteral("18/12/2026")},
        {"without literals", QStringLiteral("00/00;0;_"), QStringLiteral("1231"), QStringLiteral("1231")},
    };
    for (const char *writer : {"TEdit", "QLineEdit", "property"}) {
        for (const auto &c : cases)
            QTest::addRow("%s: %s", writer, c.name) << QString::fromLatin1(writer) << c.mask << c.written << c.text;
    }
}

void TestComponents::writeText()
{
    QFETCH(QString, writer);
    QFETCH(QString, mask);
    QFETCH(QString, written);
    QFETCH(QString, text);
    std::unique_ptr<TEdit> edit;
    if (mask.isNull()) {
        edit = std::make_unique<TEdit>();
    } else {
        auto masked = std::make_unique<TMaskEdit>();
        masked->setEditMask(mask);
        edit = std::move(masked);
    }
    // The text of an untouched edit depends on the mask: an empty string for a plain edit, four
    // blanks for ">aaaa;0; ", two slashes among blanks for the date. It serves as the baseline for
    // the expected number of events.
    const QString empty = edit->Text();
    int changes = 0;
    edit->OnChange = [&](QObject *sender) {
        QCOMPARE(sender, edit.get());
        ++changes;
    };
    // QLineEdit's setText is not virtual, so the cast makes the call go to Qt's own function and
    // not to the setter of TEdit. The property route goes through the meta-object instead. Both
    // must still end in the mask's rules and in OnChange.
    auto write = [&](const QString &t) {
        if (writer == QLatin1String("TEdit"))
            edit->setText(t);
        else if (writer == QLatin1String("QLineEdit"))
            static_cast<QLineEdit *>(edit.get())->setText(t);
        else
            edit->setProperty("text", t);
    };
    // Writing blanks into a blank mask changes nothing, so that case expects no event; the other
    // cases expect one.
    const int changed = text == empty ? 0 : 1;
    write(written);
    QCOMPARE(edit->Text(), text);
    QCOMPARE(changes, changed);
    // The same string written again must not be reported, even when the mask turned it into
    // something else the first time, as with "ab" and "AB  ".
    write(written);
    QCOMPARE(changes, changed);
    // The property reads Text; written back, it changes nothing.
    QCOMPARE(edit->property("text").toString(), text);
    edit->setProperty("text", edit->property("text"));
    QCOMPARE(edit->Text(), text);
    QCOMPARE(changes, changed);
    // A null string takes the edit back to its untouched text. That is one more event where the
    // first write made one, hence 2 in total, and still 0 for the case of blanks only.
    write(QString());
    QCOMPARE(edit->Text(), empty);
    QCOMPARE(changes, 2 * changed);
    // A handler's exception may be passed to the application and not to the writer, so this makes
    // sure that none was swallowed on the way.
    QVERIFY(m_errors.isEmpty());
}

void TestComponents::changeHandler_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<bool>("silent");
    QTest::newRow("typed: error shown") << QStringLiteral("typed") << false;
    QTest::newRow("typed: silent abort") << QStringLiteral("typed") << true;
    QTest::newRow("written: error reaches the writer") << QStringLiteral("written") << false;
    QTest::newRow("written: abort reaches the writer") << QStringLiteral("written") << true;
    // Qt's code cannot take an exception: as for typing.
    QTest::newRow("written by Qt: error shown") << QStringLiteral("QLineEdit") << false;
    QTest::newRow("written by Qt: silent abort") << QStringLiteral("QLineEdit") << true;
}

void TestComponents::changeHandler()
{
    QFETCH(QString, way);
    QFETCH(bool, silent);
    auto form = ActiveForm();
    auto *edit = new TMaskEdit(form.get());
    edit->show();
    edit->setFocus();
    // The handler fails on purpose in one of two ways: a silent abort, or an exception with a
    // message.
    edit->OnChange = [silent](QObject *) {
        if (silent)
            Abort();
        throw Exception(QStringLiteral("falhou"));
    };
    QString caught;
    try {
        if (way == QLatin1String("typed"))
            QTest::keyClicks(edit, QStringLiteral("a"));
        else if (way == QLatin1String("written"))
            edit->setText(QStringLiteral("a"));
        else
            static_cast<QLineEdit *>(edit)->setText(QStringLiteral("a"));
    } catch (const EAbort &) {
        caught = QStringLiteral("abort");
    } catch (const Exception &e) {
        caught = e.Message();
    }
    // Typing and Qt's own setter run the handler below Qt code, so the exception goes to the
    // application. Only the edit's own setter lets it through to the caller.
    const bool guarded = way != QLatin1String("written");
    // The handler runs after the change, and its failure does not take the change back. With
    // "typed" and not silent, m_errors holds "falhou" and nothing is caught; with "written" and
    // silent, the caller gets the abort and m_errors stays empty.
    QCOMPARE(edit->Text(), QStringLiteral("a"));
    QCOMPARE(m_errors, guarded && !silent ? QStringList{QStringLiteral("falhou")} : QStringList());
    QCOMPARE(caught, guarded ? QString() : silent ? QStringLiteral("abort") : QStringLiteral("falhou"));
}

void TestComponents::exitWhenFocusMovesOnTheScreen()
{
    auto form = ActiveForm();
    auto *first = new TMaskEdit(form.get());
    auto *second = new TEdit(form.get());
    second->move(0, 40);
    first->show();
    second->show();
    QStringList exits;
    first->OnExit = [&](QObject *s) { exits << (s == first ? QStringLiteral("first") : QStringLiteral("?")); };
    second->OnExit = [&](QObject *) { exits << QStringLiteral("second"); };
    first->setFocus();
    // Focus changes can arrive after the call that asks for them, so each step waits for the
    // expected widget before going on. Without the wait the exits could be read too early or come
    // in another order.
    QTRY_COMPARE(QApplication::focusWidget(), first);
    // Tab goes from the first edit to the second because Qt's default tab order is the order of
    // creation.
    QTest::keyClick(first, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), second);
    QCOMPARE(exits, QStringList{QStringLiteral("first")});
    auto *date = new TDateEditPlus(form.get());
    date->move(0, 80);
    date->show();
    date->OnExit = [&](QObject *s) { exits << (s == date ? QStringLiteral("date") : QStringLiteral("?")); };
    // The composite date control passes the focus on to its inner edit, which is why the wait is
    // for Edit() and not for the control itself. Its exit is still expected with the outer control
    // as the sender.
    date->SetFocus();
    QTRY_COMPARE(QApplication::focusWidget(), date->Edit());
    first->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QCOMPARE(exits, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("date")}));
    // Emptied so that the check at the end sees only what the switch to another window causes.
    exits.clear();
    first->setFocus();

    // Another window taking the focus is no exit.
    auto other = ActiveForm();
    auto *elsewhere = new TEdit(other.get());
    elsewhere->show();
    elsewhere->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), elsewhere);
    QVERIFY(exits.isEmpty());
}

void TestComponents::mensErro_data()
{
    QTest::addColumn<bool>("abort");
    QTest::newRow("aborts") << true;
    QTest::newRow("returns") << false;
}

void TestComponents::mensErro()
{
    QFETCH(bool, abort);
    bool aborted = false;
    bool returned = false;
    const ModalSeen seen = MessageBoxDuring([&] {
        try {
            // Returns or raises only after the box is closed, which MessageBoxDuring does from
            // inside the box's event loop. The flag decides between EAbort and a normal return;
            // the text is shown in both cases.
            MensErro(QStringLiteral("Filial não cadastrada."), abort);
            returned = true;
        } catch (const EAbort &) {
            aborted = true;
        }
    });
    QCOMPARE(seen.text, QStringLiteral("Filial não cadastrada."));
    QCOMPARE(seen.title, QStringLiteral("Comissaria"));
    QCOMPARE(aborted, abort);
    QCOMPARE(returned, !abort);
}

void TestComponents::messagesTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("found") << QStringLiteral("ERR02") << QStringLiteral("Companhia inválida.");
    // Two lines in the table have the key ERR01, and the earlier one counts.
    QTest::newRow("first line wins") << QStringLiteral("ERR01") << QStringLiteral("Filial inválida.");
    // Only the first bar separates key and text, so "ERR03|a|b" keeps the second bar as part of
    // its text.
    QTest::newRow("text keeps its bars") << QStringLiteral("ERR03") << QStringLiteral("a|b");
    // An entry with an empty text counts as found and gives an empty string. That differs from a
    // missing key, which gives a message naming the key.
    QTest::newRow("empty text") << QStringLiteral("ERR04") << QString();
    QTest::newRow("missing") << QStringLiteral("ERR99") << QStringLiteral("Mensagem não cadastrada: ERR99");
    QTest::newRow("a line without a bar is no entry") << QStringLiteral("ERR05")
                                                      << QStringLiteral("Mensagem não cadastrada: ERR05");
    QTest::newRow("keys are exact") << QStringLiteral("err02") << QStringLiteral("Mensagem não cadastrada: err02");
}

void TestComponents::messagesTable()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    TMessages messages;
    messages.setLines({QStringLiteral("ERR01|Filial inválida."), QStringLiteral("ERR02|Companhia inválida."),
                       QStringLiteral("ERR01|outra"), QStringLiteral("ERR03|a|b"), QStringLiteral("ERR04|"),
                       QStringLiteral("ERR05")});
    QCOMPARE(messages.Msg(key), text);
}

void TestComponents::overlayCaptions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::newRow("generating") << QStringLiteral("pt_BR") << 1 << QStringLiteral("Gerando requisições…");
    QTest::newRow("searching") << QStringLiteral("pt_BR") << 6 << QStringLiteral("Pesquisando…");
    QTest::newRow("other") << QStringLiteral("pt_BR") << 3 << QStringLiteral("Processando…");
    // With the host library's catalogue, as the host installs it for --lang en.
    QTest::newRow("en: generating") << QStringLiteral("en") << 1 << QStringLiteral("Generating requisitions…");
    QTest::newRow("en: searching") << QStringLiteral("en") << 6 << QStringLiteral("Searching…");
    QTest::newRow("en: other") << QStringLiteral("en") << 3 << QStringLiteral("Processing…");
}

void TestComponents::overlayCaptions()
{
    QFETCH(QString, language);
    QFETCH(int, kind);
    QFETCH(QString, caption);
    // A QTranslator takes itself off the application when it is destroyed, so the English texts
    // end with this row and the next one starts with the Portuguese source texts again.
    QTranslator english;
    if (language == QLatin1String("en")) {
        // Needs the environment variable TRANSLATIONS_DIR to name the folder with the compiled
        // catalogue. Without it the load fails, and the English rows fail here instead of at the
        // caption.
        QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/hostlib_en.qm")));
        QCoreApplication::installTranslator(&english);
    }
    auto main = ActiveForm();
    ActiveShowAvi(main.get(), kind);
    TBusyOverlay *overlay = ShowAviOverlay();
    QVERIFY(overlay);
    QCOMPARE(overlay->parentWidget(), main.get());
    QCOMPARE(overlay->Caption(), caption);
    QCOMPARE(AccessibleName(overlay), caption);
    QVERIFY(overlay->isVisible());
    // The overlay is a child of the form, so its geometry is in the form's coordinates and equals
    // the form's rect when it covers everything. Checking again after the resize proves that it
    // follows the form and is not sized just once.
    QCOMPARE(overlay->geometry(), main->rect());
    main->resize(500, 380);
    QCOMPARE(overlay->geometry(), main->rect());
}

void TestComponents::overlayNestingAndDeactivation()
{
    DeactiveShowAvi(); // none shown: nothing happens
    QVERIFY(!ShowAviOverlay());

    auto main = ActiveForm();
    ActiveShowAvi(main.get(), 6);
    // A QPointer turns null when its object is deleted, so the later check tells a destroyed
    // overlay from one that is only hidden.
    QPointer<TBusyOverlay> first = ShowAviOverlay();
    ActiveShowAvi(main.get(), 1);
    // A second activation on the same form reuses the overlay and changes only its caption, so
    // there is never a second one on top of the first.
    QCOMPARE(ShowAviOverlay(), first.data());
    QCOMPARE(first->Caption(), QStringLiteral("Gerando requisições…"));
    QCOMPARE(main->findChildren<TBusyOverlay *>().size(), 1);
    // Activations are not counted: one deactivation ends the overlay although two calls showed it.
    // The deactivation that would pair with the second call then finds nothing to do.
    DeactiveShowAvi();
    QVERIFY(!first);
    QVERIFY(!ShowAviOverlay());
    QVERIFY(main->findChildren<TBusyOverlay *>().isEmpty());
    DeactiveShowAvi();

    // Without a form to cover there is nothing to show.
    ActiveShowAvi(nullptr, 1);
    QVERIFY(!ShowAviOverlay());
}

void TestComponents::overlayGuardEveryWayOut_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("normal return") << 0;
    QTest::newRow("Exception") << 1;
    QTest::newRow("silent abort") << 2;
    QTest::newRow("standard exception") << 3;
}

void TestComponents::overlayGuardEveryWayOut()
{
    QFETCH(int, way);
    auto main = ActiveForm();
    bool shownDuringCall = false;
    // The guard lives in the lambda, so it is destroyed while the exception unwinds, before the
    // catch block below runs. Declared outside the try block, it would still be showing the
    // overlay there.
    auto guardedCall = [&] {
        TShowAviGuard busy(main.get(), 1);
        shownDuringCall = ShowAviOverlay() && ShowAviOverlay()->isVisible();
        // The cases need no break: 1 and 3 throw, and Abort in case 2 raises as well. Only case 0
        // reaches the end of the lambda.
        switch (way) {
        case 1: throw Exception(QStringLiteral("servidor fora do ar"));
        case 2: Abort();
        case 3: throw std::runtime_error("falha");
        default: break;
        }
    };
    try {
        guardedCall();
        // Reached only when the call returned normally, so a case that was meant to throw and did
        // not fails here.
        QCOMPARE(way, 0);
    } catch (const std::exception &) {
        // What a handler sees: the overlay is already gone when it runs.
        QVERIFY(!ShowAviOverlay());
        QVERIFY(way != 0);
    }
    QVERIFY(shownDuringCall);
    QVERIFY(!ShowAviOverlay());
    QVERIFY(main->findChildren<TBusyOverlay *>().isEmpty());
}

void TestComponents::overlayGuardDeactivatedEarly()
{
    auto main = ActiveForm();
    {
        TShowAviGuard busy(main.get(), 1);
        busy.Deactivate();
        QVERIFY(!ShowAviOverlay());
        // Whatever comes next shows its own overlay; the guard's end leaves it alone.
        ActiveShowAvi(main.get(), 6);
    }
    QVERIFY(ShowAviOverlay());
    QCOMPARE(ShowAviOverlay()->Caption(), QStringLiteral("Pesquisando…"));
}

void TestComponents::overlayCountsSeconds_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("oneSecond");
    QTest::newRow("pt_BR") << QStringLiteral("pt_BR") << QStringLiteral("Pesquisando… — 1 s decorridos");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Searching… — 1 s elapsed");
}

// The seconds follow the caption from the first on, a caption set later too, and go
// with the overlay.
void TestComponents::overlayCountsSeconds()
{
    QFETCH(QString, language);
    QFETCH(QString, oneSecond);
    QTranslator english;
    if (language == QLatin1String("en")) {
        QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/hostlib_en.qm")));
        QCoreApplication::installTranslator(&english);
    }
    auto main = ActiveForm();
    QElapsedTimer clock;
    // Started before the overlay is shown, so the clock is never behind the overlay's own count.
    // Started later, it could read a little under 1000 ms when the first second appears, and the
    // check below would fail by chance.
    clock.start();
    ActiveShowAvi(main.get(), 6);
    TBusyOverlay *overlay = ShowAviOverlay();
    QVERIFY(overlay);
    // During the first second the text is the bare caption; a count of zero is not shown.
    QCOMPARE(overlay->Text(), overlay->Caption());
    QTRY_COMPARE_WITH_TIMEOUT(overlay->Text(), oneSecond, 5000);
    QVERIFY(clock.elapsed() >= 1000);
    QCOMPARE(AccessibleName(overlay), oneSecond);
    // The blanks around the number keep "12 s" from matching, and leaving out the last word makes
    // the check fit both languages.
    QTRY_VERIFY_WITH_TIMEOUT(overlay->Text().contains(QLatin1String(" 2 s ")), 5000);
    QVERIFY(clock.elapsed() >= 2000);
    // A caption set while waiting replaces only the part before the dash. The count goes on and
    // does not start again.
    overlay->setCaption(QStringLiteral("Outro"));
    QVERIFY2(overlay->Text().startsWith(QStringLiteral("Outro — ")), qPrintable(overlay->Text()));
    DeactiveShowAvi();
    // The next overlay counts from zero.
    ActiveShowAvi(main.get(), 6);
    QCOMPARE(ShowAviOverlay()->Text(), ShowAviOverlay()->Caption());
    DeactiveShowAvi();
}

void TestComponents::overlayAnimatesWhileWaiting()
{
    auto main = ActiveForm();
    ActiveShowAvi(main.get(), 6);
    TBusyOverlay *overlay = ShowAviOverlay();
    QVERIFY(overlay);
    const int frames = overlay->FramesPainted();
    QVERIFY(frames >= 1); // drawn at once, before the caller waits
    // A set, so that a phase seen in several passes counts once. Four different values prove that
    // the wheel moves and does not merely repaint in the same position.
    QSet<int> phases{overlay->Phase()};
    // What the call loop does while it waits for the server: no user input, but
    // timers and painting. Bounded: stops after three seconds whatever happens.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // Both conditions have to be met, because the phase could advance without a repaint and a
    // repaint could show the same phase. With 1 frame at the start, the loop runs until 5 frames
    // and 4 phases have been seen, or until time is up.
    while ((phases.size() < 4 || overlay->FramesPainted() < frames + 4) && clock.elapsed() < 3000) {
        loop.processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        phases.insert(overlay->Phase());
    }
    QVERIFY2(phases.size() >= 4, "the wheel did not turn");
    QVERIFY2(overlay->FramesPainted() >= frames + 4, "the overlay was not repainted");
}

void TestComponents::listColumnsAreVisibleFields()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    QStringList headers;
    int rows = 0;
    QString title;
    // The dialog exists only while PesquisaLista runs, so the title, headers and row count are
    // copied into variables of the test and compared afterwards. A check that fails inside the
    // lambda leaves only the lambda.
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        QAbstractItemModel *model = dialog->View()->model();
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal).toString();
        rows = model->rowCount();
        // Row 1, column 1 is the second branch's name: the hidden NOTE, declared between CODE and
        // NAME, does not shift the column.
        QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("Brasília"));
        dialog->reject();
    });
    QString list;
    // The text before the bar is the window title; the text after it is the message for a dataset
    // without rows, which is not needed here.
    PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), false, list);
    QCOMPARE(title, QStringLiteral("Filial"));
    QCOMPARE(headers, (QStringList{QStringLiteral("Código"), QStringLiteral("NAME")}));
    QCOMPARE(rows, 4);
}

void TestComponents::listKeys_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QList<int>>("keys"); // Qt key codes pressed on the list before Enter
    QTest::addColumn<QString>("after");
    QTest::newRow("pre-marked kept") << QStringLiteral("'B02'") << QList<int>{} << QStringLiteral("'B02'");
    // The list opens on the first row, so Space marks A01. It joins B02, which was marked by the
    // incoming list, and the result is 'A01','B02'.
    QTest::newRow("space toggles") << QStringLiteral("'B02'") << QList<int>{Qt::Key_Space} << QStringLiteral("'A01','B02'");
    QTest::newRow("space twice") << QString() << QList<int>{Qt::Key_Space, Qt::Key_Space} << QString();
    QTest::newRow("toggle off") << QStringLiteral("'A01','D04'") << QList<int>{Qt::Key_Space}
                                << QStringLiteral("'D04'");
    // Two steps down reach the code C'D. Its quote is doubled in the result, giving 'C''D', so the
    // quote inside the code cannot be taken for the end of the key.
    QTest::newRow("quotes and commas") << QString() << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Space}
                                       << QStringLiteral("'C''D'");
    // The result is built by walking the rows and not by extending the incoming list, so
    // 'D04','B02' comes back as 'B02','D04'. For the same reason a key without a row, such as
    // 'ZZ9', is dropped.
    QTest::newRow("row order, not list order") << QStringLiteral("'D04','B02'") << QList<int>{}
                                               << QStringLiteral("'B02','D04'");
    QTest::newRow("unknown keys drop") << QStringLiteral("'ZZ9','B02'") << QList<int>{} << QStringLiteral("'B02'");
    // Negative numbers are no key codes: -1 stands for a click on the button that marks all rows,
    // -2 for the one that unmarks all.
    QTest::newRow("mark all") << QString() << QList<int>{-1} << QStringLiteral("'A01','B02','C''D','D04'");
    QTest::newRow("mark none") << QStringLiteral("'A01','B02'") << QList<int>{-2} << QString();
}

void TestComponents::listKeys()
{
    QFETCH(QString, before);
    QFETCH(QList<int>, keys);
    QFETCH(QString, after);
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QTableView *view = dialog->View();
        // Keys act on the focused list, and the dialog may not have settled its focus when the
        // handler is called.
        QTRY_COMPARE(QApplication::focusWidget(), view);
        for (int key : keys) {
            if (key < 0) {
                auto *button = dialog->findChild<QPushButton *>(key == -1 ? QStringLiteral("MarcarTodos")
                                                                          : QStringLiteral("DesmarcarTodos"));
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton);
            } else {
                QTest::keyClick(view, Qt::Key(key));
            }
        }
        QTest::keyClick(view, Qt::Key_Return);
    });
    QString list = before;
    // Accepting counts as success even with nothing marked: the "space twice" and "mark none" rows
    // expect true together with an empty list.
    QVERIFY(PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), false, list));
    QCOMPARE(list, after);
}

void TestComponents::listCancelLeavesList()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        // Marks A01 before cancelling, so the test shows that a mark made in the dialog is thrown
        // away and not merely that an untouched list stays the same.
        QTest::keyClick(dialog->View(), Qt::Key_Space);
        QTest::keyClick(dialog->View(), Qt::Key_Escape);
    });
    QString list = QStringLiteral("'B02'");
    QVERIFY(!PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), false, list));
    QCOMPARE(list, QStringLiteral("'B02'"));
}

void TestComponents::listTypeToFilterMarksShown()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    int shown = -1;
    int shownAfterBackspace = -1;
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QTableView *view = dialog->View();
        // Keys typed on the list go to the filter line. "Gx" matches nothing, and Backspace takes
        // it back to "G", which brings both matching rows into view again.
        QTest::keyClicks(view, QStringLiteral("Gx"));
        QTest::keyClick(view, Qt::Key_Backspace);
        shownAfterBackspace = view->model()->rowCount();
        QCOMPARE(dialog->FilterEdit()->text(), QStringLiteral("G"));
        // "G" matches Guarulhos, Galeão and nothing else (case does not matter:
        // "Brasília" has no g).
        QTest::keyClicks(view, QStringLiteral("a"));
        shown = view->model()->rowCount();
        // The button marks only the rows the filter lets through. The result is therefore the
        // single key 'C''D' and not all four.
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("MarcarTodos")), Qt::LeftButton);
        QTest::keyClick(view, Qt::Key_Return);
    });
    QString list;
    QVERIFY(PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), false, list));
    QCOMPARE(shownAfterBackspace, 2);
    QCOMPARE(shown, 1);
    QCOMPARE(list, QStringLiteral("'C''D'"));
}

void TestComponents::listFilterBeforeIdleGatheringEnds()
{
    QList<Row> rows;
    // Codes run from K0000 to K4999. The filter "k49" fits K4900 to K4999, which is 100 rows, and
    // "k4999" fits one. The names hold no "k", so they add no matches.
    for (int i = 0; i < 5000; ++i)
        rows.append({QStringLiteral("K%1").arg(i, 4, 10, QLatin1Char('0')), QStringLiteral("Filial %1").arg(i), QString()});
    auto ds = Branches(rows);
    // No event loop runs between the opening and the keys: nothing was gathered yet.
    TPesquisaDialog dialog(ds.get(), QStringLiteral("Filiais"), true);
    QTest::keyClicks(dialog.View(), QStringLiteral("k49"));
    QCOMPARE(dialog.View()->model()->rowCount(), 100);
    QTest::keyClicks(dialog.View(), QStringLiteral("99"));
    QCOMPARE(dialog.View()->model()->rowCount(), 1);
    QCOMPARE(dialog.View()->model()->index(0, 0).data().toString(), QStringLiteral("K4999"));
}

void TestComponents::listFilterSameRowsWhenever_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("codes");
    const QString A = QStringLiteral("A01"), B = QStringLiteral("B02"), C = QStringLiteral("C03"),
                  D = QStringLiteral("D04"), E = QStringLiteral("E05");
    // The filter ignores case beyond plain ASCII: "são" finds the row stored as "SÃO PAULO".
    QTest::newRow("capital with tilde") << QStringLiteral("são") << QStringList{A};
    // Case is folded one character at a time, so the sharp s is not widened to "ss". "STRASSE"
    // finds nothing, while "straße" finds the row.
    QTest::newRow("sharp s is no ss") << QStringLiteral("STRASSE") << QStringList{};
    QTest::newRow("sharp s typed") << QStringLiteral("straße") << QStringList{B};
    // The micro sign in the data and the Greek capital mu typed here are different characters that
    // share the small mu as their folded form. The Kelvin sign and the letter k in a row below are
    // a similar pair.
    QTest::newRow("micro sign as Greek capital mu") << QStringLiteral("\u039c-") << QStringList{C};
    QTest::newRow("capital c cedilla") << QStringLiteral("ÇO") << QStringList{C};
    QTest::newRow("beyond Latin-1") << QStringLiteral("\u01c6 ltda") << QStringList{D};
    QTest::newRow("Kelvin sign as k") << QStringLiteral("k kelvin") << QStringList{E};
    QTest::newRow("a date, midnight or not") << QStringLiteral("01/12/2026") << QStringList{A, C};
    // Row C is half a second past midnight, so its time is shown and reads 00:00:00. Row A is at
    // midnight exactly and shows the date alone, so only C matches. Both match when the filter is
    // just the date.
    QTest::newRow("midnight shows no time") << QStringLiteral("2026 00:00:00") << QStringList{C};
    QTest::newRow("a time") << QStringLiteral("13:05:09") << QStringList{B};
    // The first row's name ends in "PAULO" and its date begins with "01". The texts of two columns
    // must not run together into a match that no single column contains.
    QTest::newRow("no match across columns") << QStringLiteral("paulo01") << QStringList{};
    QTest::newRow("a plain row") << QStringLiteral("k2002") << QStringList{QStringLiteral("K2002")};
    QTest::newRow("the last plain row") << QStringLiteral("FILIAL 4998") << QStringList{QStringLiteral("K4998")};
}

// The rows a filter shows are the same whether it is typed at once after opening,
// after part of the rows' texts were gathered while idle, or after all of them were.
// The marked rows are spread over the slices the dialog gathers in.
void TestComponents::listFilterSameRowsWhenever()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, codes);
    const QMap<int, QList<QVariant>> marked{
        {0, {QStringLiteral("A01"), QStringLiteral("SÃO PAULO"), QDateTime(QDate(2026, 12, 1), QTime(0, 0))}},
        {1999, {QStringLiteral("B02"), QStringLiteral("Straße"), QDateTime(QDate(2026, 12, 2), QTime(13, 5, 9))}},
        {2000, {QStringLiteral("C03"), QStringLiteral("µ-Serviço"), QDateTime(QDate(2026, 12, 1), QTime(0, 0, 0, 500))}},
        {2001, {QStringLiteral("D04"), QStringLiteral("\u01c4 Ltda"), QVariant()}},
        {4999, {QStringLiteral("E05"), QStringLiteral("\u212a Kelvin"), QVariant()}}};
    TClientDataSet ds;
    TDataPacket packet;
    packet.fields = {{QStringLiteral("CODE"), TPacketFieldType::String, 5},
                     {QStringLiteral("NAME"), TPacketFieldType::String, 30},
                     {QStringLiteral("WHEN"), TPacketFieldType::DateTime, 0}};
    // The five marked rows replace the plain ones at their index; every other row gets a code and
    // a name made from its number. This is why K2002 is the first plain row after the marked ones
    // and K4998 the last.
    for (int i = 0; i < 5000; ++i)
        packet.rows.append(marked.value(i, {QStringLiteral("K%1").arg(i, 4, 10, QLatin1Char('0')),
                                            QStringLiteral("Filial %1").arg(i), QVariant()}));
    ds.setData(packet);
    // A new dialog for each number of event loop passes, because the gathered texts belong to the
    // dialog. With 0 passes the filter meets rows whose texts have not been gathered.
    for (int idle : {0, 1, 10}) {
        TPesquisaDialog dialog(&ds, QStringLiteral("Filiais"), true);
        for (int i = 0; i < idle; ++i)
            QCoreApplication::processEvents();
        dialog.FilterEdit()->setText(filter);
        const QAbstractItemModel *shown = dialog.View()->model();
        QStringList found;
        // Reads the codes in the order shown, so the comparison covers the sequence of the rows as
        // well as which ones remain.
        for (int r = 0; r < shown->rowCount(); ++r)
            found << shown->index(r, 0).data().toString();
        QVERIFY2(found == codes, qPrintable(QStringLiteral("after %1 idle passes: %2").arg(idle).arg(found.join(u' '))));
    }
}

void TestComponents::listFilterLineKeys()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QLineEdit *filter = dialog->FilterEdit();
        filter->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), filter);
        // On the list, Space toggles the mark; in the filter line it is an ordinary character.
        // "BRA SÍ" with its blank matches no name, so no row is left.
        QTest::keyClicks(filter, QStringLiteral("BRA SÍ")); // a blank is text here
        QCOMPARE(dialog->View()->model()->rowCount(), 0);
        filter->clear();
        QTest::keyClicks(filter, QStringLiteral("BRAS"));
        QCOMPARE(dialog->View()->model()->rowCount(), 1);
        QTest::keyClick(filter, Qt::Key_Down); // to the list
        QTRY_COMPARE(QApplication::focusWidget(), dialog->View());
        QTest::keyClick(dialog->View(), Qt::Key_Space);
        filter->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), filter);
        // Return in the filter line accepts the dialog just as it does on the list, keeping the
        // mark set before the focus came back.
        QTest::keyClick(filter, Qt::Key_Return);
    });
    QString list;
    QVERIFY(PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), false, list));
    QCOMPARE(list, QStringLiteral("'B02'"));
}

void TestComponents::listWithoutRows_data()
{
    QTest::addColumn<QString>("dialogText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("split at the bar") << QStringLiteral("Companhia|Não há companhia cadastrada.")
                                      << QStringLiteral("Companhia") << QStringLiteral("Não há companhia cadastrada.");
    // Only the first bar separates the title from the message, so "A|B|C" gives the title "A" and
    // the text "B|C".
    QTest::newRow("first bar only") << QStringLiteral("A|B|C") << QStringLiteral("A") << QStringLiteral("B|C");
}

void TestComponents::listWithoutRows()
{
    QFETCH(QString, dialogText);
    QFETCH(QString, title);
    QFETCH(QString, text);
    auto ds = Branches({});
    TDataSource source;
    source.setDataSet(ds.get());
    QString list = QStringLiteral("'A01'");
    // Starts as true, so the false checked below has to come from the call. The incoming list must
    // survive too, as it does after a cancel.
    bool result = true;
    const ModalSeen seen = MessageBoxDuring(
        [&] { result = PesquisaLista(&source, QStringLiteral("CODE"), dialogText, false, list); });
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, text);
    QVERIFY(!result);
    QCOMPARE(list, QStringLiteral("'A01'"));
}

void TestComponents::listSinglePick()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    // Starts as true for the same kind of reason: if the handler never looked at the model, the
    // later check would fail instead of passing by default.
    bool hasMarks = true;
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        hasMarks = dialog->View()->model()->index(0, 0).data(Qt::CheckStateRole).isValid();
        QTest::keyClick(dialog->View(), Qt::Key_Down);
        // In a list for one pick Space marks nothing. The row that is current on Enter is the
        // result and replaces the incoming 'A01' instead of being added to it. Key_Enter is the
        // key of the number pad and must work like Return.
        QTest::keyClick(dialog->View(), Qt::Key_Space);
        QTest::keyClick(dialog->View(), Qt::Key_Enter);
    });
    QString list = QStringLiteral("'A01'");
    QVERIFY(PesquisaLista(&source, QStringLiteral("CODE"), QStringLiteral("Filial|Sem filiais."), true, list));
    QVERIFY(!hasMarks);
    QCOMPARE(list, QStringLiteral("'B02'"));
}

void TestComponents::searchButtonRunsOnClick()
{
    auto form = ActiveForm();
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    auto *button = new TBtnPesquisa(form.get());
    button->setDataSource(&source);
    button->show();
    int clicks = 0;
    int befores = 0;
    // A button with its own OnClick handler runs just that, even with a data source set: the
    // search does not start, so OnBeforePesq is not called.
    button->OnClick = [&](QObject *) { ++clicks; };
    button->OnBeforePesq = [&](QObject *, bool &) { ++befores; };
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(befores, 0);
    // A button that takes no focus leaves it in the edit the user was in, so a click on it causes
    // no exit event there.
    QCOMPARE(button->focusPolicy(), Qt::NoFocus);

    // Without a data source a click is a click, also with the search events set.
    auto *plain = new TBtnPesquisa(form.get());
    plain->show();
    plain->OnClick = [&](QObject *) { ++clicks; };
    QTest::mouseClick(plain, Qt::LeftButton);
    QCOMPARE(clicks, 2);
}

void TestComponents::searchButtonPicksRow()
{
    auto form = ActiveForm();
    auto *edit = new TMaskEdit(form.get());
    edit->show();
    auto *other = new TEdit(form.get());
    other->move(0, 40);
    other->show();
    // The focus starts on an unrelated edit. Finding it on the associate afterwards then proves
    // that the search moved it.
    other->setFocus();
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    auto *button = new TBtnPesquisa(form.get());
    button->move(200, 0);
    button->setDataSource(&source);
    button->setAssociate(edit);
    button->setTitle(QStringLiteral("Filiais"));
    button->show();
    QStringList log;
    button->OnBeforePesq = [&](QObject *sender, bool &allow) {
        QCOMPARE(sender, button);
        QVERIFY(allow);
        log << QStringLiteral("before");
    };
    button->OnAfterPesq = [&](QObject *) {
        // RecNo counts from 1. Two steps down from the first row reach row index 2, so the event
        // must see record 3 with the code C'D: the dataset is moved before OnAfterPesq is called.
        log << QStringLiteral("after %1 %2").arg(ds->RecNo()).arg(ds->FieldByName(QStringLiteral("CODE"))->AsString());
    };
    QString title;
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        log << QStringLiteral("dialog");
        QTest::keyClick(dialog->View(), Qt::Key_Down);
        QTest::keyClick(dialog->View(), Qt::Key_Down);
        QTest::keyClick(dialog->View(), Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(title, QStringLiteral("Filiais"));
    QCOMPARE(log, (QStringList{QStringLiteral("before"), QStringLiteral("dialog"), QStringLiteral("after 3 C'D")}));
    // The associate has the focus of the screen (the window gets it back once it is
    // active again).
    QCOMPARE(form->focusWidget(), edit);

    // It opens on the current row. Cancel: no after event, the current row stays.
    int openedOn = -1;
    TestSupport::WhenModal([&](QWidget *modal) {
        openedOn = qobject_cast<TPesquisaDialog *>(modal)->CurrentRow();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // CurrentRow counts from 0, so 2 is the same row as record 3, the one picked before.
    QCOMPARE(openedOn, 2);
    // Three entries from the first search and one more "before" from the second. The second
    // handler writes no "dialog" entry, and a cancelled search must add no "after".
    QCOMPARE(log.size(), 4);
    QCOMPARE(ds->RecNo(), 3);
}

void TestComponents::searchButtonBeforeMayStop()
{
    auto ds = Branches(FourBranches);
    TDataSource source;
    source.setDataSet(ds.get());
    TBtnPesquisa button;
    button.setDataSource(&source);
    bool afters = false;
    // The flag comes in as true, and a handler that sets it to false ends the search before any
    // dialog opens.
    button.OnBeforePesq = [](QObject *, bool &allow) { allow = false; };
    button.OnAfterPesq = [&](QObject *) { afters = true; };
    // Should a dialog appear anyway, close it and say so.
    ModalWatch watch([](QWidget *modal) { modal->close(); });
    button.Click();
    QVERIFY(!watch.seen);
    QVERIFY(!afters);
}

void TestComponents::searchButtonEmpty()
{
    auto ds = Branches({});
    TDataSource source;
    source.setDataSet(ds.get());
    TBtnPesquisa button;
    button.setDataSource(&source);
    button.setEmptyError(QStringLiteral("Não há filial cadastrada."));
    bool afters = false;
    button.OnAfterPesq = [&](QObject *) { afters = true; };
    // With no rows the button shows its EmptyError text in a message box instead of opening the
    // list, and OnAfterPesq stays silent because nothing was picked.
    const ModalSeen seen = MessageBoxDuring([&] { button.Click(); });
    QCOMPARE(seen.text, QStringLiteral("Não há filial cadastrada."));
    QVERIFY(!afters);
}

void TestComponents::dateText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("day");
    // Only the digits are typed, as the mask supplies the slashes. Names that differ per row make
    // sure that the weekday is worked out from the date.
    QTest::newRow("a friday") << QStringLiteral("18122026") << true << QStringLiteral("Sexta-feira");
    QTest::newRow("a sunday") << QStringLiteral("20122026") << true << QStringLiteral("Domingo");
    QTest::newRow("a saturday") << QStringLiteral("19122026") << true << QStringLiteral("Sábado");
    QTest::newRow("no such day") << QStringLiteral("31022026") << false << QString();
    QTest::newRow("unfinished") << QStringLiteral("1812") << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
}

void TestComponents::dateText()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QString, day);
    auto form = ActiveForm();
    auto *date = new TDateEditPlus(form.get());
    date->setValidDateColor(Qt::darkGreen);
    date->show();
    int changes = 0;
    date->OnChange = [&](QObject *sender) {
        QCOMPARE(sender, date);
        ++changes;
    };
    date->setFocus();
    // The keys go to the inner edit, which holds the mask; the outer control only passes the focus
    // on to it.
    QTest::keyClick(date->Edit(), Qt::Key_Home);
    QTest::keyClicks(date->Edit(), typed);
    QCOMPARE(date->IsValidDate(), valid);
    QCOMPARE(date->DayName(), day);
    QCOMPARE(date->Edit()->toolTip(), day);
    QCOMPARE(date->Edit()->palette().color(QPalette::Text) == QColor(Qt::darkGreen), valid);
    QCOMPARE(date->GetDate().isValid(), valid);
    // One event for each digit typed and none for the slashes stepped over: 8 for a whole date, 4
    // for "1812" and 0 when nothing is typed.
    QCOMPARE(changes, int(typed.size()));
    if (valid)
        QCOMPARE(date->GetDate(), QDateTime(QDate::fromString(typed, QStringLiteral("ddMMyyyy")), QTime(0, 0)));

    // The seven names start with Sunday. Every replacement has three letters, so a length of 3
    // shows that the name now comes from the new list, without the date being typed again.
    date->setNomeSemana({QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                         QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")});
    if (valid)
        QCOMPARE(date->DayName().size(), 3);
}

void TestComponents::dateCheck_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("valid") << QStringLiteral("18/12/2026") << true;
    // An empty date passes this check although IsValidDate is false for it. The check lets a field
    // stay empty and rejects only something typed that is no date.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("no such day") << QStringLiteral("30/02/2026") << false;
    QTest::newRow("no such month") << QStringLiteral("01/13/2026") << false;
    QTest::newRow("unfinished") << QStringLiteral("18/12/20") << false;
}

void TestComponents::dateCheck()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    auto form = ActiveForm();
    auto *date = new TDateEditPlus(form.get());
    auto *other = new TEdit(form.get());
    other->move(0, 40);
    date->show();
    other->show();
    date->setText(text);
    other->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), other);
    bool aborted = false;
    QWidget *focusDuringMessage = nullptr;
    ModalSeen seen;
    // A ModalWatch, because the valid rows must show no message at all and there would be nothing
    // to wait for.
    ModalWatch watch([&](QWidget *modal) {
        // While the box is active it usually owns the application's focus. The form still
        // remembers which of its widgets had the focus last, so that one is taken instead. The
        // result is the widget the control focused before it showed the message.
        focusDuringMessage = QApplication::focusWidget() == modal || modal->isAncestorOf(QApplication::focusWidget())
                                 ? form->focusWidget()
                                 : QApplication::focusWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            seen = {box->windowTitle(), box->text()};
        modal->close();
    });
    try {
        date->CheckValidDate();
    } catch (const EAbort &) {
        aborted = true;
    }
    QCOMPARE(aborted, !passes);
    if (passes) {
        // A date that passes leaves the focus where the user went. One that fails takes it back to
        // the date's edit before the message appears and then aborts.
        QCOMPARE(QApplication::focusWidget(), other);
        QVERIFY(!watch.seen);
    } else {
        QCOMPARE(seen.text, QStringLiteral("Data inválida."));
        QCOMPARE(focusDuringMessage, date->Edit());
    }
}

void TestComponents::dateTime()
{
    TDateEditPlus date;
    const QDateTime when(QDate(2026, 12, 18), QTime(13, 45, 10));
    date.setDate(when);
    QCOMPARE(date.Text(), QStringLiteral("18/12/2026"));
    // Without SaveTime the time of day is left out and the result is midnight.
    QCOMPARE(date.GetDate(), QDateTime(QDate(2026, 12, 18), QTime(0, 0)));
    date.setSaveTime(true);
    // The time returns although the date was set while SaveTime was off, so setDate keeps the time
    // in any case and the switch only decides what GetDate gives.
    QCOMPARE(date.GetDate(), when);
    date.setDate(QDateTime());
    QVERIFY(date.IsEmpty());
    QVERIFY(date.GetDate().isNull());
}

void TestComponents::dateCalendar()
{
    auto form = ActiveForm();
    auto *date = new TDateEditPlus(form.get());
    date->show();
    date->setText(QStringLiteral("18/12/2026"));
    QCOMPARE(date->CalendarButton()->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(date->CalendarButton(), Qt::LeftButton);
    QCalendarWidget *calendar = nullptr;
    // The calendar is looked up again on every try, because it does not have to exist as soon as
    // the click returns.
    QTRY_VERIFY((calendar = date->findChild<QCalendarWidget *>()) != nullptr);
    QTRY_VERIFY(calendar->isVisible());
    QCOMPARE(calendar->selectedDate(), QDate(2026, 12, 18));
    // Selecting a day only moves the selection; Return is what takes it over into the text. The
    // key goes to the calendar's inner widget when that one holds the focus.
    calendar->setSelectedDate(QDate(2026, 12, 24));
    QWidget *focus = calendar->focusWidget() ? calendar->focusWidget() : calendar;
    QTest::keyClick(focus, Qt::Key_Return);
    QTRY_COMPARE(date->Text(), QStringLiteral("24/12/2026"));
    // The calendar is deleted after use and not just hidden, and possibly a little later, hence
    // the repeated look-up.
    QTRY_VERIFY(!date->findChild<QCalendarWidget *>());
    QCOMPARE(date->DayName(), QStringLiteral("Quinta-feira"));
}

void TestComponents::accessibleNames()
{
    auto form = ActiveForm();
    auto *date = new TDateEditPlus(form.get());
    auto *edit = new TMaskEdit(form.get());
    edit->setHint(QStringLiteral("Código da filial"));
    auto *button = new TBtnPesquisa(form.get());
    QCOMPARE(AccessibleName(edit), QStringLiteral("Código da filial"));
    QCOMPARE(AccessibleName(date->Edit()), QStringLiteral("Data"));
    QCOMPARE(AccessibleName(date->CalendarButton()), QStringLiteral("Calendário"));
    QCOMPARE(AccessibleName(button), QStringLiteral("Pesquisar"));
    button->setHint(QStringLiteral("Pesquisa filial"));
    // A hint takes the place of the built-in name, so a form with several search buttons can tell
    // them apart for a screen reader.
    QCOMPARE(AccessibleName(button), QStringLiteral("Pesquisa filial"));

    auto ds = Branches(FourBranches);
    TPesquisaDialog dialog(ds.get(), QStringLiteral("Filiais"), true);
    QList<QWidget *> controls{dialog.View(), dialog.FilterEdit()};
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        controls << b;
    // The list, the filter line and four push buttons. The fixed count keeps the loop below from
    // passing because it found too few controls.
    QCOMPARE(controls.size(), 6);
    for (QWidget *w : controls)
        QVERIFY2(!AccessibleName(w).isEmpty(), qPrintable(w->objectName()));
    QCOMPARE(AccessibleName(dialog.View()), QStringLiteral("Filiais"));
}

namespace {

// Schedules as the server offers them: the mark field first, a key, a number, a date.
std::unique_ptr<TClientDataSet> Schedules()
{
    auto ds = std::make_unique<TClientDataSet>();
    // CHAVE is in the packet but not in this table, so it is a field without a column: the list
    // shows three columns, while its keys can still be taken from CHAVE. IDMARCADO is given no
    // title, so its header is the field name.
    static constexpr TFieldDeclaration shown[] = {{"IDMARCADO"}, {"NRPROGSERV", "Número"}, {"DTDECOLINI", "Data Inicial"}};
    TDataPacket packet;
    packet.fields = {{QStringLiteral("IDMARCADO"), TPacketFieldType::FixedChar, 1},
                     {QStringLiteral("CHAVE"), TPacketFieldType::String, 15},
                     {QStringLiteral("NRPROGSERV"), TPacketFieldType::String, 10},
                     {QStringLiteral("DTDECOLINI"), TPacketFieldType::DateTime, 0}};
    // The fields are declared from the same packet description that the data uses, and before the
    // data is loaded.
    DeclareFields(*ds, packet.fields, shown, ds.get(), QStringLiteral("cdsSchedules"));
    const QDateTime when(QDate(2026, 11, 30), QTime(18, 45, 0), Qt::UTC);
    for (const char *key : {"K1", "K2", "K3"})
        packet.rows.append({QStringLiteral("N"), QString::fromLatin1(key), QStringLiteral("0000000014"), when});
    ds->setData(packet);
    return ds;
}

// Reads the mark field from the dataset itself, by its position as the first field, so the values
// can be checked after the dialog is gone.
QStringList MarkValues(const TDataSet &ds)
{
    QStringList values;
    for (int row = 0; row < ds.RecordCount(); ++row)
        values << ds.Cell(row, 0).toString();
    return values;
}

} // namespace

void TestComponents::listMarkField_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<int>>("keys"); // Space on these rows; -1 all, -2 none
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QStringList>("marks");
    QTest::newRow("toggled rows") << QString() << QList<int>{0, 2} << true
                                  << QStringList{QStringLiteral("S"), QStringLiteral("N"), QStringLiteral("S")};
    // The numbers are row indexes here and not key codes. K1 and K2 are marked by the incoming
    // list, Space on row 0 takes K1 off, and the field ends as N, S, N.
    QTest::newRow("listed, one toggled off") << QStringLiteral("'K1','K2'") << QList<int>{0} << true
                                             << QStringList{QStringLiteral("N"), QStringLiteral("S"), QStringLiteral("N")};
    QTest::newRow("all") << QString() << QList<int>{-1} << true
                         << QStringList{QStringLiteral("S"), QStringLiteral("S"), QStringLiteral("S")};
    // Rows 0 and 1 are marked and then the dialog is cancelled. The field must not keep those
    // marks: it goes back to what the incoming list says, N, N, S.
    QTest::newRow("cancelled: the list's marks") << QStringLiteral("'K3'") << QList<int>{0, 1} << false
                                                 << QStringList{QStringLiteral("N"), QStringLiteral("N"), QStringLiteral("S")};
}

// The mark of a list with an IDMARCADO field is one check box in that column, and the
// field's value says the same.
void TestComponents::listMarkField()
{
    QFETCH(QString, list);
    QFETCH(QList<int>, keys);
    QFETCH(bool, accept);
    QFETCH(QStringList, marks);
    auto ds = Schedules();
    TDataSource source;
    source.setDataSet(ds.get());
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *dialog = qobject_cast<TPesquisaDialog *>(modal);
        QVERIFY(dialog);
        QTableView *view = dialog->View();
        QAbstractItemModel *model = view->model();
        QCOMPARE(dialog->Model()->MarkColumn(), 0);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("IDMARCADO"));
        QVERIFY(model->index(0, 0).flags() & Qt::ItemIsUserCheckable);
        for (int row : keys) {
            if (row < 0) {
                QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("MarcarTodos")), Qt::LeftButton);
                continue;
            }
            // The current cell is put in the number column on purpose: Space must toggle the row's
            // mark even when the check box cell is not the current one.
            view->setCurrentIndex(model->index(row, 1));
            QTest::keyClick(view, Qt::Key_Space);
        }
        for (int row = 0; row < model->rowCount(); ++row) {
            const bool marked = model->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
            // Compared while the dialog is still open, so the field has to follow every toggle at
            // once and not only on accepting.
            QCOMPARE(ds->Cell(row, 0).toString(), marked ? QStringLiteral("S") : QStringLiteral("N"));
            QCOMPARE(model->index(row, 0).data().toString(), QString()); // the box alone, no letter beside it
            QVERIFY(!model->index(row, 1).data(Qt::CheckStateRole).isValid());
        }
        QTest::keyClick(view, accept ? Qt::Key_Return : Qt::Key_Escape);
    });
    // The return value follows the way the dialog was closed; the marks are read afterwards from
    // the dataset, where they remain.
    QCOMPARE(PesquisaLista(&source, QStringLiteral("CHAVE"), QStringLiteral("Programação|Nada."), false, list), accept);
    QCOMPARE(MarkValues(*ds), marks);
}

// Each column of the list is as wide as its widest value and its title: the mark
// field's name, ten digits, a date with its time.
void TestComponents::listColumnsShowValuesWhole()
{
    auto ds = Schedules();
    TPesquisaDialog dialog(ds.get(), QStringLiteral("Programação"), true);
    dialog.show();
    QTableView *view = dialog.View();
    const QFontMetricsF cells(view->font());
    const QFontMetrics titles = view->horizontalHeader()->fontMetrics();
    // One sample for each column. Eights are used because they are among the wider digits in fonts
    // with uneven ones, so a column that fits them should fit other values of the same length. The
    // mark column shows a box and no text, so its sample is empty.
    const QStringList widest{QString(), QStringLiteral("8888888888"), QStringLiteral("28/08/2088 08:08:08")};
    QCOMPARE(view->model()->columnCount(), 3);
    for (int c = 0; c < view->model()->columnCount(); ++c) {
        const QString title = view->model()->headerData(c, Qt::Horizontal).toString();
        QVERIFY2(view->columnWidth(c) >= titles.horizontalAdvance(title) + 8, qPrintable(title));
        int text = 0;
        for (const QString &sample : {widest[c], view->model()->index(0, c).data().toString()})
            text = qMax(text, qCeil(cells.horizontalAdvance(sample)));
        // Item views inset their text by the style's focus frame margin plus one pixel on both
        // sides, and one more pixel goes to the grid line. A column only as wide as the bare text
        // would cut it off with an ellipsis.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        QVERIFY2(view->columnWidth(c) >= text + 2 * margin + 1, qPrintable(title));
    }
}

// A screen reader's press returns before the click's handler runs, so a handler that
// opens a modal screen does not hold the screen reader until that screen closes.
void TestComponents::flatButtonPressReturnsAtOnce()
{
    auto form = ActiveForm();
    auto *button = new TButtonFlat(form.get());
    button->setHint(QStringLiteral("Confirmar"));
    int clicks = 0;
    button->OnClick = [&](QObject *) {
        ++clicks;
        QDialog modal;
        // Queued before exec and run by the modal's own event loop, so the dialog closes itself
        // and the test does not hang. With the dialog as context the call is dropped if the dialog
        // is gone first.
        QTimer::singleShot(0, &modal, &QDialog::reject);
        modal.exec();
    };
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(button);
    QVERIFY(iface && iface->actionInterface());
    QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Still zero right after the action: the press only queues the click, and the handler runs
    // once the event loop turns in the next check.
    QCOMPARE(clicks, 0);
    QTRY_COMPARE(clicks, 1);
    button->setEnabled(false);
    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // Gives a wrongly queued click time to arrive. Without the wait the count would still be 1
    // even if the disabled button had accepted the press.
    QTest::qWait(20);
    QCOMPARE(clicks, 1);
    QCOMPARE(iface->role(), QAccessible::Button);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Confirmar"));
}

// Supplies main with the application object that widgets need. The class has Q_OBJECT and is
// defined in a source file, so its moc output has to be included here, after the class.
QTEST_MAIN(TestComponents)
#include "tst_components.moc"
