/*
 * Runs the result screen inside a real host: init starts the host and opens the module, which
 * brings up the request screen, then looks up the exported routine by name. Nothing of the module
 * is linked, so its state is read back through exported symbols and its components by object name.
 * The routine blocks in the screen's modal loop, so Show puts the checks of a test on a timer that
 * fires inside that loop, and the checks have to close the screen before the call can return.
 * Packets are built by hand, and the same rows are turned into the texts the grid should hold.
 * Errors that reach the application during a test are collected and reported in cleanup.
 */
#include "tests/HostFixture.h"

#include "host/MainForm.h"
#include "host/ModuleLoader.h"
#include "platform/Application.h"
#include "platform/DBGrid.h"
#include "platform/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/Image.h"
#include "platform/Label.h"
#include "platform/ScrollBox.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/Messages.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The result screen as the request screen's generation meets it: the real plug-in, loaded
// by the real host with the request screen open, entered through its exported routine.

namespace {
// Mangled names, since the symbols are looked up as strings. The number before each part is its
// length, as in 12 for Cli_qrv31501 and 20 for the routine's name, and the end encodes the const
// TDataPacket & parameter. Renaming a symbol or changing the parameter needs a new string here.
const char criaSym[] = "_ZN12Cli_qrv3150120CriafrmRespRequiProdERK11TDataPacket";
const char boCriadoSym[] = "_ZN12Cli_qrv315018boCriadoE";
const char frmResRequiProdSym[] = "_ZN12Cli_qrv3150115frmResRequiProdE";
const char moduleName[] = "Pkg_qrv31500";
// Class names as the meta-object reports them, namespace included; ScreensOf compares them whole.
const char resultClass[] = "Cli_qrv31501::TfrmResRequiProd";
const char requestClass[] = "Cli_qrv31500::TfrmGerRequiProd";

using Cria = void (*)(const TDataPacket &);

// Finds forms by class name because the module's form classes are not declared here. The match is
// exact, so an object of a derived class would not be counted; with no match the list is empty.
QList<TForm *> ScreensOf(const char *className)
{
    QList<TForm *> found;
    for (TForm *form : Application->Forms())
        if (QLatin1String(form->metaObject()->className()) == QLatin1String(className))
            found << form;
    return found;
}

// A day of December 2026 in UTC, on the full hour. Day(18, 9) is 18/12/2026 09:00.
QDateTime Day(int day, int hour = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(hour, 0), Qt::UTC);
}

// A packet as the generation returns it: CDCIA, SGCIA, NRREQUIPROD, CDSETOR, NMSETOR,
// DTPRODUCAO, DTREQUIPRD, NRTURNO, DSTURNO.
TDataPacket Requisitions(const QList<TPacketRow> &rows)
{
    // Value i of a row belongs to field i. Nothing here checks that the lengths agree, so a row
    // must hold its nine values in field order.
    TDataPacket packet;
    packet.fields = PacketFields::Requisitions();
    packet.rows = rows;
    return packet;
}

// The literals are decoded as UTF-8 because of texts such as "Manhã"; reading them as Latin-1
// would give other characters and the comparisons with the grid would fail.
TPacketRow Requisition(const char *cdcia, const char *sgcia, const char *number, const char *cdsetor,
                       const char *nmsetor, const QDateTime &production, const QDateTime &requested,
                       const char *nrturno, const char *dsturno)
{
    return {QString::fromUtf8(cdcia), QString::fromUtf8(sgcia), QString::fromUtf8(number), QString::fromUtf8(cdsetor),
            QString::fromUtf8(nmsetor), production, requested, QString::fromUtf8(nrturno), QString::fromUtf8(dsturno)};
}

