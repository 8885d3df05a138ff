// One query straight to PostgreSQL, as a client that skips the application server would
// send it: a prepared statement over the connection given, every cell of the reply read.
// Prints the median of the calls, the anchor of a read call's round trip through appserver.
// With --poll the client reads its socket without sleeping until the reply is there: what
// the anchor is without the machine waking it, the share of a call that is a sleeper's
// wake-up.
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The prepared statement's result, its reply waited for by reading the socket again and
// again: the client never sleeps, so nothing has to wake it. Null when the call failed.
PGresult *Polled(PGconn *conn, int count, const char *const *values)
{
    if (!PQsendQueryPrepared(conn, "q", count, values, nullptr, nullptr, 0))
        return nullptr;
    while (PQisBusy(conn))
        if (!PQconsumeInput(conn))
            return nullptr;
    PGresult *last = nullptr;
    while (PGresult *next = PQgetResult(conn)) {
        PQclear(last);
        last = next;
    }
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    const bool poll = argc > 1 && std::strcmp(argv[1], "--poll") == 0;
    if (poll) {
        --argc;
        ++argv;
    }
    if (argc < 4 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "Usage: pgread [--poll] CONNINFO CALLS SQL [PARAMETER...]\n"
                             "Runs SQL (with $1, $2 ... for the parameters) CALLS times as one prepared statement\n"
                             "and prints the median time of a call, all its rows read. With --poll the client\n"
                             "reads its socket without sleeping while it waits.\n");
        return argc == 2 ? 0 : 2;
    }
    PGconn *conn = PQconnectdb(argv[1]);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::fprintf(stderr, "pgread: %s", PQerrorMessage(conn));
        return 1;
    }
    const int calls = std::atoi(argv[2]);
    const int count = argc - 4;
    const char *const *values = argv + 4;
    PGresult *prepared = PQprepare(conn, "q", argv[3], count, nullptr);
    if (PQresultStatus(prepared) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "pgread: %s", PQerrorMessage(conn));
        return 1;
    }
    PQclear(prepared);

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    times.reserve(size_t(calls));
    int rows = 0;
    size_t bytes = 0;
    for (int i = 0; i < calls; ++i) {
        const auto t0 = Clock::now();
        PGresult *r = poll ? Polled(conn, count, values) : PQexecPrepared(conn, "q", count, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            std::fprintf(stderr, "pgread: %s", PQerrorMessage(conn));
            return 1;
        }
        rows = PQntuples(r);
        bytes = 0;
        const int fields = PQnfields(r);
        for (int row = 0; row < rows; ++row)
            for (int f = 0; f < fields; ++f)
                bytes += std::strlen(PQgetvalue(r, row, f));
        PQclear(r);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    PQfinish(conn);
    std::sort(times.begin(), times.end());
    std::printf("%.1f %d %zu\n", times[times.size() / 2], rows, bytes);
    return 0;
}
