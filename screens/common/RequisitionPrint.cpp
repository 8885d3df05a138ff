/*
 * Turns generated requisitions into paper, PDF or CSV. Two loaders fill the same plain structures:
 * one starts from a run's id and checks every list against the counts the server gives, the other
 * starts from rows already in hand and fetches items requisition by requisition. Both resolve
 * column positions once per reply and raise an exception rather than return a partial list. The
 * painting half measures a page once per device and is used alike by the PDF writer and the
 * preview, while the CSV half escapes each cell before joining them.
 */
#include "screens/common/RequisitionPrint.h"

#include "platform/Exceptions.h"
#include "screens/common/Paging.h"
#include "services/appserver/PageSizes.h"
#include "services/appserver/DataPacket.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/NetConnection.h"
#include "services/hostlib/Routines.h"

#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>

namespace {

// Both modules print with these texts, so they live in a context of their own, which
// the module catalogues carry.
QString Tr(const char *text)
{
    return QCoreApplication::translate("RequisitionPrint", text);
}

// Finds a field's position by name so that rows can be read by index afterwards. A reply lacking
// the field ends in MalformedReply with the method's name; callers use the result unchecked, so
// they count on that call not returning.
int Column(const TDataPacket &packet, const char *name, const QString &method)
{
    const int column = packet.IndexOf(QString::fromLatin1(name));
    if (column < 0)
        MalformedReply(method);
    return column;
}

// The loaders' server calls all pass through here, so a reply has been through CheckResultServ
// before its columns are looked up.
TDataPacket Call(TAppServer &server, const QString &method, const QList<TCallArg> &args)
{
    return CheckResultServ(server.Call(method, args), true, 0);
}

// The branch's name as the request screen reads it, on the host's connection.
QString BranchName(const QString &branch)
{
    TADOIBQuery query;
    query.setObjectName(QStringLiteral("qryNmFilial"));
    query.setSQL({QStringLiteral("SELECT NMFILIAL FROM FILIAL WHERE CDFILIAL = :P_CDFILIAL")});
    query.setADOConnection(QStringLiteral("dtmDBGeral.adcGeral"));
    DeclareFields(*query.Query(), {{QStringLiteral("NMFILIAL"), TPacketFieldType::String, 30}}, {}, &query,
                  query.objectName());
    query.ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(branch);
    query.Open();
    // NMFILIAL is the only column selected, hence cell (0, 0). An unknown branch gives an empty
    // name, which CodeAndName later prints as the code alone, so it does not stop a document.
    return query.IsEmpty() ? QString() : query.Query()->Cell(0, 0).toString();
}

// The requisition fields of GeraRequiProd's rows (and of GetRequisicoesGeracao's).
class TRequisitionColumns
{
public:
    // Looks up all eight positions before a row is read, so a missing field stops the load at once
    // instead of leaving blanks in some requisitions.
    TRequisitionColumns(const TDataPacket &packet, const QString &method)
        : m_airline(Column(packet, "SGCIA", method))
        , m_number(Column(packet, "NRREQUIPROD", method))
        , m_sector(Column(packet, "CDSETOR", method))
        , m_sectorName(Column(packet, "NMSETOR", method))
        , m_production(Column(packet, "DTPRODUCAO", method))
        , m_requested(Column(packet, "DTREQUIPRD", method))
        , m_shift(Column(packet, "NRTURNO", method))
        , m_shiftName(Column(packet, "DSTURNO", method))
    {
    }

    // Fills only what the row itself holds; branch, branch name, author and items are left for the
    // loaders to add.
    TPrintedRequisition Read(const TPacketRow &row) const
    {
        TPrintedRequisition r;
        r.airline = row.value(m_airline).toString();
        r.number = row.value(m_number).toString();
        r.sector = row.value(m_sector).toString();
        r.sectorName = row.value(m_sectorName).toString();
        r.production = row.value(m_production).toDateTime().date();
        // DTREQUIPRD is the time LoadRequisitions keeps; LoadRunRequisitions overwrites it with
        // the run's own time.
        r.generatedAt = row.value(m_requested).toDateTime();
        r.shift = row.value(m_shift).toString();
        r.shiftName = row.value(m_shiftName).toString();
        return r;
    }

private:
    int m_airline, m_number, m_sector, m_sectorName, m_production, m_requested, m_shift, m_shiftName;
};

// The item counterpart of TRequisitionColumns, used for GetItensGeracao and GetItensRequisicao
// alike, so both replies must name these three fields the same way.
class TItemColumns
{
public:
    TItemColumns(const TDataPacket &packet, const QString &method)
        : m_product(Column(packet, "CDPRODUTO", method))
        , m_name(Column(packet, "NMPRODUTO", method))
        , m_quantity(Column(packet, "QTPRODUTO", method))
    {
    }

