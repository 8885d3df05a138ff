#include "screens/common/RequisitionPrint.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// Printed requisitions read back from the PDF as text (pdftotext -layout keeps each
// printed line on a line of its own, columns apart), and the CSV export byte for byte.

namespace {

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
    r.generatedAt = QDateTime(QDate(2026, 12, 18), QTime(9, 5), Qt::UTC);
    r.generatedBy = QStringLiteral("Conceição");
    r.items = items;
    return r;
}

TPrintedItem Item(const char *product, const char *name, qint64 quantity)
{
    return {QString::fromUtf8(product), QString::fromUtf8(name), quantity};
}

QList<TPrintedItem> ManyItems(int count)
{
    QList<TPrintedItem> items;
    for (int i = 1; i <= count; ++i)
        items << TPrintedItem{QStringLiteral("P%1").arg(i, 5, 10, QLatin1Char('0')), QStringLiteral("Produto número %1").arg(i), i * 7};
    return items;
}

const QList<TPrintedRequisition> &Small()
{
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
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    if (!info.waitForFinished(30000) || info.exitCode() != 0)
        return {};
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(info.readAllStandardOutput()));
    *pageCount = pages.hasMatch() ? pages.captured(1).toInt() : -1;

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), path,
                                             QStringLiteral("-")});
    if (!text.waitForFinished(60000) || text.exitCode() != 0)
        return {};
    QStringList out = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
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
    qsizetype end;
};

QList<TItemLine> ItemLines(const QString &page, const QString &productPattern)
{
    QList<TItemLine> items;
    const QRegularExpression line(QStringLiteral("^\\s*(%1)\\s+(\\S.*\\S)\\s+(\\d+)\\s*$").arg(productPattern));
    for (const QString &text : page.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            items << TItemLine{m.captured(1), m.captured(2), m.captured(3), m.capturedEnd(3)};
    }
    return items;
}

} // namespace

class TestPrint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onePagePerRequisition();
    void headerValues_data();
    void headerValues();
    void itemsInOrderQuantitiesRightAligned();
    void longRequisitionSpansPages();
    void unwritablePdf();
    void csvByteExact();
    void unwritableCsv();
    void englishCatalogue();

private:
    QStringList Render(const QList<TPrintedRequisition> &requisitions, int *pageCount)
    {
        const QString path = m_dir.filePath(QStringLiteral("requisitions.pdf"));
        QString error;
        if (!SaveRequisitionsPdf(path, requisitions, &error))
            qWarning("%s", qPrintable(error));
        return PdfPages(path, pageCount);
    }

    QTemporaryDir m_dir;
};

void TestPrint::onePagePerRequisition()
{
    int pageCount = 0;
    const QStringList pages = Render(Small(), &pageCount);
    QCOMPARE(pageCount, 3);
    QCOMPARE(pages.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QStringList lines = Squeezed(pages[i]);
        QVERIFY2(!lines.isEmpty(), qPrintable(pages[i]));
        QCOMPARE(lines.first(), QStringLiteral("Requisição de Produtos %1 Página 1 de 1").arg(Small()[i].number));
        QVERIFY2(!pages[i].contains(QLatin1String("(continua)")), qPrintable(pages[i]));
    }
}

void TestPrint::headerValues_data()
{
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
    const QList<TItemLine> first = ItemLines(pages[0], QStringLiteral("\\d{10}"));
    QCOMPARE(first.size(), 3);
    const QList<QStringList> expected = {{QStringLiteral("0000000010"), QStringLiteral("Pão de açúcar"), QStringLiteral("5")},
                                         {QStringLiteral("0000000020"), QStringLiteral("Feijão tropeiro"), QStringLiteral("1200")},
                                         {QStringLiteral("0000000030"), QStringLiteral("Maçã"), QStringLiteral("42")}};
    for (int i = 0; i < 3; ++i)
        QCOMPARE((QStringList{first[i].product, first[i].name, first[i].quantity}), expected[i]);
    // Right-aligned: the quantities of different widths end in one column.
    QCOMPARE(first[0].end, first[1].end);
    QCOMPARE(first[1].end, first[2].end);
    QCOMPARE(ItemLines(pages[1], QStringLiteral("\\d{10}")).size(), 1);
    QCOMPARE(ItemLines(pages[2], QStringLiteral("\\d{10}")).size(), 0);
}