// The requisition numbers here and in oneRow do not overlap, so a row left over from an earlier
// packet shows up when a second screen's grid is compared.
const QList<TPacketRow> threeRows = {
    Requisition("0010", "RG", "0000001001", "0003", "Cozinha Quente", Day(19), Day(18, 9), "01", "Manhã"),
    Requisition("0010", "RG", "0000001002", "0005", "Confeitaria", Day(19), Day(18, 9), "02", "Tarde"),
    Requisition("0020", "JJ", "0000001003", "0003", "Cozinha Quente", Day(20), Day(18, 9), "03", "Noite"),
};
const QList<TPacketRow> oneRow = {
    Requisition("0030", "G3", "0000002001", "0007", "Montagem", Day(21), Day(18, 10), "01", "Manhã"),
};

// In the order of the grid's columns, which is also the order in which Shown lists a row's texts.
const QStringList titles = {QStringLiteral("Cia"), QStringLiteral("Requisição"), QStringLiteral("Setor Resp."),
                            QStringLiteral("Data Produção"), QStringLiteral("Turno")};

// The visible columns' texts of a packet's rows, as the grid is to show them.
QList<QStringList> Shown(const QList<TPacketRow> &rows)
{
    // Positions 1, 2, 4, 5 and 8 are SGCIA, NRREQUIPROD, NMSETOR, DTPRODUCAO and DSTURNO. The date
    // loses its time: Day(19) becomes "19/12/2026". A packet without rows gives an empty list,
    // equal to that of a grid without rows.
    QList<QStringList> shown;
    for (const TPacketRow &row : rows)
        shown << QStringList{row[1].toString(), row[2].toString(), row[4].toString(),
                             row[5].toDateTime().toString(QStringLiteral("dd/MM/yyyy")), row[8].toString()};
    return shown;
}

QList<QStringList> GridTexts(TDBGrid *grid)
{
    // Reads the model and not the painted cells, so rows scrolled out of view are included.
    QList<QStringList> texts;
    for (int r = 0; r < grid->model()->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            row << grid->model()->index(r, c).data().toString();
        texts << row;
    }
    return texts;
}

QStringList GridTitles(TDBGrid *grid)
{
    QStringList shown;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        shown << grid->model()->headerData(c, Qt::Horizontal).toString();
    return shown;
}

TDBGrid *GridOf(TForm *screen)
{
    return screen->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
}

// Esc as the user presses it: at the grid, which has the focus once the window is active.
void PressEsc(TForm *screen)
{
    // The focus arrives with the window's activation, so this waits for it while events run. If it
    // never comes, the macro leaves only this helper and no key is sent; Show then finds the
    // screen open, closes it and reports it.
    QTRY_COMPARE(QApplication::focusWidget(), GridOf(screen));
    QTest::keyClick(GridOf(screen), Qt::Key_Escape);
}

// Works on its own copy, so the caller's packet keeps the field. The column goes from the field
// list and from each row at the same index, which keeps the later values lined up with their
// fields. The field must be in the packet, as the index is used unchecked.
TDataPacket Without(TDataPacket packet, const QString &field)
{
    const int column = packet.IndexOf(field);
    packet.fields.removeAt(column);
    for (TPacketRow &row : packet.rows)
        row.removeAt(column);
    return packet;
}

// Changes the declared type and the values together: the packet agrees with itself and differs
// only from the type the screen's dataset declares for the field.
TDataPacket Retyped(TDataPacket packet, const QString &field, TPacketFieldType type, const QVariant &value)
{
    const int column = packet.IndexOf(field);
    packet.fields[column].type = type;
    for (TPacketRow &row : packet.rows)
        row[column] = value;
    return packet;
}

} // namespace

// Each test gets its own host and its own load of the module, so the module's globals start
// afresh.
class TestResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void definition();
    void showsThePacket_data();
    void showsThePacket();
    void enterDoesNothing_data();
    void enterDoesNothing();
    void noCellEditable();
    void everyCloseTheSame_data();
    void everyCloseTheSame();
    void failedFillLeavesNoScreen_data();
    void failedFillLeavesNoScreen();

