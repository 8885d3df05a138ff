// Prints how long the requisitions' PDF takes for N requisitions of M items each, made
// from data (no server), against the 10 s target for 1,000 requisitions; the CSV of
// the same items beside it. Medians of several runs, in seconds.

#include "bench/Offscreen.h"
#include "screens/common/RequisitionPrint.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

// Everything derives from the counters, so equal arguments give equal data and runs can be
// compared.
QList<TPrintedRequisition> Requisitions(int count, int items)
{
    QList<TPrintedRequisition> out;
    for (int n = 1; n <= count; ++n) {
        TPrintedRequisition r;
        r.branch = QStringLiteral("0001");
        r.branchName = QStringLiteral("Matriz São Paulo");
        r.airline = QStringLiteral("AAA");
        // Requisition 1000 becomes 0001001000. The number stays at ten characters up to n =
        // 999,999; beyond that it grows, since the width only pads.
        r.number = QStringLiteral("0001%1").arg(n, 6, 10, QLatin1Char('0'));
        r.sector = QStringLiteral("QUEN");
        r.sectorName = QStringLiteral("Cozinha Quente");
        r.shift = QStringLiteral("01");
        r.shiftName = QStringLiteral("Manhã");
        // Production days run from 1 to 30 March 2026: n = 1 falls on the 2nd, n = 30 on the 1st.
        r.production = QDate(2026, 3, 1).addDays(n % 30);
        r.generatedAt = QDateTime(QDate(2026, 2, 27), QTime(9, 30), Qt::UTC);
        r.generatedBy = QStringLiteral("Conceição");
        // With `items` at 0 the loop does not run and the requisition keeps an empty list.
        for (int i = 1; i <= items; ++i)
            r.items << TPrintedItem{QStringLiteral("P%1").arg(i, 9, 10, QLatin1Char('0')),
                                    QStringLiteral("Refeição quente nº %1 com acompanhamento").arg(i), qint64(n * i)};
        out << r;
    }
    return out;
}

// Takes its list by value, so sorting leaves the caller's order alone. The list must not be empty;
// of 5 values it returns the third, of 4 also the third.
double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    UseOffscreenUnlessTold();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the requisitions' PDF and CSV made from data."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("requisitions"), QStringLiteral("Requisitions (default 1000)."), QStringLiteral("N"),
                      QStringLiteral("1000")});
    parser.addOption({QStringLiteral("items"), QStringLiteral("Items each (default 10)."), QStringLiteral("N"),
                      QStringLiteral("10")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs (default 5)."), QStringLiteral("N"), QStringLiteral("5")});
    parser.process(app);
    const int count = std::max(1, parser.value(QStringLiteral("requisitions")).toInt());
    // Zero items is accepted, unlike zero requisitions or runs; text that is no number also ends
    // up as 0.
    const int items = std::max(0, parser.value(QStringLiteral("items")).toInt());
    // At least one run, so that Median has a value to return and both files exist when their sizes
    // are read.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());

    // Built once before any clock starts, so the times hold only the making and saving of the
    // files.
    const QList<TPrintedRequisition> requisitions = Requisitions(count, items);
    // Removes itself with both files when main returns, after a failed save too.
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("requisitions.pdf"));
    const QString csv = dir.filePath(QStringLiteral("items.csv"));
    QList<double> pdfTimes, csvTimes;
    QString error;
    // Every run writes to the same two paths, and the PDF and the CSV alternate, so a slow spell
    // of the machine touches both.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        if (!SaveRequisitionsPdf(pdf, requisitions, &error)) {
            QTextStream(stderr) << error << '\n';
            return 1;
        }
        pdfTimes << clock.nsecsElapsed() / 1e9;
        // Restarted so that the CSV's time does not include the PDF's.
        clock.restart();
        if (!SaveItemsCsv(csv, requisitions, &error)) {
            QTextStream(stderr) << error << '\n';
            return 1;
        }
        csvTimes << clock.nsecsElapsed() / 1e9;
    }
    // The sizes are read after the last run, in whole KiB rounded down: a CSV of 1000 bytes shows
    // as 0.
    QTextStream(stdout) << QStringLiteral("  %1 requisitions of %2 items: PDF %3 s (%4 KiB; target <= 10 s) | CSV %5 s (%6 KiB)\n")
                               .arg(count)
                               .arg(items)
                               .arg(Median(pdfTimes), 0, 'f', 3)
                               .arg(QFileInfo(pdf).size() / 1024)
                               .arg(Median(csvTimes), 0, 'f', 3)
                               .arg(QFileInfo(csv).size() / 1024);
    return 0;
}
