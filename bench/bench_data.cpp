// Figures for the data layer: opening a grid on many rows, a query's client-side fetch
// against a bare QSqlQuery loop over the same rows, and data packet decoding (alone, and
// in a whole reply line as the client reads it) against the bare JSON parse of the same
// bytes.
#include "bench/Offscreen.h"
#include "host/DtmDBGeral.h"
#include "platform/DBGrid.h"
#include "services/appserver/DataPacket.h"
#include "services/appserver/PacketFields.h"
#include "services/appserver/ResultWrapper.h"
#include "services/hostlib/ADOIBQuery.h"
#include "services/hostlib/NetConnection.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Each run gets a fresh timer, and the sorted times give up the one at index size / 2: of 15 runs
// the eighth, of an even number the upper of the middle two. Whatever `work` destroys on its way
// out is timed as well. `runs` must be at least 1, as an empty list has no middle.
double MedianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A row is a bare list of six values without names, so their order has to follow the field list
// set on the packet.
TDataPacket MakePacket(int rows)
{
    TDataPacket p;
    p.fields = PacketFields::ScheduleCandidates();
    p.rows.reserve(rows);
    // A null QTime beside a valid date makes QDateTime start at midnight.
    const QDateTime start(QDate(2026, 12, 1), QTime());
    // Row 61 gets the key 000100000000061 and the number 0000000061, starts on 2 December 2026 (61
    // % 60 = 1) and ends six days later. The start dates repeat after 60 rows, while the key and
    // the number stay distinct.
    for (int i = 0; i < rows; ++i)
        p.rows.append({QStringLiteral("N"), QStringLiteral("0001%1").arg(i, 11, 10, QLatin1Char('0')), QStringLiteral("AZ"),
                       QStringLiteral("%1").arg(i, 10, 10, QLatin1Char('0')), start.addDays(i % 60), start.addDays(i % 60 + 6)});
    return p;
}

// The timed lambdas return nothing, so a failed check inside one ends the whole program here, with
// status 1.
[[noreturn]] void Fail(const QString &what)
{
    std::fprintf(stderr, "bench_data: %s\n", qPrintable(what));
    std::exit(1);
}

// The data set is filled once, before the clock runs. The figure covers the grid alone: making it,
// attaching it to the loaded data, showing it and destroying it at the end of the lambda.
void GridOpen(int rows)
{
    TClientDataSet cds;
    const TDataPacket packet = MakePacket(rows);
    cds.setData(packet);
    TDataSource source;
    source.setDataSet(&cds);
    const double ms = MedianMs(15, [&] {
        TDBGrid grid;
        grid.setDataSource(&source);
        grid.resize(600, 400);
        grid.show();
        // Showing a widget leaves work to queued events; without this call the grid would be gone
        // before they were handled, and the figure would miss them.
        QCoreApplication::processEvents();
    });
    std::printf("TDBGrid open on %d rows: median %.1f ms (target < 100 ms)\n", rows, ms);
}

// Times `ours` against `bare` in turns, so that both see the same state of the machine;
// the medians of 15.
std::pair<double, double> InTurns(const std::function<void()> &ours, const std::function<void()> &bare)
{
    std::vector<double> o, b;
    for (int i = 0; i < 15; ++i) {
        // The median of a single run is that run's time, so MedianMs serves as a plain stopwatch
        // here.
        o.push_back(MedianMs(1, ours));
        b.push_back(MedianMs(1, bare));
    }
    std::sort(o.begin(), o.end());
    std::sort(b.begin(), b.end());
    return {o[o.size() / 2], b[b.size() / 2]};
}