private:
    // Calls the module's routine; `whileShown` runs from the modal loop once the result
    // screen is up. A screen `whileShown` leaves open is closed and reported.
    void Show(const TDataPacket &packet, const std::function<void(TForm *screen)> &whileShown);
    // Looks the symbol up on each call, so no pointer into the module is kept from one load to the
    // next.
    bool boCriado() const { return *ModuleSymbol<bool>(boCriadoSym); }

    std::unique_ptr<THost> m_host;
    // Points into the loaded module; init sets it anew and it must not be called after cleanup has
    // destroyed the host.
    Cria m_cria = nullptr;
    // Messages of exceptions that reached the application's handler, which has no caller to pass
    // them to; cleanup fails the test if there are any.
    QStringList m_errors;
};

void TestResult::init()
{
    m_host = std::make_unique<THost>(TestHostOptions());
    m_errors.clear();
    // Set before Start, so errors raised while the host starts are collected too.
    Application->OnException = [this](const std::exception &e) { m_errors << QString::fromUtf8(e.what()); };
    m_host->Start();
    QVERIFY(QTest::qWaitForWindowActive(m_host->MainForm()));
    m_host->Loader().Open(QString::fromLatin1(moduleName));
    // Opening the module must bring up exactly one request screen; later tests take the first of
    // the list and count on it being there.
    QCOMPARE(ScreensOf(requestClass).size(), 1);
    // The symbol comes back untyped and the compiler cannot check the cast: Cria has to match the
    // parameter encoded in criaSym.
    m_cria = reinterpret_cast<Cria>(ModuleSymbol<void>(criaSym));
    QVERIFY(m_cria);
    QVERIFY(!boCriado());
}

void TestResult::cleanup()
{
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    // The module may only be gone once the host is, so the mapping is checked after the reset.
    m_host.reset();
    QVERIFY(!ModuleMapped());
}

// The routine returns only when the screen has closed, so the checks cannot simply follow the
// call. A timer looks every 10 ms for a modal form, runs `whileShown` once and makes sure the
// screen closes.
void TestResult::Show(const TDataPacket &packet, const std::function<void(TForm *screen)> &whileShown)
{
    bool handled = false;
    bool leftOpen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *screen = qobject_cast<TForm *>(QApplication::activeModalWidget());
        if (!screen || handled)
            return;
        // Marked and stopped before the callback runs, because the callback processes events
        // itself while it waits for the focus, and another tick would start it a second time.
        handled = true;
        poll.stop();
        whileShown(screen);
        // No modal result yet means the callback did not close the screen, for instance because a
        // check failed and returned early. Closing it here lets the routine return instead of
        // blocking the test run.
        if (screen->ModalResult() == mrNone) {
            leftOpen = true;
            screen->Close();
        }
    });
    poll.start(10);
    // Blocks until the modal loop has ended, so both flags have their final value below.
    m_cria(packet);
    QVERIFY2(handled, "the result screen was not shown modally");
    QVERIFY2(!leftOpen, "the result screen stayed open");
}

