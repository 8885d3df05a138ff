#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "screens/common/Paging.h"
#include "screens/common/WaitCursor.h"

#include <QGuiApplication>
#include <QTest>

#include <numeric>

// The screens' shared pieces on their own: the one rule by which a list read a page at a
// time ends, and the wait cursor's way back on every way out.

namespace {

using TPageSizes = QList<int>;

TDataPacket Page(int first, int count)
{
    TDataPacket page;
    page.fields = {{QStringLiteral("NR"), TPacketFieldType::String, 10}, {QStringLiteral("QT"), TPacketFieldType::Integer, 0}};
    for (int i = first; i < first + count; ++i)
        page.rows << TPacketRow{QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')), i};
    return page;
}

} // namespace

class TestCommonPieces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pagesEndAtTheFirstShortPage_data();
    void pagesEndAtTheFirstShortPage();
    void wrongPagesAreRefused_data();
    void wrongPagesAreRefused();
    void waitCursorBackOnEveryWayOut();
};

void TestCommonPieces::pagesEndAtTheFirstShortPage_data()
{
    QTest::addColumn<TPageSizes>("served"); // the rows of each page the method has
    QTest::addColumn<int>("expected");      // the rows the caller's counts say the list has
    QTest::addColumn<int>("asked");         // pages asked
    QTest::addColumn<bool>("whole");
    QTest::newRow("one short page") << TPageSizes{2} << 2 << 1 << true;
    QTest::newRow("empty list") << TPageSizes{0} << 0 << 1 << true;
    QTest::newRow("full pages then a short one") << TPageSizes{3, 3, 1} << 7 << 3 << true;
    QTest::newRow("full pages then an empty one") << TPageSizes{3, 3, 0} << 6 << 3 << true;
    // The list ended (gone meanwhile, or short) before its counts: not whole.
    QTest::newRow("empty page where more should come") << TPageSizes{3, 0} << 5 << 2 << false;
    QTest::newRow("short page where more should come") << TPageSizes{3, 1} << 5 << 2 << false;
    QTest::newRow("empty first page where rows should be") << TPageSizes{0} << 4 << 1 << false;
    QTest::newRow("more than the counts") << TPageSizes{3, 2} << 4 << 2 << false;
}

// A page shorter than the page size is the last; with counts, a list that ends at
// another number is not taken as whole, and each page is asked after the last key.
void TestCommonPieces::pagesEndAtTheFirstShortPage()
{
    QFETCH(TPageSizes, served);
    QFETCH(int, expected);
    QFETCH(int, asked);
    QFETCH(bool, whole);
    const TPagedList pages(QStringLiteral("Lista"), 3, {QStringLiteral("NR")});
    QStringList starts;
    int next = 1;
    const auto fetch = [&](const QStringList &after) {
        starts << after.constFirst();
        const int count = served.value(starts.size() - 1);
        const TDataPacket page = Page(next, count);
        next += count;
        return page;
    };
    const std::optional<TDataPacket> read = pages.ReadAll(fetch, expected);
    QCOMPARE(starts.size(), asked);
    QCOMPARE(starts.constFirst(), QString());
    for (int i = 1; i < starts.size(); ++i)
        QCOMPARE(starts[i], Page(1, next - 1).rows.value(3 * i - 1).value(0).toString());
    QCOMPARE(read.has_value(), whole);
    if (whole) {
        QCOMPARE(read->rows, Page(1, expected).rows);
        QCOMPARE(read->fields, Page(1, 0).fields);
    }
    // Without counts, the same pages read as far as they go.
    next = 1;
    starts.clear();
    const TDataPacket all = pages.ReadAll(fetch);
    QCOMPARE(all.rows, Page(1, std::accumulate(served.cbegin(), served.cend(), 0)).rows);
}

void TestCommonPieces::wrongPagesAreRefused_data()
{
    QTest::addColumn<QList<TDataPacket>>("served");
    QTest::newRow("a page past the page size") << QList<TDataPacket>{Page(1, 4)};
    QTest::newRow("a page that does not move past its start") << QList<TDataPacket>{Page(5, 3), Page(2, 3)};
    QTest::newRow("a page without its key") << QList<TDataPacket>{TDataPacket{{{QStringLiteral("X"), TPacketFieldType::Integer, 0}},
                                                                              {{1}, {2}, {3}}}};
}

// A wrong answer would never end the list: it is refused, naming the method.
void TestCommonPieces::wrongPagesAreRefused()
{
    QFETCH(QList<TDataPacket>, served);
    const TPagedList pages(QStringLiteral("Lista"), 3, {QStringLiteral("NR")});
    int asked = 0;
    QString message;
    try {
        pages.ReadAll([&](const QStringList &) { return served.value(asked++, Page(100, 3)); });
    } catch (const Exception &e) {
        message = e.Message();
    }
    QCOMPARE(message, QStringLiteral("Resposta inválida do servidor a Lista."));
    QCOMPARE(asked, served.size());
}

void TestCommonPieces::waitCursorBackOnEveryWayOut()
{
    Screen->setCursor(crDefault);
    {
        const TWaitCursor wait;
        QCOMPARE(Screen->Cursor(), crHourGlass);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QCOMPARE(Screen->Cursor(), crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());
    try {
        const TWaitCursor wait;
        throw Exception(QStringLiteral("falhou"));
    } catch (const Exception &) {
    }
    QCOMPARE(Screen->Cursor(), crDefault);
    QVERIFY(!QGuiApplication::overrideCursor());
}

QTEST_MAIN(TestCommonPieces)
#include "tst_commonpieces.moc"