void QueryOpen(int rows)
{
    QTemporaryDir dir;
    // The data module opens only a database that exists; an empty file is an empty one.
    const QString path = dir.filePath(QStringLiteral("bench.db"));
    // The unnamed QFile closes at the end of this statement, leaving a file of zero bytes for the
    // module to open.
    QFile(path).open(QIODevice::WriteOnly);
    TdtmDBGeral module;
    module.Open(QStringLiteral("sqlite:") + path);
    QSqlDatabase db = module.adcGeral.Database();
    QSqlQuery fill(db);
    fill.exec(QStringLiteral("CREATE TABLE FILIAL (CDFILIAL CHAR(4), NMFILIAL VARCHAR(30))"));
    // One transaction around all the inserts: outside one, SQLite commits every row by itself,
    // which would make filling 100000 rows very slow.
    db.transaction();
    fill.prepare(QStringLiteral("INSERT INTO FILIAL VALUES (?, ?)"));
    for (int i = 0; i < rows; ++i) {
        // Base 36 keeps the codes distinct within four characters up to 1,679,616 rows: 35 gives
        // 000z, 36 gives 0010. Digits sort before letters, so ORDER BY CDFILIAL returns the rows
        // as they were inserted.
        fill.addBindValue(QStringLiteral("%1").arg(i, 4, 36, QLatin1Char('0')));
        fill.addBindValue(QStringLiteral("Filial número %1").arg(i));
        fill.exec();
    }
    db.commit();
    const QStringList sql{QStringLiteral("SELECT CDFILIAL,NMFILIAL FROM FILIAL"), QStringLiteral("WHERE"),
                          QStringLiteral("(:P_TCDFILIAL = 'T') OR (:P_CDFILIAL = CDFILIAL)"), QStringLiteral("ORDER BY CDFILIAL")};
    TADOIBQuery query;
    query.setSQL(sql);
    // The connection is given as text, not as a pointer. The module is declared before the query,
    // so it is destroyed after it.
    query.setADOConnection(QStringLiteral("dtmDBGeral.adcGeral"));
    TADOIBStringField code(&query), name(&query);
    code.setFieldName(QStringLiteral("CDFILIAL"));
    name.setFieldName(QStringLiteral("NMFILIAL"));
    code.setDataSet(query.Query());
    name.setDataSet(query.Query());
    // With T the first condition holds for every row, whatever the code parameter is, so the query
    // returns the whole table and the count can be checked against `rows`.
    query.ParamByName(QStringLiteral("P_TCDFILIAL")).setAsString(QStringLiteral("T"));
    query.ParamByName(QStringLiteral("P_CDFILIAL")).setAsString(QString());
    const auto [ours, bare] = InTurns(
        [&] {
            // Closing first makes each run fetch anew; its cost is part of the time.
            query.Close();
            query.Open();
        },
        [&] {
            QSqlQuery q(db);
            // Forward-only spares Qt from caching the rows itself, so that the loop holds them
            // once, in `fetched`.
            q.setForwardOnly(true);
            q.prepare(sql.join(QLatin1Char('\n')));
            q.bindValue(QStringLiteral(":P_TCDFILIAL"), QStringLiteral("T"));
            q.bindValue(QStringLiteral(":P_CDFILIAL"), QString());
            q.exec();
            // Keeping the values makes the bare loop pay for storing the rows too, not just for
            // stepping over them.
            QList<QList<QVariant>> fetched;
            while (q.next())
                fetched.append({q.value(0), q.value(1)});
        });
    // The query is still open from its last run. A wrong count would make the ratio compare
    // different work, so the program stops before printing one.
    if (query.Query()->RecordCount() != rows)
        Fail(QStringLiteral("the query fetched %1 of %2 rows").arg(query.Query()->RecordCount()).arg(rows));
    std::printf("TADOIBQuery::Open of %d rows: median %.1f ms; bare QSqlQuery loop %.1f ms; ratio %.2f (target <= 1.3)\n",
                rows, ours, bare, ours / bare);
}

void PacketDecode(int rows)
{
    const TDataPacket packet = MakePacket(rows);
    const QByteArray bytes = packet.ToJsonBytes();
    const double mb = double(bytes.size()) / (1024.0 * 1024.0);
    const auto [o, b] = InTurns(
        [&] {
            QString error;
            if (!TDataPacket::FromJsonBytes(bytes, &error))
                Fail(QStringLiteral("decode failed: ") + error);
        },
        [&] { (void)QJsonDocument::fromJson(bytes); });
    // Times are in milliseconds, hence the division by 1000: 20 MB in 100 ms is 200 MB/s. The
    // ratio is of times, not speeds, so 100 ms against 50 ms gives 2.00, just within the target.
    std::printf("Data packet decode, %.1f MB: %.0f MB/s; bare QJsonDocument::fromJson %.0f MB/s; ratio %.2f (target <= 2)\n",
                mb, mb / (o / 1000.0), mb / (b / 1000.0), o / b);

    // A whole reply line as the server writes it and the client reads it: envelope,
    // result wrapper with the call's arguments, packet.
    const QJsonArray args{QStringLiteral("0001"), QStringLiteral("T"), QString(), QStringLiteral("01/12/2026"),
                          QStringLiteral("31/12/2026")};
    // The id written here is the 1 passed to ReadReply below; change them together.
    const QByteArray line = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":" + ResultWrapper::SuccessText(packet, args) + '}';
    const double lineMb = double(line.size()) / (1024.0 * 1024.0);
    const auto [ol, bl] = InTurns(
        [&] {
            QString why;
            if (!ReadReply(line, 1, &why).packet)
                Fail(QStringLiteral("reply failed: ") + why);
        },
        [&] { (void)QJsonDocument::fromJson(line); });
    std::printf("Reply line read, %.1f MB: %.0f MB/s; bare QJsonDocument::fromJson %.0f MB/s; ratio %.2f\n",
                lineMb, lineMb / (ol / 1000.0), lineMb / (bl / 1000.0), ol / bl);
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to come first, because QApplication picks its platform plug-in while it is constructed.
    UseOffscreenUnlessTold();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times opening a grid on N rows, a query's fetch against a bare QSqlQuery loop over the same rows, and "
        "data packet decoding against the bare JSON parse of the same bytes. Prints medians in milliseconds."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("rows"), QStringLiteral("Number of rows (default 100000)."), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.process(app);
    // toInt gives 0 for text that is no number, so such input, like 0 or a negative number, runs
    // with one row.
    const int rows = std::max(1, parser.value(QStringLiteral("rows")).toInt());
    GridOpen(rows);
    QueryOpen(rows);
    PacketDecode(rows);
    return 0;
}