void TestResult::definition()
{
    // A failed check leaves only the lambda, before PressEsc is reached; the test still ends
    // because Show closes the screen.
    Show(Requisitions(threeRows), [](TForm *screen) {
        QCOMPARE(QLatin1String(screen->metaObject()->className()), QLatin1String(resultClass));
        QCOMPARE(screen->ClientWidth(), 539);
        QCOMPARE(screen->ClientHeight(), 223);
        auto *box = screen->Component<QGroupBox>(QStringLiteral("gbpMapaProd"));
        // 484 is the client width of 539 less the 55 of the button panel on the right.
        QCOMPARE(box->geometry(), QRect(0, 0, 484, 223));

        auto *image = screen->Component<TImage>(QStringLiteral("Image1"));
        QCOMPARE(image->parentWidget(), box);
        QCOMPARE(image->geometry(), QRect(8, 12, 25, 25));
        QVERIFY(image->Transparent());
        QCOMPARE(image->Picture().size(), QSize(16, 16));
        // Read from the resource again to check how the image is stored: with a palette, and of no
        // more than 16 colours.
        const QImage picture(QStringLiteral(":/result/images/requisitions.png"));
        QCOMPARE(picture.format(), QImage::Format_Indexed8);
        QVERIFY(picture.colorCount() <= 16);

        auto *heading = screen->Component<TLabel>(QStringLiteral("Label2"));
        QCOMPARE(heading->parentWidget(), box);
        QCOMPARE(heading->geometry(), QRect(35, 11, 306, 13));
        QCOMPARE(heading->Caption(), QStringLiteral("Foram Geradas as seguintes Requisições de Produtos"));
        QVERIFY(heading->font().bold());
        QCOMPARE(heading->palette().color(QPalette::WindowText), QColor(0x00, 0x80, 0x00));

        // The scroll box at the bottom of the group box, and the grid filling it exactly,
        // so only the grid scrolls.
        auto *scroll = screen->Component<TScrollBox>(QStringLiteral("scbMapaProd"));
        QCOMPARE(scroll->parentWidget(), box);
        QCOMPARE(scroll->Align(), alBottom);
        // Two pixels remain on each side and below: 2 + 480 = 482 of 484, and 29 + 192 = 221 of
        // 223.
        QCOMPARE(scroll->geometry(), QRect(2, 29, 480, 192));
        QCOMPARE(scroll->frameShape(), QFrame::NoFrame);
        auto *grid = GridOf(screen);
        QVERIFY(scroll->isAncestorOf(grid));
        QCOMPARE(grid->Align(), alClient);
        QCOMPARE(grid->size(), QSize(480, 192));
        QCOMPARE(grid->mapTo(scroll, QPoint(0, 0)), QPoint(0, 0));
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QVERIFY(!scroll->verticalScrollBar()->isVisible());

        // Compared as a whole, so an additional option fails as well as a missing one.
        QCOMPARE(grid->Options(), dgTitles | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgRowSelect
                                      | dgAlwaysShowSelection | dgConfirmDelete | dgCancelOnExit);
        QVERIFY(!grid->horizontalHeader()->isHidden());
        QVERIFY(grid->verticalHeader()->isHidden());
        QCOMPARE(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->palette().color(QPalette::Base), QApplication::palette().color(QPalette::ToolTipBase));
        QCOMPARE(grid->TitleFont().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(grid->accessibleName(), QStringLiteral("Requisições de Produtos geradas"));

        // The grid is the one control that takes the focus, so it has it.
        QList<QWidget *> focusable;
        // isVisibleTo leaves out controls that are hidden themselves, and the mask takes the
        // policies that accept Tab; controls that take the focus by click alone do not count.
        for (QWidget *w : screen->findChildren<QWidget *>())
            if (w->isVisibleTo(screen) && (w->focusPolicy() & Qt::TabFocus))
                focusable << w;
        QCOMPARE(focusable, QList<QWidget *>{grid});
        QTRY_COMPARE(QApplication::focusWidget(), grid);

        auto *cds = screen->Component<TClientDataSet>(QStringLiteral("cdsRequiProd"));
        QCOMPARE(screen->Component<TDataSource>(QStringLiteral("dtsRequiProd"))->DataSet(), cds);
        QCOMPARE(grid->DataSource(), screen->Component<TDataSource>(QStringLiteral("dtsRequiProd")));
        QVERIFY(screen->Component<TMessages>(QStringLiteral("msgPadrao"))->Lines().isEmpty());
        struct Declared
        {
            const char *name;
            bool dateTime;
            int size;
            const char *label;
            bool visible;
        };
        // In packet order, which the loop below checks by index. Dates have size 0, and the fields
        // marked visible are the ones the grid has columns for.
        const Declared declared[] = {
            {"CDCIA", false, 4, "CDCIA", false},
            {"SGCIA", false, 5, "Cia", true},
            {"NRREQUIPROD", false, 10, "Requisição", true},
            {"CDSETOR", false, 4, "CDSETOR", false},
            {"NMSETOR", false, 30, "Setor Resp.", true},
            {"DTPRODUCAO", true, 0, "Data Produção", true},
            {"DTREQUIPRD", true, 0, "Data Requisição", false},
            {"NRTURNO", false, 2, "NRTURNO", false},
            {"DSTURNO", false, 20, "Turno", true},
        };
        const QList<TField *> fields = cds->Fields();
        QCOMPARE(fields.size(), 9);
        for (int i = 0; i < 9; ++i) {
            const Declared &d = declared[i];
            QCOMPARE(fields[i]->FieldName(), QString::fromLatin1(d.name));
            QCOMPARE(fields[i]->DataType(), d.dateTime ? ftDateTime : ftString);
            QCOMPARE(fields[i]->Size(), d.size);
            QCOMPARE(fields[i]->DisplayLabel(), QString::fromUtf8(d.label));
            QCOMPARE(fields[i]->Visible(), d.visible);
            // The dataset's name with the field's name after it, as in cdsRequiProdCDCIA.
            QCOMPARE(fields[i]->objectName(), QStringLiteral("cdsRequiProd") + QString::fromLatin1(d.name));
        }

        auto *confirm = screen->Component<TButtonFlat>(QStringLiteral("sbtConfirma"));
        QVERIFY(!confirm->isEnabled());
        QVERIFY(!confirm->OnClick);
        PressEsc(screen);
    });
}

void TestResult::showsThePacket_data()
{
    QTest::addColumn<QList<TPacketRow>>("rows");
    QTest::newRow("three requisitions") << threeRows;
    QTest::newRow("one requisition") << oneRow;
    // A packet without rows is not an error: the screen still opens, with its titles and an empty
    // grid.
    QTest::newRow("no requisition") << QList<TPacketRow>{};
}

void TestResult::showsThePacket()
{
    QFETCH(QList<TPacketRow>, rows);
    const TDataPacket packet = Requisitions(rows);
    // Starts from another cursor on purpose. With the default one already set, the checks below
    // could not tell whether the routine resets it.
    Screen->setCursor(crHandPoint);
    Show(packet, [&](TForm *screen) {
        QCOMPARE(Screen->Cursor(), crDefault);
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(boCriado());
        // The module's own pointer must refer to the very screen that is modal.
        QCOMPARE(*ModuleSymbol<TForm *>(frmResRequiProdSym), screen);
        QVERIFY(!ScreensOf(requestClass).constFirst()->isHidden()); // still open underneath

        auto *grid = GridOf(screen);
        QCOMPARE(GridTitles(grid), titles);
        QCOMPARE(GridTexts(grid), Shown(rows));

        // Set widths where the definition gives them, the field's default elsewhere.
        TDBGrid defaults;
        defaults.setFont(grid->font());
        defaults.setDataSource(grid->DataSource());
        defaults.setColumns({{QStringLiteral("NRREQUIPROD"), {}, 0}, {QStringLiteral("DTPRODUCAO"), {}, 0}});
        // The helper grid has only the two columns without a set width, so its columns 0 and 1
        // stand for columns 1 and 3 of the screen's grid.
        const QList<int> widths = {57, defaults.columnWidth(0), 146, defaults.columnWidth(1), 84};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(grid->columnWidth(c), widths[c]);

        // Every field loaded, the hidden ones too, though no column shows them.
        auto *cds = screen->Component<TClientDataSet>(QStringLiteral("cdsRequiProd"));
        QCOMPARE(cds->RecordCount(), rows.size());
        for (int r = 0; r < rows.size(); ++r) {
            // Record numbers start at 1, so row 0 of the packet is record 1.
            cds->setRecNo(r + 1);
            for (int f = 0; f < packet.fields.size(); ++f)
                QCOMPARE(cds->FieldByName(packet.fields[f].name)->Value(), rows[r][f]);
        }
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            QVERIFY(grid->Model()->FieldOf(c)->Visible());
        PressEsc(screen);
    });
    QCOMPARE(Screen->Cursor(), crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());
    // The flag is already down when the routine returns, even though the form itself may still be
    // waiting for its destruction.
    QVERIFY(!boCriado());
}

void TestResult::enterDoesNothing_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Enter") << Qt::KeyboardModifiers();
    QTest::newRow("Shift+Enter") << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Enter") << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Alt+Enter") << Qt::KeyboardModifiers(Qt::AltModifier);
}

