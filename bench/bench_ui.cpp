// Opens the multi-pick list on a large dataset and prints how long it takes, from the
// call until the dialog has drawn itself once, as the median of several runs.

#include "bench/Offscreen.h"
#include "platform/Application.h"
#include "platform/DataSet.h"
#include "services/appserver/DataPacket.h"
#include "services/appserver/ListText.h"
#include "services/hostlib/PesquisaLista.h"

#include <QApplication>
#include <QLineEdit>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

// Builds one in-memory data set, then opens the list on it once per run. PesquisaLista blocks
// while its dialog is up, so a zero-delay timer queued beforehand does the measuring from inside
// the dialog's event loop and then closes it. The timer's lambda and the loop body share the clock
// and the elapsed time by reference. Each run adds to the lists of times, which are sorted at the
// end to read off the medians.
int main(int argc, char **argv)
{
    // Has to come before QApplication, which loads Qt's platform plugin as it is constructed.
    UseOffscreenUnlessTold();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times opening the multi-pick list (PesquisaLista) on N rows: from the call until the "
        "dialog has painted once, and a filter keystroke typed at once after opening and the next one. Prints "
        "medians in milliseconds."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Number of rows (default 100000)."), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Number of runs (default 11)."), QStringLiteral("N"),
                      QStringLiteral("11")});
    parser.process(app);
    // toInt gives 0 for text that is no number, so "abc" or -5 becomes 1. At least one run also
    // means that the list of opening times has an element to take as its median.
    const int rows = qMax(1, parser.value(QStringLiteral("rows")).toInt());
    const int runs = qMax(1, parser.value(QStringLiteral("runs")).toInt());

    TApplication application;
    TClientDataSet dataSet;
    TDataPacket packet;
    packet.fields = {{QStringLiteral("CDSERV"), TPacketFieldType::String, 10},
                     {QStringLiteral("NMSERV"), TPacketFieldType::String, 40},
                     {QStringLiteral("DTSERV"), TPacketFieldType::DateTime, 0}};
    packet.rows.reserve(rows);
    const QDateTime start(QDate(2026, 12, 1), QTime(0, 0));
    QStringList marked;
    for (int i = 0; i < rows; ++i) {
        // Padded to seven digits, so row 42 gets S0000042 and the keys sort as text in row order.
        const QString key = QStringLiteral("S%1").arg(i, 7, 10, QLatin1Char('0'));
        // The cells follow the order of packet.fields.
        packet.rows.append({key, QStringLiteral("Serviço de bordo %1").arg(i), start.addSecs(i * 60)});
        // Row 0 is marked too, so the list is never empty; 100000 rows give 100 marks.
        if (i % 1000 == 0)
            marked << key;
    }
    dataSet.setData(packet);
    TDataSource source;
    source.setDataSet(&dataSet);
    const QString markedText = ListText::Format(marked);

    QList<double> times;
    QList<double> firstKeyTimes;
    QList<double> filterTimes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        double elapsed = 0;
        QTimer::singleShot(0, &app, [&] {
            auto *dialog = qobject_cast<TPesquisaDialog *>(QApplication::activeModalWidget());
            if (dialog) {
                // repaint draws before it returns, where update would only queue the drawing and
                // leave it out of the time.
                dialog->repaint();
                elapsed = clock.nsecsElapsed() / 1e6;
                // Type-to-filter over every row, until drawn: a keystroke at once (it
                // finishes the gathering of the rows' texts that the dialog does while
                // idle), then the next one.
                QElapsedTimer filter;
                filter.start();
                // With the default 100000 rows, 1000 keys begin with this text (S0099000 to
                // S0099999); the longer text below leaves 100 of them.
                dialog->FilterEdit()->setText(QStringLiteral("S0099"));
                dialog->repaint();
                firstKeyTimes << filter.nsecsElapsed() / 1e6;
                filter.start();
                dialog->FilterEdit()->setText(QStringLiteral("S00999"));
                dialog->repaint();
                filterTimes << filter.nsecsElapsed() / 1e6;
                // Ends the modal loop, which lets PesquisaLista return to the run.
                dialog->reject();
            }
        });
        // A fresh copy, so that each run starts from the same marks whatever the call does to its
        // argument.
        QString list = markedText;
        clock.start();
        PesquisaLista(&source, QStringLiteral("CDSERV"), QStringLiteral("Programação|Nada."), false, list);
        times << elapsed;
    }
    // Sorting puts the minimum first and the maximum last. The median is the element at size / 2:
    // index 5 of 11 runs, or the upper of the middle two for an even count.
    std::sort(times.begin(), times.end());
    std::sort(filterTimes.begin(), filterTimes.end());
    std::sort(firstKeyTimes.begin(), firstKeyTimes.end());
    QTextStream(stdout) << QStringLiteral("PesquisaLista open, %1 rows, %2 marked: median %3 ms (min %4, max %5, %6 runs; target < 100 ms)\n")
                               .arg(rows)
                               .arg(marked.size())
                               .arg(times.at(times.size() / 2), 0, 'f', 1)
                               .arg(times.first(), 0, 'f', 1)
                               .arg(times.last(), 0, 'f', 1)
                               .arg(runs);
    // Both lists of key times grow together, and only when the timer found the dialog, so one
    // check covers the two at() calls below.
    if (!filterTimes.isEmpty())
        QTextStream(stdout) << QStringLiteral("PesquisaLista filter, %1 rows: median %2 ms for a keystroke at once after "
                                              "opening (target <= 30 ms), %3 ms for the next one\n")
                                   .arg(rows)
                                   .arg(firstKeyTimes.at(firstKeyTimes.size() / 2), 0, 'f', 1)
                                   .arg(filterTimes.at(filterTimes.size() / 2), 0, 'f', 1);
    return 0;
}