void TestPrint::longRequisitionSpansPages()
{
    const int count = 150;
    QList<TPrintedRequisition> requisitions = {Small()[1]};
    requisitions << Requisition("0001000009", "AAA", "0003", "Cozinha Quente", "01", "Manhã", QDate(2026, 3, 1), ManyItems(count));
    requisitions << Small()[2];
    int pageCount = 0;
    const QStringList pages = Render(requisitions, &pageCount);
    QCOMPARE(pages.size(), pageCount);
    const int long_ = pageCount - 2;
    QVERIFY2(long_ >= 2, qPrintable(QString::number(pageCount)));

    QList<TItemLine> items;
    for (int page = 1; page <= long_; ++page) {
        const QString &text = pages[page];
        const QStringList lines = Squeezed(text);
        QCOMPARE(lines.first(), QStringLiteral("Requisição de Produtos 0001000009 Página %1 de %2").arg(page).arg(long_));
        QCOMPARE(lines.mid(1, 4).size(), 4); // the header on every page
        QCOMPARE(lines.at(1), QStringLiteral("Filial: 0001 - São João Companhia: AAA"));
        QCOMPARE(lines.last() == QLatin1String("(continua)"), page < long_);
        const QList<TItemLine> onPage = ItemLines(text, QStringLiteral("P\\d{5}"));
        QVERIFY(!onPage.isEmpty());
        items << onPage;
    }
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
    const QString path = m_dir.filePath(QStringLiteral("missing/requisitions.pdf"));
    QString error;
    QVERIFY(!SaveRequisitionsPdf(path, Small(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo %1: ").arg(path)), qPrintable(error));
    QVERIFY(!QFile::exists(path));
}

void TestPrint::csvByteExact()
{
    QList<TPrintedRequisition> requisitions = Small();
    requisitions[0].items[1].name = QStringLiteral("Feijão; \"tropeiro\"");
    requisitions[1].sectorName = QStringLiteral("Confeitaria\nFina");
    const QString path = m_dir.filePath(QStringLiteral("items.csv"));
    QString error;
    QVERIFY2(SaveItemsCsv(path, requisitions, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = "\xEF\xBB\xBF"
                                "Requisição;Companhia;Setor;Data de produção;Turno;Produto;Descrição;Quantidade\r\n"
                                "0001000001;AAA;Cozinha Quente;01/03/2026;Manhã;0000000010;Pão de açúcar;5\r\n"
                                "0001000001;AAA;Cozinha Quente;01/03/2026;Manhã;0000000020;\"Feijão; \"\"tropeiro\"\"\";1200\r\n"
                                "0001000001;AAA;Cozinha Quente;01/03/2026;Manhã;0000000030;Maçã;42\r\n"
                                "0001000002;BBB;\"Confeitaria\nFina\";02/03/2026;Tarde;0000000040;Bolo de fubá;3\r\n";
    QCOMPARE(file.readAll(), expected);
}

void TestPrint::unwritableCsv()
{
    const QString path = m_dir.filePath(QStringLiteral("missing/items.csv"));
    QString error;
    QVERIFY(!SaveItemsCsv(path, Small(), &error));
    QVERIFY2(error.startsWith(QStringLiteral("Não foi possível gravar o arquivo %1: ").arg(path)), qPrintable(error));
}

// The module catalogue carries the printed texts: the page and the export in English.
void TestPrint::englishCatalogue()
{
    QTranslator english;
    QVERIFY(english.load(qEnvironmentVariable("TRANSLATIONS_DIR") + QStringLiteral("/Pkg_qrv31500_en.qm")));
    QCoreApplication::installTranslator(&english);
    int pageCount = 0;
    const QStringList pages = Render({Small()[0]}, &pageCount);
    const QString csvPath = m_dir.filePath(QStringLiteral("english.csv"));
    QString error;
    const bool saved = SaveItemsCsv(csvPath, {Small()[1]}, &error);
    QCoreApplication::removeTranslator(&english);
    QCOMPARE(pages.size(), 1);
    QCOMPARE(Squeezed(pages[0]).mid(0, 5),
             (QStringList{QStringLiteral("Product Requisition 0001000001 Page 1 of 1"),
                          QStringLiteral("Branch: 0001 - São João Airline: AAA"),
                          QStringLiteral("Sector: 0003 - Cozinha Quente Shift: 01 - Manhã"),
                          QStringLiteral("Production date: 01/03/2026 Generated at: 18/12/2026 09:05 by Conceição"),
                          QStringLiteral("Product Description Quantity")}));
    QVERIFY(saved);
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(csv.readLine(), QByteArray("\xEF\xBB\xBFRequisition;Airline;Sector;Production date;Shift;Product;Description;Quantity\r\n"));
}

QTEST_MAIN(TestPrint)
#include "tst_print.moc"