void TestResult::enterDoesNothing()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    Show(Requisitions(threeRows), [&](TForm *screen) {
        auto *grid = GridOf(screen);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_Return, modifiers);
        // The keypad's Enter is a key of its own and carries the keypad modifier, so it is tried
        // besides Return.
        QTest::keyClick(grid, Qt::Key_Enter, modifiers | Qt::KeypadModifier);
        // Lets anything the keys may have queued happen first; otherwise the checks could pass too
        // early.
        QCoreApplication::processEvents();
        QCOMPARE(screen->ModalResult(), mrNone);
        QVERIFY(screen->isVisible());
        QVERIFY(boCriado());
        QCOMPARE(GridTexts(grid), Shown(threeRows));
        PressEsc(screen);
    });
}

void TestResult::noCellEditable()
{
    Show(Requisitions(threeRows), [](TForm *screen) {
        auto *grid = GridOf(screen);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        for (int c = 0; c < 5; ++c)
            QVERIFY(!(grid->model()->flags(grid->model()->index(1, c)) & Qt::ItemIsEditable));
        // Second row, third column: the cell with "Confeitaria".
        const QModelIndex cell = grid->model()->index(1, 2);
        grid->setCurrentIndex(cell);
        const QPoint at = grid->visualRect(cell).center();
        // Item views take mouse input on their viewport, and visualRect gives the position in the
        // viewport's coordinates.
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::keyClick(grid, Qt::Key_F2);
        QTest::keyClicks(grid, QStringLiteral("xyz"));
        QVERIFY(grid->viewport()->findChildren<QWidget *>().isEmpty()); // no editor opened
        QVERIFY(grid->findChildren<QLineEdit *>().isEmpty());
        QCOMPARE(GridTexts(grid), Shown(threeRows));
        PressEsc(screen);
    });
}