    TPrintedItem Read(const TPacketRow &row) const
    {
        return {row.value(m_product).toString(), row.value(m_name).toString(), row.value(m_quantity).toLongLong()};
    }

private:
    int m_product, m_name, m_quantity;
};

// What a run is now, as GetGeracoes lists it, for a document of its requisitions: one
// that was reversed, or that made none, makes no document, and neither does one whose
// lists did not end where its counts said.
class TRunCheck
{
public:
    // Keeps a reference to the server, which must outlive the check, and asks nothing yet; the
    // calls happen in Requisitions() and Changed().
    TRunCheck(TAppServer &server, const QString &branch, const QString &runId, const QDateTime &generatedAt)
        : m_server(server)
        , m_branch(branch)
        , m_runId(runId)
        , m_generatedAt(generatedAt)
    {
    }

    // The number of requisitions the run made, when it stands; its message otherwise.
    qsizetype Requisitions()
    {
        // Must come first: Run() also sets the two column positions the lines below index with. It
        // asks the server again on each call, so a later check sees the run's present state.
        const TPacketRow run = Run();
        // Tested before the count, so a reversed run is reported as reversed whatever number it
        // still carries.
        if (!run.value(m_reversedAt).isNull())
            throw Exception(Tr("A geração %1 foi estornada em %2: as suas requisições não existem mais. Nenhum documento foi "
                               "feito.")
                                .arg(m_runId, run.value(m_reversedAt).toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
        const qsizetype made = run.value(m_requisitions).toLongLong();
        if (made <= 0)
            throw Exception(Tr("A geração %1 não gerou requisições. Nenhum documento foi feito.").arg(m_runId));
        return made;
    }

    // A list of the run that did not end where its counts said: the run's message when it
    // has one now (reversed meanwhile), else that it changed.
    [[noreturn]] void Changed()
    {
        // Called for its exception, not its result: a run reversed or emptied meanwhile gets its
        // own message, and only one that still stands falls through to the general text.
        Requisitions();
        throw Exception(Tr("As requisições da geração %1 mudaram enquanto eram lidas. Nenhum documento foi feito; tente de "
                           "novo.")
                            .arg(m_runId));
    }

private:
    // The run's row, among the branch's runs of the days around its time (a day either
    // side, whatever the zones of client and server).
    TPacketRow Run()
    {
        const QString method = QStringLiteral("GetGeracoes");
        const TPagedList pages(method, PageSize::Runs, {QStringLiteral("IDGERACAO")});
        const QDate day = m_generatedAt.date();
        // An invalid QTime beside a valid date means midnight, so a run of 10/03 at 15:20 is
        // looked for from 09/03 00:00 to 11/03 00:00.
        const QList<TCallArg> period{QDateTime(day.addDays(-1), QTime()), QDateTime(day.addDays(1), QTime())};
        // Starts with an empty key for the first page. The loop has no condition of its own: it
        // ends by returning the row or by throwing after the last page.
        for (QStringList after{QString()};;) {
            const TDataPacket page = Call(m_server, method, QList<TCallArg>{m_branch} << period << after.constFirst());
            // Columns are looked up only when there are rows, so an empty page is not taken for a
            // malformed reply.
            if (!page.rows.isEmpty()) {
                const int id = Column(page, "IDGERACAO", method);
                m_reversedAt = Column(page, "DTESTORNO", method);
                m_requisitions = Column(page, "QTREQUIPROD", method);
                for (const TPacketRow &row : page.rows)
                    if (row.value(id).toString() == m_runId)
                        return row;
            }
            if (pages.IsLast(page))
                throw Exception(Tr("A geração %1 não está entre as gerações da filial %2. Nenhum documento foi feito.")
                                    .arg(m_runId, m_branch));
            after = pages.After(page);
        }
    }

    TAppServer &m_server;
    QString m_branch, m_runId;
    QDateTime m_generatedAt;
    int m_reversedAt = -1, m_requisitions = -1;
};

} // namespace

QList<TPrintedRequisition> LoadRunRequisitions(TAppServer &server, const QString &branch, const QString &runId,
                                               const QDateTime &generatedAt, const QString &generatedBy)
{
    TRunCheck run(server, branch, runId, generatedAt);
    // The run is checked before anything else is read, so a reversed or empty one costs neither
    // the branch query nor the lists. The count returned is what the requisition list is then held
    // to.
    const qsizetype made = run.Requisitions();
    const QString branchName = BranchName(branch);

    const QString requisitionsMethod = QStringLiteral("GetRequisicoesGeracao");
    // Reads the pages on from the last NRREQUIPROD seen. No value comes back when the list does
    // not end at `made`, and that is treated as a change of the run.
    const std::optional<TDataPacket> listed =
        TPagedList(requisitionsMethod, PageSize::RunRequisitions, {QStringLiteral("NRREQUIPROD")})
            .ReadAll([&](const QStringList &after) { return Call(server, requisitionsMethod, {branch, runId, after[0]}); }, made);
    if (!listed)
        run.Changed();
    // Needs no test for an empty list, because `made` is at least 1 here.
    const TRequisitionColumns columns(*listed, requisitionsMethod);
    const int itemCount = Column(*listed, "QTITENS", requisitionsMethod);
    QList<TPrintedRequisition> requisitions;
    // Runs parallel to `requisitions`: the same index gives a requisition and the item count the
    // server announced for it.
    QList<qsizetype> counted;
    // Holds indexes rather than pointers, since the list may move its elements as it grows.
    QHash<QString, qsizetype> byNumber;
    qsizetype items = 0;
    for (const TPacketRow &row : listed->rows) {
        TPrintedRequisition r = columns.Read(row);
        r.branch = branch;
        r.branchName = branchName;
        // Replaces the requisition's own time from the row, so all pages of the document show the
        // run's time.
        r.generatedAt = generatedAt;
        r.generatedBy = generatedBy;
        // Inserted before the append, while size() is still the index the new requisition will
        // get: 0 for the first, 1 for the second.
        byNumber.insert(r.number, requisitions.size());
        requisitions << r;
        counted << row.value(itemCount).toLongLong();
        // The sum becomes the length expected of the item list: requisitions of 3 and 5 items make
        // 8.
        items += counted.last();
    }

    const QString itemsMethod = QStringLiteral("GetItensGeracao");
    // Fetches the items of the whole run in one paged pass instead of one call per requisition.
    // The key has two parts because a page may end in the middle of a requisition, and the next
    // must go on from that product.
    const std::optional<TDataPacket> read =
        TPagedList(itemsMethod, PageSize::RunItems, {QStringLiteral("NRREQUIPROD"), QStringLiteral("CDPRODUTO")})
            .ReadAll([&](const QStringList &after) { return Call(server, itemsMethod, {branch, runId, after[0], after[1]}); },
                     items);
    if (!read)
        run.Changed();
    // A run whose counts add up to 0 has no item rows, and then no columns are asked for.
    if (!read->rows.isEmpty()) {
        const int number = Column(*read, "NRREQUIPROD", itemsMethod);
        const TItemColumns itemColumns(*read, itemsMethod);
        for (const TPacketRow &row : read->rows) {
            // Items are matched by requisition number, not by position. One that belongs to no
            // listed requisition makes the reply malformed, as there is nowhere to put it.
            const auto found = byNumber.constFind(row.value(number).toString());
            if (found == byNumber.constEnd())
                MalformedReply(itemsMethod);
            requisitions[*found].items << itemColumns.Read(row);
        }
    }
    // The total alone does not prove the split. With 3 and 5 announced, 4 and 4 read also end at
    // 8; only this comparison per requisition notices it.
    for (qsizetype i = 0; i < requisitions.size(); ++i)
        if (requisitions[i].items.size() != counted[i])
            run.Changed();
    return requisitions;
}

// Unlike LoadRunRequisitions, this neither checks the run nor compares counts: it trusts the given
// rows for which requisitions exist and pages through the items of each.
QList<TPrintedRequisition> LoadRequisitions(TAppServer &server, const QString &branch, const TDataPacket &requisitions,
                                            const QString &generatedBy)
{
    const QString branchName = BranchName(branch);
    const QString method = QStringLiteral("GetItensRequisicao");
    const TPagedList pages(method, PageSize::RequisitionItems, {QStringLiteral("CDPRODUTO")});
    // Looked up even when the packet has no rows, so it must carry the fields in any case. The
    // method name only serves to say whose reply lacked one.
    const TRequisitionColumns columns(requisitions, QStringLiteral("GeraRequiProd"));
    QList<TPrintedRequisition> printed;
    for (const TPacketRow &row : requisitions.rows) {
        TPrintedRequisition r = columns.Read(row);
        r.branch = branch;
        r.branchName = branchName;
        r.generatedBy = generatedBy;
        const TDataPacket items =
            pages.ReadAll([&](const QStringList &after) { return Call(server, method, {branch, r.number, after[0]}); });
        // A requisition without items stays in the result and is painted as one page with an empty
        // table.
        if (!items.rows.isEmpty()) {
            const TItemColumns itemColumns(items, method);
            for (const TPacketRow &item : items.rows)
                r.items << itemColumns.Read(item);
        }
        printed << r;
    }
    return printed;
}

namespace {

QString DateText(const QDate &date)
{
    // An invalid date gives an empty text, so a missing production date prints as a blank.
    return date.toString(QStringLiteral("dd/MM/yyyy"));
}

QString CodeAndName(const QString &code, const QString &name)
{
    // Code 01 with the name Centro gives "01 - Centro", and without a name just "01". The
    // two-argument arg() fills both places in one pass, so a percent sign in the code is not taken
    // for a place marker.
    return name.isEmpty() ? code : QStringLiteral("%1 - %2").arg(code, name);
}

// One requisition's page: where its parts go, measured once for the device.
class TPageLayout
{
public:
    // The painter must already be active on its device, with page size, margins and resolution
    // set: all measures are device units taken from its viewport and from font metrics for that
    // device. Later changes to the page would not be noticed.
    explicit TPageLayout(QPainter &painter)
        : m_painter(painter)
        , m_title(QStringLiteral("DejaVu Sans"), 13, QFont::Bold)
        , m_body(QStringLiteral("DejaVu Sans"), 9)
        , m_bold(QStringLiteral("DejaVu Sans"), 9, QFont::Bold)
    {
        const QRect page = painter.viewport();
        m_width = page.width();
        const QFontMetrics body(m_body, painter.device());
        m_line = body.lineSpacing();
        m_titleHeight = QFontMetrics(m_title, painter.device()).lineSpacing();
        const int gap = body.horizontalAdvance(QStringLiteral("MM"));
        // Wide enough for the bold title or for twelve digits, whichever is wider.
        m_quantityWidth = std::max(QFontMetrics(m_bold, painter.device()).horizontalAdvance(Tr("Quantidade")),
                                   body.horizontalAdvance(QStringLiteral("000000000000")));
        // Ten digits' width and a gap for the product code; the name starts after them.
        m_nameLeft = body.horizontalAdvance(QStringLiteral("0000000000")) + gap;
        // The name gets what is left: of a width of 2000, with the name starting at 300, a gap of
        // 40 and 260 for the quantity, it has 1400.
        m_nameWidth = m_width - m_nameLeft - gap - m_quantityWidth;
        // Title, three lines of fields, a rule, the table's titles and a rule.
        m_tableTop = m_titleHeight + m_line / 2 + 3 * m_line + m_line / 2 + m_line + m_line / 2;
        // The bottom line is kept free for the continuation mark, so rows never reach it.
        m_footerTop = page.height() - m_line;
        // From 280 to a footer at 3000, lines of 40 give 68 rows. At least 1 even on a tiny page,
        // because PaintRequisitions divides by this number.
        m_rowsPerPage = std::max(1, (m_footerTop - m_tableTop) / m_line);
    }

