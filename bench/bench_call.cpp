// One GetPesqProgServ call in this process, without the socket: the whole request line
// answered as the server answers it, and the method alone (the query and its packet's
// JSON) on a connection of its own. Set beside the round trips, they show what of a
// call's time is the call itself.
#include "db/Database.h"
#include "server/Dispatcher.h"
#include "server/Requisitions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double MedianUs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    times.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(double(t.nsecsElapsed()) / 1e3);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || args[1] == QLatin1String("--help")) {
        std::fprintf(stderr, "Usage: bench_call DATABASE-URL LINE CALLS\n"
                             "Median time of answering LINE (a GetPesqProgServ request) in this process, and of\n"
                             "the method alone, CALLS times each.\n");
        return args.size() == 2 ? 0 : 2;
    }
    QString error;
    const std::optional<TDatabaseUrl> url = ParseDatabaseUrl(args[1], &error);
    if (!url) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QByteArray line = args[2].toUtf8();
    const int calls = args[3].toInt();

    const double whole = MedianUs(calls, [&] {
        if (!HandleRequest(line, QStringLiteral("bench"), *url, 0).reply.contains("\"ok\":true"))
            std::exit(1);
    });

    const QJsonArray params = QJsonDocument::fromJson(line).object().value(QLatin1String("params")).toArray();
    QSqlDatabase db = OpenDatabase(*url, QStringLiteral("bench"));
    TStatementCache statements;
    const double method = MedianUs(calls, [&] {
        QString all = params[1].toString(), list = params[2].toString();
        TRequisitions(db, url->dialect, statements)
            .GetPesqProgServ(params[0].toString(), all, list, params[3].toString(), params[4].toString());
        statements.Finish();
    });
    std::printf("  in this process:  request line answered %.1f us, the method alone %.1f us\n", whole, method);
    CloseWorkerDatabase();
    return 0;
}