void TestResult::everyCloseTheSame_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Esc") << QStringLiteral("esc");
    QTest::newRow("close button") << QStringLiteral("button");
    QTest::newRow("window close") << QStringLiteral("window");
}

void TestResult::everyCloseTheSame()
{
    QFETCH(QString, how);
    QSignalSpy notices(&m_host->Loader(), &TModuleLoader::unloadNoticed);
    // A QPointer turns null when its object is destroyed, which tells a screen that is merely
    // closed from one that is gone.
    QPointer<TForm> first;
    QPointer<TClientDataSet> firstRows;
    Show(Requisitions(threeRows), [&](TForm *screen) {
        first = screen;
        firstRows = screen->Component<TClientDataSet>(QStringLiteral("cdsRequiProd"));
        auto *grid = GridOf(screen);
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        if (how == QLatin1String("esc"))
            PressEsc(screen);
        else if (how == QLatin1String("button"))
            QTest::mouseClick(screen->Component<TButtonFlat>(QStringLiteral("sbtCancel")), Qt::LeftButton);
        else
            screen->close(); // what the window's close button asks for
    });
    // Closed and hidden, its rows gone, its destruction pending.
    QVERIFY(first);
    // The address is kept because `first` will be null when the notice is compared. It is only
    // compared, never dereferenced.
    TForm *const closed = first.data();
    QVERIFY(!boCriado());
    // No events are processed between the routine's return and these checks; if they were, the
    // pending destruction could run and `first` would be null.
    QVERIFY(!first->isVisible());
    QVERIFY(firstRows);
    QVERIFY(!firstRows->Active());
    QCOMPARE(firstRows->RecordCount(), 0);
    QCOMPARE(notices.size(), 0);

    // Waiting runs the event loop, which carries out the pending destruction; the loader's one
    // notice comes with it.
    QTRY_VERIFY(first.isNull());
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QString::fromLatin1(resultClass));
    QCOMPARE(notices.at(0).at(1).value<TForm *>(), closed);
    QVERIFY(ScreensOf(resultClass).isEmpty());
    // The request screen is still there and takes input again; the module stays loaded.
    QCOMPARE(ScreensOf(requestClass).size(), 1);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_host->Loader().IsLoaded(QString::fromLatin1(moduleName)));

    // The next generation gets a new screen with its own rows only.
    Show(Requisitions(oneRow), [&](TForm *screen) {
        auto *grid = GridOf(screen);
        QCOMPARE(GridTexts(grid), Shown(oneRow));
        // One record and not four: nothing of the first packet is carried over.
        QCOMPARE(screen->Component<TClientDataSet>(QStringLiteral("cdsRequiProd"))->RecordCount(), 1);
        PressEsc(screen);
    });
    QTRY_COMPARE(notices.size(), 2);
    QVERIFY(ScreensOf(resultClass).isEmpty());
}