    int RowsPerPage() const { return m_rowsPerPage; }

    // Draws on the device's current page and leaves turning pages to the caller. `page` counts
    // from 1, within this requisition.
    void Paint(const TPrintedRequisition &r, int page, int pages) const
    {
        const QRect title(0, 0, m_width, m_titleHeight);
        m_painter.setFont(m_title);
        // Number and page count share one rectangle, one aligned left and the other right.
        m_painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Tr("Requisição de Produtos %1").arg(r.number));
        m_painter.setFont(m_body);
        m_painter.drawText(title, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, Tr("Página %1 de %2").arg(page).arg(pages));

        QString generated = Tr("Gerada em: %1").arg(r.generatedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
        if (!r.generatedBy.isEmpty())
            generated = Tr("%1 por %2").arg(generated, r.generatedBy);
        const int half = m_width / 2;
        int y = m_titleHeight + m_line / 2;
        Field(0, y, Tr("Filial: %1").arg(CodeAndName(r.branch, r.branchName)));
        Field(half, y, Tr("Companhia: %1").arg(r.airline));
        y += m_line;
        Field(0, y, Tr("Setor: %1").arg(CodeAndName(r.sector, r.sectorName)));
        Field(half, y, Tr("Turno: %1").arg(CodeAndName(r.shift, r.shiftName)));
        y += m_line;
        Field(0, y, Tr("Data de produção: %1").arg(DateText(r.production)));
        Field(half, y, generated);
        y += m_line + m_line / 4;
        m_painter.drawLine(0, y, m_width, y);
        y += m_line / 4;

        m_painter.setFont(m_bold);
        Row(y, Tr("Produto"), Tr("Descrição"), Tr("Quantidade"));
        m_painter.setFont(m_body);
        y += m_line + m_line / 4;
        m_painter.drawLine(0, y, m_width, y);

        // Set afresh rather than carried on from the rule, so that the rows start exactly where
        // m_rowsPerPage assumed.
        y = m_tableTop;
        // With 68 rows a page and 100 items, page 2 starts at index 68 and ends at min(100, 136) =
        // 100.
        const qsizetype first = qsizetype(page - 1) * m_rowsPerPage;
        const qsizetype end = std::min(r.items.size(), first + m_rowsPerPage);
        const QFontMetrics metrics(m_body, m_painter.device());
        for (qsizetype i = first; i < end; ++i, y += m_line) {
            const TPrintedItem &item = r.items[i];
            // Only the name is shortened, with an ellipsis at the width of its column; code and
            // quantity are passed on as they are.
            Row(y, item.product, metrics.elidedText(item.name, Qt::ElideRight, m_nameWidth), QString::number(item.quantity));
        }
        if (page < pages)
            Field(0, m_footerTop, Tr("(continua)"), Qt::AlignRight);
    }

private:
    // A line of text whose top is at y, from x to the right edge.
    void Field(int x, int y, const QString &text, Qt::Alignment align = Qt::AlignLeft) const
    {
        m_painter.drawText(QRect(x, y, m_width - x, m_line), int(align | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    }
    // Serves the titles and the items, which keeps them in the same columns. The font is whatever
    // the caller has set.
    void Row(int y, const QString &product, const QString &name, const QString &quantity) const
    {
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        m_painter.drawText(QRect(0, y, m_nameLeft, m_line), flags | Qt::AlignLeft, product);
        m_painter.drawText(QRect(m_nameLeft, y, m_nameWidth, m_line), flags | Qt::AlignLeft, name);
        m_painter.drawText(QRect(m_width - m_quantityWidth, y, m_quantityWidth, m_line), flags | Qt::AlignRight, quantity);
    }

    QPainter &m_painter;
    QFont m_title, m_body, m_bold;
    int m_width = 0, m_line = 0, m_titleHeight = 0, m_quantityWidth = 0, m_nameLeft = 0, m_nameWidth = 0;
    int m_tableTop = 0, m_footerTop = 0, m_rowsPerPage = 1;
};

// Quotes only when a separator, quote or line break demands it: a;b is written as "a;b", while
// plain text stays as it is.
QString CsvField(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other way round the outer ones
    // would be doubled too.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A cell of text as a spreadsheet takes it: one that begins like a formula gets the
// leading apostrophe of OWASP's advice on CSV injection and stays text.
QString CsvText(const QString &text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // The apostrophe goes on before CsvField, so it ends up inside the quotes if the text needs
    // them. Only the first character counts: "A-1" is left alone, "-1 A" is not.
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return CsvField(QLatin1Char('\'') + text);
    return CsvField(text);
}

// A code as text: a spreadsheet reads "0002001226" as the number 2001226. The formula of
// a string literal is what every spreadsheet shows as that text (an apostrophe would be
// shown with it), and with its quotes doubled it can hold nothing but the literal.
QString CsvCode(const QString &code)
{
    // An empty code stays an empty cell instead of becoming a formula.
    if (code.isEmpty())
        return code;
    QString literal = code;
    literal.replace(QLatin1String("\""), QLatin1String("\"\""));
    // Two rounds of quoting: the code 0002001226 first becomes ="0002001226", and because that
    // holds quotes CsvField writes "=""0002001226""" to the file.
    return CsvField(QLatin1String("=\"") + literal + QLatin1Char('"'));
}

QString CsvLine(const QStringList &cells)
{
    // Joins only; the cells must have been escaped already.
    return cells.join(QLatin1Char(';')) + QLatin1String("\r\n");
}

QString WriteError(const QString &path, const QString &reason)
{
    return Tr("Não foi possível gravar o arquivo %1: %2").arg(path, reason);
}

} // namespace

void PaintRequisitions(QPagedPaintDevice &device, const QList<TPrintedRequisition> &requisitions)
{
    // Starting the painter opens the first page, and the layout measures through it, so it has to
    // come before the layout. An empty list paints nothing.
    QPainter painter(&device);
    const TPageLayout layout(painter);
    bool first = true;
    for (const TPrintedRequisition &r : requisitions) {
        // Division rounded up: at 68 rows a page, 68 items give 135 / 68 = 1 page and 100 give 167
        // / 68 = 2. None gives 0, raised to 1 so that the header is still printed.
        const int pages = std::max(1, int((r.items.size() + layout.RowsPerPage() - 1) / layout.RowsPerPage()));
        for (int page = 1; page <= pages; ++page) {
            // The flag spans all requisitions, not just one: a new page is asked for before every
            // page but the very first, which is already open.
            if (!first)
                device.newPage();
            first = false;
            layout.Paint(r, page, pages);
        }
    }
}

bool SaveRequisitionsPdf(const QString &path, const QList<TPrintedRequisition> &requisitions, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed save
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = WriteError(path, file.errorString());
        return false;
    }
    {
        // The block ends the writer's life before commit(), so nothing of the PDF is still to be
        // written when the file is put in place.
        QPdfWriter pdf(&file);
        // Page, margins and resolution are set before painting, since the layout takes its
        // measures from them.
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setResolution(300);
        pdf.setTitle(Tr("Requisições de Produtos"));
        PaintRequisitions(pdf, requisitions);
    }
    // Write errors during painting are not looked at one by one; QSaveFile remembers them and
    // commit() then fails.
    if (!file.commit()) {
        *error = WriteError(path, file.errorString());
        return false;
    }
    return true;
}

void PreviewRequisitions(QWidget *parent, const QList<TPrintedRequisition> &requisitions)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(Tr("Requisições de Produtos"));
    // The dialog asks for the pages again whenever it needs them, for instance after a change of
    // paper, and each time the layout is measured anew for that printer. Capturing the list by
    // reference works because exec() returns only when the dialog is done.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&requisitions](QPrinter *target) { PaintRequisitions(*target, requisitions); });
    dialog.exec();
}

bool SaveItemsCsv(const QString &path, const QList<TPrintedRequisition> &requisitions, QString *error)
{
    QStringList titles = {Tr("Requisição"), Tr("Companhia"), Tr("Setor"), Tr("Data de produção"), Tr("Turno"),
                          Tr("Produto"), Tr("Descrição"), Tr("Quantidade")};
    for (QString &title : titles)
        title = CsvText(title);
    QString text = CsvLine(titles);
    // A requisition without items adds no line. Date and quantity go in without escaping, as
    // neither can hold a separator or a quote.
    for (const TPrintedRequisition &r : requisitions)
        for (const TPrintedItem &item : r.items)
            text += CsvLine({CsvCode(r.number), CsvCode(r.airline), CsvText(r.sectorName), DateText(r.production),
                             CsvText(r.shiftName), CsvCode(item.product), CsvText(item.name), QString::number(item.quantity)});
    QSaveFile file(path);
    // The conditions run in this order and stop at the first failure: the three bytes of the BOM
    // must precede the text, and commit() comes last, so an incomplete file never replaces an
    // existing one.
    if (!file.open(QIODevice::WriteOnly) || file.write("\xEF\xBB\xBF") != 3 || file.write(text.toUtf8()) < 0
        || !file.commit()) {
        *error = WriteError(path, file.errorString());
        return false;
    }
    return true;
}
