/*
 * Checks requisition documents at two levels. The direct tests build TPrintedRequisition values by
 * hand, save them as PDF or CSV and compare what comes out with literal expectations. The server
 * tests generate a run on a private database copy, load it back or drive the result screen, and
 * compare with text that independent SQL builds from the same database. StartServer puts database,
 * server and host into members, and cleanup takes them down again after each test. Dialogs and
 * menus block their caller, so their answers are armed as timers before the key or click that
 * opens them.
 */
#include "screens/common/RequisitionPrint.h"

#include "tests/CutProxy.h"
#include "tests/HostFixture.h"
#include "tests/ServerFixture.h"
#include "tests/TestSupport.h"

#include "host/ModuleLoader.h"

#include "platform/DBGrid.h"
#include "services/appserver/ServerObject.h"
#include "services/hostlib/ButtonFlat.h"
#include "services/hostlib/DateEditPlus.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QUuid>
#include <QXmlStreamReader>

// Printed requisitions read back from the PDF as text (pdftotext -layout keeps each
// printed line on a line of its own, columns apart), the CSV export byte for byte, the
// loading from a real server against what its database holds, and the result screen's
// menu and keys through the real host and plug-in.

using namespace ServerFixture;

namespace {

// Fills in what the tests do not vary: the branch, the generation time and the user. The header
// expectations spell these constants out, so changing one here means changing headerValues_data
// and englishCatalogue too.
TPrintedRequisition Requisition(const char *number, const char *airline, const char *sector, const char *sectorName,
                                const char *shift, const char *shiftName, const QDate &production,
                                const QList<TPrintedItem> &items)
{
    TPrintedRequisition r;
    r.branch = QStringLiteral("0001");
    r.branchName = QStringLiteral("São João");
    r.airline = QString::fromUtf8(airline);
    r.number = QString::fromUtf8(number);
    r.sector = QString::fromUtf8(sector);
    r.sectorName = QString::fromUtf8(sectorName);
    r.shift = QString::fromUtf8(shift);
    r.shiftName = QString::fromUtf8(shiftName);
    r.production = production;
    // Fixed rather than the current time, because it is printed: the tests expect it as 18/12/2026
    // 09:05.
    r.generatedAt = QDateTime(QDate(2026, 12, 18), QTime(9, 5), Qt::UTC);
    r.generatedBy = QStringLiteral("Conceição");
    r.items = items;
    return r;
}

TPrintedItem Item(const char *product, const char *name, qint64 quantity)
{
    return {QString::fromUtf8(product), QString::fromUtf8(name), quantity};
}

// Product, name and quantity all follow from the position, so longRequisitionSpansPages can
// recompute them: item 150 is P00150, "Produto número 150", 1050.
QList<TPrintedItem> ManyItems(int count)
{
    QList<TPrintedItem> items;
    for (int i = 1; i <= count; ++i)
        items << TPrintedItem{QStringLiteral("P%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("Produto número %1").arg(i), i * 7};
    return items;
}

// The tests pick these by index, so order and content matter. The quantities 5, 1200 and 42 differ
// in width for the alignment check, and the third requisition has no items: it still gets a page
// in the PDF but no line in the CSV.
const QList<TPrintedRequisition> &Small()
{
    // Built once on the first call and handed out as a const reference; a test that needs a
    // variation copies the list first.
    static const QList<TPrintedRequisition> small = {
        Requisition("0001000001", "AAA", "0003", "Cozinha Quente", "01", "Manhã", QDate(2026, 3, 1),
                    {Item("0000000010", "Pão de açúcar", 5), Item("0000000020", "Feijão tropeiro", 1200),
                     Item("0000000030", "Maçã", 42)}),
        Requisition("0001000002", "BBB", "0005", "Confeitaria", "02", "Tarde", QDate(2026, 3, 2),
                    {Item("0000000040", "Bolo de fubá", 3)}),
        Requisition("0001000003", "CCC", "0003", "Cozinha Quente", "03", "Noite", QDate(2026, 3, 31), {}),
    };
    return small;
}

// The PDF's pages as text.
QStringList PdfPages(const QString &path, int *pageCount)
{
    // pdfinfo supplies the page count and pdftotext the text, so the two can be checked against
    // each other. When pdfinfo fails, the list is empty and *pageCount keeps the caller's value.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    // waitForFinished is also false when the program could not be started, so a missing pdfinfo
    // ends here as well.
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return {};
    // The multiline option lets ^ and $ match at each line of the output instead of only at its
    // two ends. Without a Pages line the count becomes -1, which no expected count equals.
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    *pageCount = pages.hasMatch() ? pages.captured(1).toInt() : -1;

    QProcess text;
    // The final "-" sends the text to standard output instead of a file beside the PDF.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), path,
                                             QStringLiteral("-")});
    if (!text.waitForFinished(60000) || text.exitCode() != 0)
        return {};
    // pdftotext ends every page with a form feed, so three pages split into four parts, the last
    // one empty.
    QStringList out = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
    // Takes off one trailing part at most, so a document whose last page is really blank still
    // shows that page in the list.
    if (!out.isEmpty() && out.last().trimmed().isEmpty())
        out.removeLast();
    return out;
}

// A page's lines with their runs of blanks made one, for the header's fields.
QStringList Squeezed(const QString &page)
{
    QStringList lines;
    for (const QString &line : page.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line.simplified();
    return lines;
}

// The item lines of a page, as (product, name, quantity) and the column where the
// quantity ends.
struct TItemLine
{
    QString product, name, quantity;
    // One past the last digit, counted in characters from the start of the line.
    qsizetype end;
};

// Finds items by the shape of the line, so title, header and continuation mark drop out without
// being named. Lines that do not fit are skipped silently; callers therefore also check how many
// items came back.
QList<TItemLine> ItemLines(const QString &page, const QString &productPattern)
{
    QList<TItemLine> items;
    // The name must start and end with a non-blank, and the last run of digits is the quantity:
    // "P00007  Produto número 7   49" gives the name "Produto número 7" and the quantity 49. The
    // product pattern goes inside group 1, so it must not contain a capturing group of its own, or
    // the numbers used below would shift.
    const QRegularExpression line(QStringLiteral("^\\s*(%1)\\s+(\\S.*\\S)\\s+(\\d+)\\s*$").arg(productPattern));
    for (const QString &text : page.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            items << TItemLine{m.captured(1), m.captured(2), m.captured(3), m.capturedEnd(3)};
    }
    return items;
}

// A requisition and its items as one text each, to compare whole lists.
QStringList Described(const QList<TPrintedRequisition> &requisitions)
{
    // Gives one line for the requisition, then one per item indented by two blanks.
    // HeldByTheDatabase has to produce exactly this layout, so a change to either needs the same
    // change in the other.
    QStringList out;
    for (const TPrintedRequisition &r : requisitions) {
        // An invalid generatedAt would come out as an empty field; the other fields keep their
        // places.
        out << QStringList{r.branch, r.branchName, r.airline, r.number, r.sector, r.sectorName, r.shift, r.shiftName,
                           r.production.toString(Qt::ISODate), r.generatedAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")), r.generatedBy}
                   .join(QLatin1Char('|'));
        for (const TPrintedItem &item : r.items)
            out << QStringLiteral("  %1|%2|%3").arg(item.product, item.name).arg(item.quantity);
    }
    return out;
}

// What the database holds of a run, described the same way; generated at the
// requisitions' DTREQUIPRD unless told otherwise.
QStringList HeldByTheDatabase(QSqlDatabase db, const QString &runId, const QDateTime &generatedAt, const QString &generatedBy)
{
    // Reads the tables directly rather than through the server, so that a mistake in the loading
    // cannot appear on both sides of the comparison.
    QSqlQuery q(db);
    // The LEFT JOINs keep a requisition without items as a single row with null item columns. The
    // ORDER BY keeps the rows of one requisition together, which the grouping below depends on,
    // and fixes the order that the loaded list must have.
    const bool ok = q.exec(QStringLiteral(
        "SELECT r.CDFILIAL, f.NMFILIAL, c.SGCIA, r.NRREQUIPROD, r.CDSETOR, s.NMSETOR, r.NRTURNO, t.DSTURNO, r.DTPRODUCAO, "
        "r.DTREQUIPRD, i.CDPRODUTO, p.NMPRODUTO, i.QTPRODUTO FROM REQUIPROD r "
        "JOIN FILIAL f ON f.CDFILIAL = r.CDFILIAL JOIN COMPANHIA c ON c.CDCIA = r.CDCIA JOIN SETOR s ON s.CDSETOR = r.CDSETOR "
        "JOIN TURNO t ON t.NRTURNO = r.NRTURNO "
        "LEFT JOIN ITREQUIPROD i ON i.NRREQUIPROD = r.NRREQUIPROD LEFT JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO "
        "WHERE r.IDGERACAO = %1 ORDER BY r.NRREQUIPROD, i.CDPRODUTO").arg(runId));
    // The error text becomes the only entry, so the comparison in the test fails and shows it.
    if (!ok)
        return {q.lastError().text()};
    QStringList out;
    QString number;
    while (q.next()) {
        // A new number starts a new requisition. The first row does so too, as it is compared with
        // a string not yet set.
        if (q.value(3).toString() != number) {
            number = q.value(3).toString();
            // The first 19 characters are date and time to the second; "2026-03-01 10:20:30"
            // becomes "2026-03-01T10:20:30", which the ISO parser takes, and any fraction is cut
            // off.
            const QDateTime requested = QDateTime::fromString(q.value(9).toString().left(19).replace(u' ', u'T'), Qt::ISODate);
            // An invalid generatedAt selects the requisition's own time. That is the case for
            // requisitions loaded from a generation's answer, where no common time is passed in.
            const QString when = (generatedAt.isValid() ? generatedAt : requested).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            QStringList head;
            // The first eight columns of the SELECT stand in the order of the first eight fields
            // in Described; the production date follows, cut to its ten date characters.
            for (int c = 0; c < 8; ++c)
                head << q.value(c).toString();
            head << q.value(8).toString().left(10) << when << generatedBy;
            out << head.join(QLatin1Char('|'));
        }
        // A null product is the LEFT JOIN's row for a requisition without items, which has a head
        // line and nothing below it.
        if (!q.value(10).isNull())
            out << QStringLiteral("  %1|%2|%3").arg(q.value(10).toString(), q.value(11).toString(), q.value(12).toString());
    }
    return out;
}

// The CSV the export of a run's requisitions is to write, from the database.
QByteArray CsvOfTheDatabase(QSqlDatabase db, const QString &runId)
{
    // Names are written just as the database holds them, without quoting or apostrophes, so this
    // holds for data whose names contain no separator, quote, line break or formula start.
    // csvByteExact and csvCells cover those cases.
    QSqlQuery q(db);
    // Plain JOINs here, unlike in HeldByTheDatabase: a requisition without items has no line in
    // the export.
    if (!q.exec(QStringLiteral("SELECT r.NRREQUIPROD, c.SGCIA, s.NMSETOR, r.DTPRODUCAO, t.DSTURNO, i.CDPRODUTO, p.NMPRODUTO, "
                               "i.QTPRODUTO FROM REQUIPROD r JOIN COMPANHIA c ON c.CDCIA = r.CDCIA "
                               "JOIN SETOR s ON s.CDSETOR = r.CDSETOR JOIN TURNO t ON t.NRTURNO = r.NRTURNO "
                               "JOIN ITREQUIPROD i ON i.NRREQUIPROD = r.NRREQUIPROD JOIN PRODUTO p ON p.CDPRODUTO = i.CDPRODUTO "
                               "WHERE r.IDGERACAO = %1 ORDER BY r.NRREQUIPROD, i.CDPRODUTO")
                    .arg(runId)))
        return q.lastError().text().toUtf8();
    // Starts with the UTF-8 byte order mark. The last hex escape ends before the R because R is no
    // hex digit; a heading beginning with A to F would be swallowed into it.
    QByteArray csv = "\xEF\xBB\xBFRequisição;Companhia;Setor;Data de produção;Turno;Produto;Descrição;Quantidade\r\n";
    while (q.next()) {
        // Column 3 is the production date, turned from 2026-03-01 into 01/03/2026. Columns 0, 1
        // and 5 are codes, written as a quoted formula: 0001000001 becomes "=""0001000001""".
        QStringList fields;
        for (int c = 0; c < 8; ++c) {
            const QString value = q.value(c).toString();
            if (c == 3)
                fields << QDate::fromString(value.left(10), Qt::ISODate).toString(QStringLiteral("dd/MM/yyyy"));
            else if (c == 0 || c == 1 || c == 5) // codes as text for spreadsheets
                fields << QStringLiteral("\"=\"\"%1\"\"\"").arg(value);
            else
                fields << value;
        }
        csv += fields.join(QLatin1Char(';')).toUtf8() + "\r\n";
    }
    return csv;
}

// A larger run than one page of each reading method: 520 requisitions (two production
// days' shifts of 260 days) of ten products, one of them of 510, 5,700 items in all.
void FillManyRequisitions(QSqlDatabase db)
{
    QSqlQuery q(db);
    // One transaction around more than 6,000 single inserts; otherwise SQLite would commit after
    // each of them, which is slow.
    db.transaction();
    // The number 7 ties this row to the MAPAPROD rows below. Its period lies within June 2026, the
    // month GenerateMany asks for.
    q.exec(QStringLiteral("INSERT INTO PROGSERV (IDPROGSERV, CHAVE, CDFILIAL, CDCIA, NRPROGSERV, DTDECOLINI, DTDECOLFIN) "
                          "VALUES (7, '0001-0000000007', '0001', 'AA01', '0000000007', '2026-06-02 06:00:00', "
                          "'2026-06-08 22:00:00')"));
    q.prepare(QStringLiteral("INSERT INTO PRODUTO VALUES (?, ?, 'QUEN')"));
    // All 510 products are needed by just one day and shift; the others use the first ten.
    for (int p = 1; p <= 510; ++p) {
        q.addBindValue(QStringLiteral("Q%1").arg(p, 4, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("Pão nº %1").arg(p));
        q.exec();
    }
    q.prepare(QStringLiteral("INSERT INTO MAPAPROD (IDPROGSERV, DTPRODUCAO, NRTURNO, CDPRODUTO, QTPRODUTO) VALUES (7, ?, ?, ?, ?)"));
    // Only shift 01 of the first day gets 510 products. That makes 519 requisitions of 10 items
    // and one of 510, together 5,700, the totals loadedAsTheDatabaseHoldsThem checks.
    for (int day = 0; day < 260; ++day)
        for (const QString &shift : {QStringLiteral("01"), QStringLiteral("02")})
            for (int p = 1; p <= (day == 0 && shift == QLatin1String("01") ? 510 : 10); ++p) {
                // The values are bound by position, so their order must be that of the question
                // marks, and exec makes the next round start again at the first. The days run from
                // 1 June 2026 to 15 February 2027, and the tests still expect all 520 requisitions
                // from a request for June.
                q.addBindValue(QDate(2026, 6, 1).addDays(day).toString(Qt::ISODate));
                q.addBindValue(shift);
                q.addBindValue(QStringLiteral("Q%1").arg(p, 4, 10, QLatin1Char('0')));
                // Varies with day and product, so an item that ends up under the wrong requisition
                // usually shows as a wrong quantity.
                q.addBindValue(day + p);
                q.exec();
            }
    db.commit();
}

// A menu is a popup and a dialog is a modal widget, so both are looked at, the popup first because
// it lies on top. The result is null when neither is a T.
template<class T>
T *ActiveOf()
{
    if (auto *popup = qobject_cast<T *>(QApplication::activePopupWidget()))
        return popup;
    return qobject_cast<T *>(QApplication::activeModalWidget());
}

} // namespace

// Qt Test runs the private slots in the order declared: initTestCase once at the start, cleanup
// after every test or data row, and a slot ending in _data before the test whose rows it supplies.
// Helpers must stay out of the slots section, or they would be run as tests.
class TestPrint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void onePagePerRequisition();
    void headerValues_data();
    void headerValues();
    void itemsInOrderQuantitiesRightAligned();
    void longRequisitionSpansPages();
    void unwritablePdf();
    void csvByteExact();
    void csvCells_data();
    void csvCells();
    void csvInASpreadsheet();
    void unwritableCsv();
    void englishCatalogue();
    void loadedAsTheDatabaseHoldsThem();
    void runChangedWhileReadMakesNoDocument_data();
    void runChangedWhileReadMakesNoDocument();
    void resultScreenMenu();
    void resultScreenExportKey();
    void resultScreenPrintKey();
    void resultScreenServerGone();
    void cleanup();

private:
    // Saves and reads back in one step, always under the same file name. A failed save is reported
    // as a warning because QVERIFY returns without a value and so cannot be used in a function
    // that returns one.
    QStringList Render(const QList<TPrintedRequisition> &requisitions, int *pageCount)
    {
        const QString path = m_dir.filePath(QStringLiteral("requisitions.pdf"));
        QString error;
        if (!SaveRequisitionsPdf(path, requisitions, &error))
            qWarning("%s", qPrintable(error));
        return PdfPages(path, pageCount);
    }

    // A server on a database with the schedules' fixture and a host on the same
    // database (where the branch's name is read).
    void StartServer(bool many = false);
    void StartHostWithModule();
    // The result screen of a generation from the request screen, given to `whileShown`
    // and closed with Esc afterwards.
    void WithResultScreen(const std::function<void(TForm *result)> &whileShown);
    // Answers the save dialog once it is up: the path typed into its name edit, then
    // its Save button's accept. (selectFile is no answer: the dialog's folder, listed in
    // another thread, may empty the name edit again before the accept.)
    void SaveAs(const QString &path)
    {
        // Has to be called before the action that opens the dialog, since that action does not
        // return until the dialog is closed. The path is captured by value because the lambda runs
        // after SaveAs has returned.
        WhenUp<QFileDialog>([path](QFileDialog *dialog) {
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // Without the name edit the dialog is cancelled, so the test goes on to fail at its
            // checks instead of hanging in the open dialog.
            if (!name) {
                dialog->reject();
                return;
            }
            name->setText(path);
            // QFileDialog declares accept as protected while QDialog has it public. The call is
            // virtual, so the file dialog's own accept still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
    }
    // Runs `act` once a popup or modal widget of type T is up.
    template<class T>
    void WhenUp(const std::function<void(T *)> &act)
    {
        // The timer also fires inside the event loop of a blocking dialog or menu, which is how a
        // widget is reached while the code that opened it is still waiting. Whatever `act` refers
        // to must outlive that moment, since WhenUp returns at once.
        auto *poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [poll, act] {
            if (T *widget = ActiveOf<T>(); widget && widget->isVisible()) {
                // Stopped before `act` runs, because `act` may itself open a dialog whose event
                // loop would fire the timer again and answer twice. deleteLater rather than
                // delete, as the timer's own signal is still being handled.
                poll->stop();
                poll->deleteLater();
                act(widget);
            }
        });
        poll->start(10);
    }
    // Right as long as a test generates once on its fresh copy. Ask before undoing a run: the undo
    // is found later as a GERACAO row whose IDESTORNADA names the run, and the highest number
    // might then be another.
    QString OnlyRun() { return Scalar(m_db->Sql(), QStringLiteral("SELECT MAX(IDGERACAO) FROM GERACAO")); }
    // When the run was made, as the history lists it.
    QDateTime MadeAt(const QString &run)
    {
        // Cut to whole seconds. The result is an invalid QDateTime when the run has no row or the
        // text does not parse.
        return QDateTime::fromString(
            Scalar(m_db->Sql(), QStringLiteral("SELECT DTGERACAO FROM GERACAO WHERE IDGERACAO = %1").arg(run)).left(19),
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // The many requisitions' run through the server on `connection`'s port.
    TDataPacket GenerateMany(TNetConnection &connection);

    // Shared by all tests and removed with its contents when the test object is destroyed. Tests
    // that check that a file is absent or newly written use names of their own.
    QTemporaryDir m_dir;
    // Built once in initTestCase; each server test works on a copy of it.
    TFixtureDatabases m_fixture;
    // These three stay null in tests that do without a server. Both the server and the host use
    // the database, and the host calls the server, so they are created in this order and released
    // in reverse.
    std::unique_ptr<TTestDatabase> m_db;
    std::unique_ptr<TServer> m_server;
    std::unique_ptr<THost> m_host;
};

void TestPrint::cleanup()
{
    // The host goes first, as it is configured with the server's port and the database, then the
    // server, and the database last. Qt Test calls this after a failed test too, so nothing stays
    // up for the next one.
    m_host.reset();
    m_server.reset();
    m_db.reset();
}

void TestPrint::initTestCase()
{
    // Must succeed before StartServer can take copies; if it fails, Qt Test skips the test
    // functions.
    QCOMPARE(m_fixture.Build({QStringLiteral("sqlite")}), QString());
}

void TestPrint::StartServer(bool many)
{
    // A copy per test, so that generating, undoing or deleting in one test does not reach the
    // others.
    m_db = m_fixture.Copy(QStringLiteral("sqlite"));
    QVERIFY(m_db);
    QSqlDatabase sql = m_db->Sql();
    // The extra rows are committed before the server starts, so it finds them there from its first
    // query.
    if (many)
        FillManyRequisitions(sql);
    m_server = std::make_unique<TServer>(m_db->Url());
    QVERIFY(m_server->IsRunning());
    THostOptions options = TestHostOptions();
    options.config.database = m_db->Url();
    // The port comes from the running server, so the server has to be up before the host's options
    // are complete.
    options.config.serverPort = m_server->Port();
    options.config.callTimeoutSeconds = 60;
    m_host = std::make_unique<THost>(options);
    m_host->Start();
}

void TestPrint::StartHostWithModule()
{
    StartServer();
    // The module has to be loaded before OpenScreen can be asked for its screen.
    m_host->Loader().Open(QStringLiteral("Pkg_qrv31500"));
    QVERIFY(OpenScreen());
}

void TestPrint::WithResultScreen(const std::function<void(TForm *result)> &whileShown)
{
    TForm *request = OpenScreen();
    QVERIFY(request);
    // This period gives the five requisitions that resultScreenPrintKey counts; changing the dates
    // changes that number.
    request->Component<TDateEditPlus>(QStringLiteral("medDataIni"))->setText(QStringLiteral("01/03/2026"));
    request->Component<TDateEditPlus>(QStringLiteral("medDataFim"))->setText(QStringLiteral("30/03/2026"));
    bool shown = false;
    // Armed before the click on sbtConfirma, because the click returns only after the result
    // screen has closed. The callback runs in between, so it may refer to the locals of this
    // function.
    TestSupport::WhenModal([&](QWidget *modal) {
        auto *result = qobject_cast<TForm *>(modal);
        // Stays false if some other modal widget came up, such as a message box. The callback is
        // then not run and the QVERIFY at the end reports it.
        shown = result != nullptr;
        if (!result)
            return;
        // The callers wait for the grid to have the keyboard focus, which needs an active window.
        // A delay is only warned about here; their own focus check decides.
        if (!QTest::qWaitForWindowActive(result, 2000))
            qWarning("the result screen did not become active");
        whileShown(result);
        // Closes the result screen, which lets the mouseClick below return. Sent after whileShown,
        // so anything that callback opened has to be closed by then.
        QTest::keyClick(result->Component<TDBGrid>(QStringLiteral("dbgMapaProd")), Qt::Key_Escape);
    });
    QTest::mouseClick(request->Component<TButtonFlat>(QStringLiteral("sbtConfirma")), Qt::LeftButton);
    QVERIFY(shown);
}

// A generation through the real server, then both loadings: the run's requisitions and
// items, and those of the generation's answer, exactly as the database holds them,
// across more than a page of every reading method.
TDataPacket TestPrint::GenerateMany(TNetConnection &connection)
{
    connection.setHost(QStringLiteral("127.0.0.1"));
    connection.setServerName(ServerObject::Name);
    TAppServer server = connection.AppServer();
    // ByRef takes these as named variables, so they cannot be temporaries inside the argument
    // list.
    QString todasCia = QStringLiteral("T"), listaCia, todasProg = QStringLiteral("T"), listaProg;
    // The period is given as UTC midnights, from 1 to 30 June 2026, around the PROGSERV row that
    // FillManyRequisitions adds. CheckResultServ turns the call's result into the packet with one
    // row per requisition.
    return CheckResultServ(server.Call(
        QStringLiteral("GeraRequiProd"),
        {QStringLiteral("0001"), ByRef(todasCia), ByRef(listaCia), ByRef(todasProg), ByRef(listaProg),
         QDateTime(QDate(2026, 6, 1), QTime(), Qt::UTC), QDateTime(QDate(2026, 6, 30), QTime(), Qt::UTC),
         RequestKey(QUuid::createUuid().toString(QUuid::WithoutBraces))}));
}

void TestPrint::loadedAsTheDatabaseHoldsThem()
{
    StartServer(true);
    TNetConnection connection;
    connection.setPort(m_server->Port());
    const TDataPacket answer = GenerateMany(connection);
    TAppServer server = connection.AppServer();
    // 260 days with two shifts each.
    QCOMPARE(answer.rows.size(), 520);
    const QString run = OnlyRun();
    const QDateTime when = MadeAt(run);
    // Checked here because an invalid time would make HeldByTheDatabase fall back to each
    // requisition's own time, and the comparison would no longer be about the time passed in.
    QVERIFY(when.isValid());

    // The time and the user are handed in by the caller and come back in every requisition;
    // "maria" is not looked up anywhere by this test.
    const QList<TPrintedRequisition> ofRun =
        LoadRunRequisitions(server, QStringLiteral("0001"), run, when, QStringLiteral("maria"));
    // The total shows that no page of items was lost or read twice. The longest list shows that
    // the one requisition of 510 items was put together whole.
    qsizetype items = 0, longest = 0;
    for (const TPrintedRequisition &r : ofRun) {
        items += r.items.size();
        longest = std::max(longest, r.items.size());
    }
    QCOMPARE(ofRun.size(), 520);
    QCOMPARE(items, 5700);
    QCOMPARE(longest, 510);
    // Compares content and order, which the counts above leave open.
    QCOMPARE(Described(ofRun), HeldByTheDatabase(m_db->Sql(), run, when, QStringLiteral("maria")));

    // No time and no user are passed here, so each requisition is expected to carry its own
    // DTREQUIPRD and an empty user.
    const QList<TPrintedRequisition> ofAnswer = LoadRequisitions(server, QStringLiteral("0001"), answer, QString());
    QCOMPARE(Described(ofAnswer), HeldByTheDatabase(m_db->Sql(), run, QDateTime(), QString()));
}

void TestPrint::runChangedWhileReadMakesNoDocument_data()
{
    QTest::addColumn<QByteArray>("call"); // the call before whose second page the run changes
    QTest::addColumn<QString>("change");  // the SQL that changes it; empty: it is undone
    QTest::addColumn<QString>("message");
    // Has two places to fill, the run and the time of the undo, while the other message has only
    // the run. The test chooses its arguments accordingly.
    const QString undone = QStringLiteral("A geração %1 foi estornada em %2: as suas requisições não existem mais. Nenhum "
                                          "documento foi feito.");
    const QString changed = QStringLiteral("As requisições da geração %1 mudaram enquanto eram lidas. Nenhum documento foi "
                                           "feito; tente de novo.");
    QTest::newRow("undone between the requisitions' pages") << QByteArray("GetRequisicoesGeracao") << QString() << undone;
    QTest::newRow("undone between the items' pages") << QByteArray("GetItensGeracao") << QString() << undone;
    // Takes the items of the highest-numbered requisition, at the end of the order by number, so
    // the run itself still exists but its item list falls short of the count. That is why this row
    // expects the other message.
    QTest::newRow("items gone between the items' pages")
        << QByteArray("GetItensGeracao")
        << QStringLiteral("DELETE FROM ITREQUIPROD WHERE NRREQUIPROD = (SELECT MAX(NRREQUIPROD) FROM REQUIPROD)") << changed;
}

// A run of more than a page of each method, changed after the first page of one of them
// was read: the next page does not end the list where the counts say, so nothing is
// loaded and the message says why.
void TestPrint::runChangedWhileReadMakesNoDocument()
{
    QFETCH(QByteArray, call);
    QFETCH(QString, change);
    QFETCH(QString, message);
    StartServer(true);
    // The connection talks to the proxy and the proxy to the server, which gives the test a moment
    // between two requests of the same loading.
    TCutProxy proxy(m_server->Port(), QByteArray(), 0);
    TNetConnection connection;
    connection.setPort(proxy.Port());
    // Generated before the hook is installed, so that the counter sees nothing but the requests of
    // the loading.
    QCOMPARE(GenerateMany(connection).rows.size(), 520);
    const QString run = OnlyRun();
    int asked = 0;
    bool changed = false;
    proxy.BeforeForwarding([&](const QByteArray &request) {
        // The count goes up only for requests that name the method, as the left side is tested
        // first. The first one passes, the second triggers the change before it is forwarded, and
        // later ones pass again.
        if (!request.contains(call) || ++asked != 2)
            return;
        if (change.isEmpty()) {
            // Goes straight to the server's port and not through the proxy, so the hook is not
            // entered again while it is still running. An answer containing "result" counts as
            // success.
            changed = RawCall(m_server->Port(), Line(QStringLiteral("EstornaGeracao"), {QStringLiteral("0001"), run}))
                          .contains(QLatin1String("result"));
        } else {
            QSqlQuery q(m_db->Sql());
            // Rows must really have been deleted; a statement that runs but matches nothing would
            // leave the run unchanged.
            changed = q.exec(change) && q.numRowsAffected() > 0;
        }
    });
    TAppServer server = connection.AppServer();
    QString error;
    // Stays -1 when the loading throws, which tells a refusal from a list that was returned empty.
    qsizetype loaded = -1;
    try {
        loaded = LoadRunRequisitions(server, QStringLiteral("0001"), run, MadeAt(run), QStringLiteral("maria")).size();
    } catch (const Exception &e) {
        error = e.Message();
    }
    // Makes sure the change took place, so that an error from some other cause is not taken for
    // the expected one.
    QVERIFY(changed);
    QCOMPARE(loaded, -1);
    // The time in the message is that of the undo, not of the run: it is read from the row whose
    // IDESTORNADA is the run and shown to the minute. In the row that only deletes items this
    // value is not used.
    const QString undoneAt = QDateTime::fromString(Scalar(m_db->Sql(), QStringLiteral("SELECT DTGERACAO FROM GERACAO WHERE "
                                                                                        "IDESTORNADA = %1").arg(run))
                                                       .left(19),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                 .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    QCOMPARE(error, change.isEmpty() ? message.arg(run, undoneAt) : message.arg(run));
}

// The grid's context menu offers both; exporting from it writes the generation's items.
void TestPrint::resultScreenMenu()
{
    StartHostWithModule();
    const QString path = m_dir.filePath(QStringLiteral("menu.csv"));
    QStringList offered;
    WithResultScreen([&](TForm *result) {
        auto *grid = result->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
        // Armed before the right click is sent, since the menu keeps sendEvent from returning
        // while it is open.
        WhenUp<QMenu>([&](QMenu *menu) {
            QAction *export_ = nullptr;
            for (QAction *action : menu->actions()) {
                offered << action->text();
                if (action->text() == QStringLiteral("Exportar itens (CSV)…"))
                    export_ = action;
            }
            // Closing the menu lets the test go on to the comparison of the entries, which then
            // shows what was offered instead.
            if (!export_) {
                menu->close();
                return;
            }
            // Must come before the click on the entry, because the click leads into the save
            // dialog.
            SaveAs(path);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(export_).center());
        });
        // What the window system makes of a right click on the rows.
        const QPoint at(20, 30);
        // The position is needed twice: in the viewport's coordinates to tell the row, and in
        // screen coordinates for where the menu is to appear.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
        QApplication::sendEvent(grid->viewport(), &click);
    });
    // Compares the whole list, so an added entry, a separator or another order fails as well.
    QCOMPARE(offered, (QStringList{QStringLiteral("Imprimir requisições…"), QStringLiteral("Exportar itens (CSV)…")}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), CsvOfTheDatabase(m_db->Sql(), OnlyRun()));
}

// Ctrl+E at the grid: the save dialog, then the file; a file name without the suffix
// gets it.
void TestPrint::resultScreenExportKey()
{
    StartHostWithModule();
    const QString path = m_dir.filePath(QStringLiteral("key"));
    WithResultScreen([&](TForm *result) {
        auto *grid = result->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
        // The key is meant for a grid that the user could be typing in, so the focus has to be
        // there first. If the wait fails, the macro leaves just this lambda and the screen is
        // still closed with Esc.
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        SaveAs(path);
        QTest::keyClick(grid, Qt::Key_E, Qt::ControlModifier);
    });
    QFile file(path + QStringLiteral(".csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), CsvOfTheDatabase(m_db->Sql(), OnlyRun()));
}

// A server that went away since the generation: the error is shown and no file is
// written.
void TestPrint::resultScreenServerGone()
{
    StartHostWithModule();
    const QString path = m_dir.filePath(QStringLiteral("gone.csv"));
    QString shown;
    WithResultScreen([&](TForm *result) {
        // Stopped after the generation but before the export, which therefore has to notice that
        // it can no longer read the items.
        m_server->Stop();
        auto *grid = result->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        SaveAs(path);
        // Collects the text of the message box that comes up while the key is handled.
        shown = TestSupport::TextOfMessageBoxDuring([&] { QTest::keyClick(grid, Qt::Key_E, Qt::ControlModifier); });
    });
    // Only the beginning is compared; what follows it may depend on the system.
    QVERIFY2(shown.startsWith(QStringLiteral("Não foi possível conectar ao servidor de aplicação")), qPrintable(shown));
    QVERIFY(!QFile::exists(path));
}

// Ctrl+P at the grid: the print preview, a page for each of the five requisitions.
void TestPrint::resultScreenPrintKey()
{
    StartHostWithModule();
    // Stays -1 if no preview came up, which fails the final comparison.
    int pages = -1;
    WithResultScreen([&](TForm *result) {
        auto *grid = result->Component<TDBGrid>(QStringLiteral("dbgMapaProd"));
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        WhenUp<QPrintPreviewDialog>([&](QPrintPreviewDialog *dialog) {
            // The count has to be taken while the dialog is up; reject then closes it and lets the
            // keyClick return.
            if (auto *preview = dialog->findChild<QPrintPreviewWidget *>())
                pages = preview->pageCount();
            dialog->reject();
        });
        QTest::keyClick(grid, Qt::Key_P, Qt::ControlModifier);
    });
    QCOMPARE(pages, 5);
}

void TestPrint::onePagePerRequisition()
{
    int pageCount = 0;
    const QStringList pages = Render(Small(), &pageCount);
    // Counted by pdfinfo here and by the form feeds of pdftotext in the next line.
    QCOMPARE(pageCount, 3);
    QCOMPARE(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList lines = Squeezed(pages[i]);
        QVERIFY2(!lines.isEmpty(), qPrintable(pages[i]));
        // Page numbers count within the requisition, not within the document, so all three say
        // page 1 of 1.
        QCOMPARE(lines.first(), QStringLiteral("Requisição de Produtos %1 Página 1 de 1").arg(Small()[i].number));
        QVERIFY2(!pages[i].contains(QLatin1String("(continua)")), qPrintable(pages[i]));
    }
}

void TestPrint::headerValues_data()
{
    // The expected lines are as Squeezed leaves them: fields printed in separate columns of one
    // line are one blank apart.
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("header");
    QTest::newRow("first") << 0
                           << QStringList{QStringLiteral("Filial: 0001 - São João Companhia: AAA"),
                                          QStringLiteral("Setor: 0003 - Cozinha Quente Turno: 01 - Manhã"),
                                          QStringLiteral("Data de produção: 01/03/2026 Gerada em: 18/12/2026 09:05 por Conceição"),
                                          QStringLiteral("Produto Descrição Quantidade")};
    QTest::newRow("second") << 1
                            << QStringList{QStringLiteral("Filial: 0001 - São João Companhia: BBB"),
                                           QStringLiteral("Setor: 0005 - Confeitaria Turno: 02 - Tarde"),
                                           QStringLiteral("Data de produção: 02/03/2026 Gerada em: 18/12/2026 09:05 por Conceição"),
                                           QStringLiteral("Produto Descrição Quantidade")};
    // A requisition without items still prints the full header and the column titles.
    QTest::newRow("without items") << 2
                                   << QStringList{QStringLiteral("Filial: 0001 - São João Companhia: CCC"),
                                                  QStringLiteral("Setor: 0003 - Cozinha Quente Turno: 03 - Noite"),
                                                  QStringLiteral("Data de produção: 31/03/2026 Gerada em: 18/12/2026 09:05 por Conceição"),
                                                  QStringLiteral("Produto Descrição Quantidade")};
}

void TestPrint::headerValues()
{
    QFETCH(int, page);
    QFETCH(QStringList, header);
    int pageCount = 0;
    const QStringList pages = Render(Small(), &pageCount);
    QCOMPARE(pages.size(), 3);
    QCOMPARE(Squeezed(pages[page]).mid(1, 4), header);
}

void TestPrint::itemsInOrderQuantitiesRightAligned()
{
    int pageCount = 0;
    const QStringList pages = Render(Small(), &pageCount);
    QCOMPARE(pages.size(), 3);
    // The products of Small have ten digits, so the pattern cannot match the title or the header
    // lines.
    const QList<TItemLine> first = ItemLines(pages[0], QStringLiteral("\\d{10}"));
    QCOMPARE(first.size(), 3);
    // Quantities are printed without a thousands separator: 1200, not 1.200.
    const QList<QStringList> expected = {{QStringLiteral("0000000010"), QStringLiteral("Pão de açúcar"), QStringLiteral("5")},
                                         {QStringLiteral("0000000020"), QStringLiteral("Feijão tropeiro"), QStringLiteral("1200")},
                                         {QStringLiteral("0000000030"), QStringLiteral("Maçã"), QStringLiteral("42")}};
    for (int i = 0; i < 3; ++i)
        QCOMPARE((QStringList{first[i].product, first[i].name, first[i].quantity}), expected[i]);
    // Right-aligned: the quantities of different widths end in one column.
    QCOMPARE(first[0].end, first[1].end);
    // The quantities 5, 1200 and 42 have one, four and two digits, so left-aligned or centred ones
    // would not end in the same place.
    QCOMPARE(first[1].end, first[2].end);
    QCOMPARE(ItemLines(pages[1], QStringLiteral("\\d{10}")).size(), 1);
    QCOMPARE(ItemLines(pages[2], QStringLiteral("\\d{10}")).size(), 0);
}

void TestPrint::longRequisitionSpansPages()
{
    const int count = 150;
    // The long requisition stands between two short ones, which shows that its extra pages neither
    // run into the next requisition nor change the numbering around it.
    QList<TPrintedRequisition> requisitions = {Small()[1]};
    requisitions << Requisition("0001000009", "AAA", "0003", "Cozinha Quente", "01", "Manhã", QDate(2026, 3, 1), ManyItems(count));
    requisitions << Small()[2];
    int pageCount = 0;
    const QStringList pages = Render(requisitions, &pageCount);
    QCOMPARE(pages.size(), pageCount);
    // The two neighbours take one page each and the rest belongs to the long one. At least two
    // pages are required, otherwise no page break would be tested.
    const int long_ = pageCount - 2;
    QVERIFY2(long_ >= 2, qPrintable(QString::number(pageCount)));

    QList<TItemLine> items;
    for (int page = 1; page <= long_; ++page) {
        const QString &text = pages[page];
        const QStringList lines = Squeezed(text);
        QCOMPARE(lines.first(), QStringLiteral("Requisição de Produtos 0001000009 Página %1 de %2").arg(page).arg(long_));
        QCOMPARE(lines.mid(1, 4).size(), 4); // the header on every page
        QCOMPARE(lines.at(1), QStringLiteral("Filial: 0001 - São João Companhia: AAA"));
        // Compares two truth values: the mark must be the last line on every page but the final
        // one, and must not be there on the final one.
        QCOMPARE(lines.last() == QLatin1String("(continua)"), page < long_);
        const QList<TItemLine> onPage = ItemLines(text, QStringLiteral("P\\d{5}"));
        QVERIFY(!onPage.isEmpty());
        items << onPage;
    }
    // The items of all pages together: one lost or repeated at a page break changes the count, and
    // the loop below finds one out of place.
    QCOMPARE(items.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(items[i].product, QStringLiteral("P%1").arg(i + 1, 5, 10, QLatin1Char('0')));
        QCOMPARE(items[i].name, QStringLiteral("Produto número %1").arg(i + 1));
        QCOMPARE(items[i].quantity, QString::number((i + 1) * 7));
    }
    // The requisitions around it keep a page each.
    QCOMPARE(Squeezed(pages.first()).first(), QStringLiteral("Requisição de Produtos 0001000002 Página 1 de 1"));
    QCOMPARE(Squeezed(pages.last()).first(), QStringLiteral("Requisição de Produtos 0001000003 Página 1 de 1"));
}

void TestPrint::unwritablePdf()
{
    // The folder "missing" is not created, so the file cannot be opened for writing.
    const QString path = m_dir.filePath(QStringLiteral("missing/requisitions.pdf"));
    QString error;
    QVERIFY(!SaveRequisitionsPdf(path, Small(), &error));
    // The text after the colon is the reason for the failure and is left out of the comparison, as
    // it may vary.
    QVERIFY2(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo %1: ").arg(path)), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

void TestPrint::csvByteExact()
{
    // A copy, because the list in Small is shared with the other tests.
    QList<TPrintedRequisition> requisitions = Small();
    // The separator and the quotes force the field into quotes, with the inner ones doubled.
    requisitions[0].items[1].name = QStringLiteral("Feijão; \"tropeiro\"");
    // A line break inside a field also needs quotes and stays a bare LF, while records end with CR
    // and LF.
    requisitions[1].sectorName = QStringLiteral("Confeitaria\nFina");
    const QString path = m_dir.filePath(QStringLiteral("items.csv"));
    QString error;
    QVERIFY2(SaveItemsCsv(path, requisitions, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Raw strings keep the many quotes readable, but escapes do not work in them, so the line ends
    // are joined on as ordinary literals. There are four item lines, as the third requisition has
    // no items.
    const QByteArray expected = "\xEF\xBB\xBF"
                                "Requisição;Companhia;Setor;Data de produção;Turno;Produto;Descrição;Quantidade\r\n"
                                R"("=""0001000001""";"=""AAA""";Cozinha Quente;01/03/2026;Manhã;"=""0000000010""";Pão de açúcar;5)" "\r\n"
                                R"("=""0001000001""";"=""AAA""";Cozinha Quente;01/03/2026;Manhã;"=""0000000020""";"Feijão; ""tropeiro""";1200)" "\r\n"
                                R"("=""0001000001""";"=""AAA""";Cozinha Quente;01/03/2026;Manhã;"=""0000000030""";Maçã;42)" "\r\n"
                                R"("=""0001000002""";"=""BBB""";"Confeitaria)" "\n" R"(Fina";02/03/2026;Tarde;"=""0000000040""";Bolo de fubá;3)" "\r\n";
    QCOMPARE(file.readAll(), expected);
}

// One item's line: codes as text for spreadsheets, and text that begins like a formula
// kept text (OWASP's advice on CSV injection).
void TestPrint::csvCells_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("line");
    const QString number = QStringLiteral("0002001226"), product = QStringLiteral("0000000010");
    // What comes before the name is the same in the rows that vary only the name, so each of those
    // adds just its own end of the line.
    const QByteArray codes = R"("=""0002001226""";"=""AAA""";Cozinha;01/03/2026;Manhã;"=""0000000010""";)";
    QTest::newRow("plain name") << number << product << QStringLiteral("Pão") << codes + "Pão;5";
    // An apostrophe is put before a name that begins with =, +, -, @, a tab or a CR; this row and
    // the next five cover one start each.
    QTest::newRow("=") << number << product << QStringLiteral("=1+1 fórmula") << codes + "'=1+1 fórmula;5";
    QTest::newRow("+") << number << product << QStringLiteral("+55 11") << codes + "'+55 11;5";
    QTest::newRow("-") << number << product << QStringLiteral("-2+3") << codes + "'-2+3;5";
    QTest::newRow("@") << number << product << QStringLiteral("@SUM(A1)") << codes + "'@SUM(A1);5";
    QTest::newRow("tab") << number << product << QStringLiteral("\t=1") << codes + "'\t=1;5";
    // A CR also needs quoting, and the apostrophe goes inside the quotes. The tab above gets the
    // apostrophe alone.
    QTest::newRow("CR") << number << product << QStringLiteral("\r=1") << codes + "\"'\r=1\";5";
    // The raw string has a delimiter of its own, c, because the text contains a closing
    // parenthesis followed by a quote, which would otherwise end it.
    QTest::newRow("formula with a separator and quotes")
        << number << product << QStringLiteral("=HYPERLINK(\"x\";1)") << codes + R"c("'=HYPERLINK(""x"";1)";5)c";
    // Only the first character counts; an equals sign further on changes nothing.
    QTest::newRow("formula start inside: as it is") << number << product << QStringLiteral("a=1") << codes + "a=1;5";
    // The quotes are doubled twice, once for the string inside the formula and once for the CSV
    // field. The code 1"&A1&" first becomes ="1""&A1&""" and then, with every quote doubled again
    // and quotes around it, the expected field.
    QTest::newRow("code with quotes stays a literal")
        << QStringLiteral("1\"&A1&\"") << product << QStringLiteral("Pão")
        << QByteArray(R"("=""1""""&A1&""""""";"=""AAA""";Cozinha;01/03/2026;Manhã;"=""0000000010""";Pão;5)");
    // Codes get no apostrophe: inside the quoted string of their formula, =1+1 is plain text
    // already.
    QTest::newRow("code like a formula stays a literal")
        << number << QStringLiteral("=1+1") << QStringLiteral("Pão")
        << QByteArray(R"("=""0002001226""";"=""AAA""";Cozinha;01/03/2026;Manhã;"=""=1+1""";Pão;5)");
}

void TestPrint::csvCells()
{
    QFETCH(QString, number);
    QFETCH(QString, product);
    QFETCH(QString, name);
    QFETCH(QByteArray, line);
    TPrintedRequisition r = Requisition("", "AAA", "0003", "Cozinha", "01", "Manhã", QDate(2026, 3, 1), {});
    // Set afterwards because the helper takes the number as a const char pointer, while the data
    // row holds a QString.
    r.number = number;
    r.items = {TPrintedItem{product, name, 5}};
    const QString path = m_dir.filePath(QStringLiteral("cells.csv"));
    QString error;
    QVERIFY2(SaveItemsCsv(path, {r}, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // Skips the heading, which ends at the first CR and LF. The CR in one of the names stands
    // alone, so it cannot be mistaken for a line end.
    QCOMPARE(csv.mid(csv.indexOf("\r\n") + 2), line + "\r\n");
}

// The file as a spreadsheet opens it (LibreOffice, converting it headless to a flat
// OpenDocument sheet): codes keep their zeros as text, and a name like a formula is
// text, not evaluated.
void TestPrint::csvInASpreadsheet()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // The program is optional on a test machine, so its absence skips the test instead of failing
    // it.
    if (soffice.isEmpty())
        QSKIP("LibreOffice (soffice, Debian's libreoffice-calc-nogui) is not installed");
    TPrintedRequisition r = Requisition("0002001226", "AAA", "0003", "Cozinha", "01", "Manhã", QDate(2026, 3, 1),
                                        {Item("0000000010", "=1+1 fórmula", 5), Item("0000000020", "@SUM(1;2)", 7)});
    const QString csv = m_dir.filePath(QStringLiteral("sheet.csv"));
    QString error;
    QVERIFY2(SaveItemsCsv(csv, {r}, &error), qPrintable(error));
    QProcess convert;
    // A profile of its own: the user's is neither used nor touched.
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("profile"))).toString(),
                            QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:59,34,76,1"),
                            QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"), m_dir.path(), csv});
    // Allows two minutes, since the first start has to set up the new profile. It is also false
    // when the program did not start.
    QVERIFY(convert.waitForFinished(120000));
    QCOMPARE(convert.exitCode(), 0);
    QFile sheet(m_dir.filePath(QStringLiteral("sheet.fods")));
    // The converter names its output after the input, so sheet.csv becomes sheet.fods. If that is
    // missing, the converter's error output is shown.
    QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(QString::fromUtf8(convert.readAllStandardError())));
    // Each cell as "type:shown text", a formula's cell with "formula " before it.
    QList<QStringList> rows;
    QXmlStreamReader xml(&sheet);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        // name() gives the element without its namespace prefix, while the attributes below are
        // looked up with theirs.
        if (xml.name() == QLatin1String("table-row")) {
            rows.append(QStringList());
        } else if (xml.name() == QLatin1String("table-cell") && !rows.isEmpty()) {
            // Read before the cell's text, because readElementText moves the reader on to the end
            // of the element.
            const QXmlStreamAttributes attributes = xml.attributes();
            const QString type = attributes.value(QLatin1String("office:value-type")).toString();
            const QString formula = attributes.hasAttribute(QLatin1String("table:formula")) ? QStringLiteral("formula ") : QString();
            rows.last() << formula + type + QLatin1Char(':') + xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        }
    }
    // The heading and the two items.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].size(), 8);
    // Keeps the type and drops the shown date, so "date:..." becomes "date".
    rows[1][3] = rows[1][3].section(QLatin1Char(':'), 0, 0); // shown in the converter's locale
    const QString number = QStringLiteral("formula string:0002001226"), airline = QStringLiteral("formula string:AAA");
    // The codes are formulas whose result is a string, so the leading zeros remain. The name is a
    // plain string cell that shows its apostrophe and has no formula, and the quantity is a
    // number.
    QCOMPARE(rows[1], (QStringList{number, airline, QStringLiteral("string:Cozinha"), QStringLiteral("date"), QStringLiteral("string:Manhã"), QStringLiteral("formula string:0000000010"),
                                   QStringLiteral("string:'=1+1 fórmula"), QStringLiteral("float:5")}));
    QCOMPARE(rows[2].mid(5, 2), (QStringList{QStringLiteral("formula string:0000000020"), QStringLiteral("string:'@SUM(1;2)")}));
}

void TestPrint::unwritableCsv()
{
    // Fails for the same reason as in unwritablePdf, and the message has to begin with the same
    // words.
    const QString path = m_dir.filePath(QStringLiteral("missing/items.csv"));
    QString error;
    QVERIFY(!SaveItemsCsv(path, Small(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo %1: ").arg(path)), qPrintable(error));
}

// The module catalogue carries the printed texts: the page and the export in English.
void TestPrint::englishCatalogue()
{
    QTranslator english;
    // The environment variable TRANSLATIONS_DIR has to point at the folder with the compiled
    // catalogue.
    QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/Pkg_qrv31500_en.qm")));
    // Applies to the whole application, so both documents are produced while it is installed and
    // it is taken out before their content is checked.
    QCoreApplication::installTranslator(&english);
    int pageCount = 0;
    const QStringList pages = Render({Small()[0]}, &pageCount);
    const QString csvPath = m_dir.filePath(QStringLiteral("english.csv"));
    QString error;
    // Kept in a variable, so that the check can wait until the translator has been removed.
    const bool saved = SaveItemsCsv(csvPath, {Small()[1]}, &error);
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(pages.size(), 1);
    // Labels are translated, while data such as "Cozinha Quente" and the day/month/year dates stay
    // as they are.
    QCOMPARE(Squeezed(pages[0]).mid(0, 5),
             (QStringList{QStringLiteral("Product Requisition 0001000001 Page 1 of 1"),
                          QStringLiteral("Site: 0001 - São João Airline: AAA"),
                          QStringLiteral("Sector: 0003 - Cozinha Quente Shift: 01 - Manhã"),
                          QStringLiteral("Production date: 01/03/2026 Generated at: 18/12/2026 09:05 by Conceição"),
                          QStringLiteral("Product Description Quantity")}));
    QVERIFY(saved);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // readLine keeps the line end, so it belongs to the expected text.
    QCOMPARE(csv.readLine(), QByteArray("\xEF\xBB\xBFRequisition;Airline;Sector;Production date;Shift;Product;Description;Quantity\r\n"));
}

// Creates the QApplication that the widgets need and runs the slots. The moc file has to be
// included after it because the class with Q_OBJECT is declared in a source file and not in a
// header.
QTEST_MAIN(TestPrint)
#include "tst_print.moc"