void TestResult::failedFillLeavesNoScreen_data()
{
    QTest::addColumn<TDataPacket>("packet");
    QTest::addColumn<QString>("field");
    const TDataPacket good = Requisitions(threeRows);
    QTest::newRow("shown field missing") << Without(good, QStringLiteral("DSTURNO")) << QStringLiteral("DSTURNO");
    QTest::newRow("hidden field missing") << Without(good, QStringLiteral("NRTURNO")) << QStringLiteral("NRTURNO");
    // The text would read as a valid date, yet it must be refused and not converted. The row below
    // does the same with a number for a text field.
    QTest::newRow("date as text") << Retyped(good, QStringLiteral("DTPRODUCAO"), TPacketFieldType::String, QStringLiteral("19/12/2026"))
                                  << QStringLiteral("DTPRODUCAO");
    QTest::newRow("text as number") << Retyped(good, QStringLiteral("NRREQUIPROD"), TPacketFieldType::Integer, qint64(1001))
                                    << QStringLiteral("NRREQUIPROD");
}

void TestResult::failedFillLeavesNoScreen()
{
    QFETCH(TDataPacket, packet);
    QFETCH(QString, field);
    QSignalSpy notices(&m_host->Loader(), &TModuleLoader::unloadNoticed);
    bool shown = false;
    QTimer poll;
    // Show cannot be used, since it demands a modal screen and here none may appear. Should one
    // appear after all, it is noted and closed so that the call returns.
    connect(&poll, &QTimer::timeout, this, [&] {
        if (auto *modal = qobject_cast<TForm *>(QApplication::activeModalWidget())) {
            shown = true;
            modal->Close();
        }
    });
    poll.start(10);
    QString message;
    try {
        m_cria(packet);
    } catch (const Exception &e) {
        // Stays empty when nothing is thrown, and then the check for the quoted field name fails.
        message = e.Message();
    }
    // Must stop before the Show further down, or it would close that call's screen as well.
    poll.stop();
    QVERIFY2(message.contains(QLatin1Char('"') + field + QLatin1Char('"')), qPrintable(message));
    QVERIFY(!shown);
    QVERIFY(!boCriado());
    QCOMPARE(Screen->Cursor(), crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());

    // Released, not hidden and kept: destroyed with its one notice.
    QTRY_VERIFY(ScreensOf(resultClass).isEmpty());
    QTRY_COMPARE(notices.size(), 1);
    QCOMPARE(notices.at(0).at(0).toString(), QString::fromLatin1(resultClass));
    QCOMPARE(ScreensOf(requestClass).size(), 1);

    Show(Requisitions(oneRow), [](TForm *screen) {
        auto *grid = GridOf(screen);
        QCOMPARE(GridTexts(grid), Shown(oneRow));
        PressEsc(screen);
    });
    QVERIFY(!boCriado());
    // One notice for the screen that failed and one for the screen that followed it.
    QTRY_COMPARE(notices.size(), 2);
}

QTEST_MAIN(TestResult)
#include "tst_result.moc"
