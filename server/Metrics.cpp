/*
 * Keeps the process's counters and writes them out in Prometheus's text format. CountCall turns a
 * method name and an outcome text into indexes of fixed arrays, and PrometheusText walks the same
 * arrays beside the label tables, so the order of each table must match the function that yields
 * its index. The database's state is kept as a schema version with the time of its check, and
 * counts as down once that is too old. Process figures are read from the system at each output,
 * except the start time, which is taken once.
 */
#include "server/Metrics.h"

#include "services/appserver/ServerObject.h"

#include <QDir>
#include <QFile>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

// A fixed set, the method table's and "other": a name the server object does not have
// counts as "other", so that no client can add series.
QByteArray MethodLabel(int m)
{
    // The last index stands for no row, so it is answered before Rows is indexed.
    if (m == TMetrics::Methods - 1)
        return QByteArrayLiteral("other");
    // A string_view need not end in a NUL, so its length is passed along.
    const std::string_view name = MethodTable::Rows[std::size_t(m)].name;
    return QByteArray(name.data(), qsizetype(name.size()));
}

// In the order of OutcomeIndex's results, from 0 for "ok" to 6 for "ignored".
const char *const OutcomeNames[TMetrics::Outcomes] = {"ok",           "rejected",    "invalid", "denied",
                                                      "internal_error", "unavailable", "ignored"};
// The reasons TUsers::Login gives, as their text begins, and their labels.
const char *const LoginReasonPrefixes[TMetrics::LoginReasons - 1] = {"unknown user", "wrong password", "disabled user",
                                                                     "too many failures"};
// Same order as the prefixes, with one more at the end: the index at which CountLoginFailure stops
// when no prefix fits.
const char *const LoginReasonNames[TMetrics::LoginReasons] = {"unknown_user", "wrong_password", "disabled_user",
                                                              "too_many_attempts", "other"};
// Seconds: a short call takes well under a millisecond, a large generation minutes.
const char *const BucketBounds[TMetrics::Buckets] = {"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05",
                                                      "0.1",    "0.5",   "1",      "5",     "30",    "120",   "300",
                                                      "+Inf"};
// The bounds of BucketBounds in nanoseconds, 0.0005 s being 500'000, without "+Inf", which needs
// no comparison. A change to one table must be made in the other.
constexpr std::int64_t BucketBoundsNs[TMetrics::Buckets - 1] = {
    500'000,     1'000'000,     2'500'000,      5'000'000,      10'000'000,     25'000'000,     50'000'000,
    100'000'000, 500'000'000,   1'000'000'000,  5'000'000'000,  30'000'000'000, 120'000'000'000, 300'000'000'000};

int MethodIndex(const QString &method)
{
    const QString prefix = ServerObject::Name + QLatin1Char('.');
    if (method.startsWith(prefix)) {
        // The distance from the table's first row is the index, which holds because Find answers a
        // pointer into Rows itself. A null falls through to "other".
        if (const TMethod *row = MethodTable::Find(QStringView(method).mid(prefix.size())))
            return int(row - MethodTable::Rows.data());
    }
    return TMetrics::Methods - 1;
}

// -32000 is the server's own refusal (bad branch, nothing left to generate), -32010 to
// -32014 who may call (no or a bad login, a branch not the user's), -32603 the server's
// own failure, -32001 a database that did not answer; the other codes are calls that
// break the protocol.
int OutcomeIndex(const QString &outcome)
{
    if (outcome == QLatin1String("ok"))
        return 0;
    // A generation with nothing to do is no error text, yet it counts as rejected.
    if (outcome == QLatin1String("nothing to generate") || outcome.startsWith(QLatin1String("error -32000")))
        return 1;
    for (const char *code : {"error -32010", "error -32011", "error -32012", "error -32013", "error -32014"})
        if (outcome.startsWith(QLatin1String(code)))
            return 3;
    if (outcome.startsWith(QLatin1String("error -32603")))
        return 4;
    if (outcome.startsWith(QLatin1String("error -32001")))
        return 5;
    // Must come after the particular codes, which begin with "error" too. "error -32601", for one,
    // gets this far and counts as invalid.
    if (outcome.startsWith(QLatin1String("error")))
        return 2;
    return 6;
}

QByteArray ReadProcFile(const char *path)
{
    // A file that cannot be opened reads as empty, which StatField in the end turns into 0.
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// /proc/self/stat's fields from the third (the state) on: the command before it may
// hold spaces and parentheses.
QList<QByteArray> ProcessStat()
{
    const QByteArray stat = ReadProcFile("/proc/self/stat");
    // The last parenthesis ends the command, whatever it holds: in "42 (a) b) S 1" it is the one
    // before S. Skipping it and the space after it makes S the first entry.
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : stat.mid(end + 2).trimmed().split(' ');
}

// Field n of /proc/self/stat (man 5 proc counts from 1) in ProcessStat's list.
double StatField(const QList<QByteArray> &stat, int n)
{
    // The list starts at field 3, so field 22 is entry 19. value() gives an empty array beyond the
    // end, and that converts to 0.
    return stat.value(n - 3).toDouble();
}

// The process's start (field 22, in clock ticks since boot) told back from now on the
// clock since boot: /proc/stat's btime is rounded to the second, and drifts from the
// wall clock as that one is adjusted.
double ProcessStartTimeSeconds()
{
    timespec boot = {}, wall = {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    ::clock_gettime(CLOCK_REALTIME, &wall);
    // With 1000 s since boot and field 22 at 90000 ticks, 100 to the second, the process started
    // at 900 s and has run for 100 s; the start is then the wall clock less 100.
    const double sinceStart = double(boot.tv_sec) + double(boot.tv_nsec) / 1e9 - StatField(ProcessStat(), 22) / double(::sysconf(_SC_CLK_TCK));
    return double(wall.tv_sec) + double(wall.tv_nsec) / 1e9 - sinceStart;
}

// Opens a metric's family; called once for each name, before its samples.
void Header(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` comes ready quoted and is not escaped here, so label values must hold no quote,
// backslash or line break. Without labels the braces are left out.
void Sample(QByteArray &out, const char *name, const QByteArray &labels, const QByteArray &value)
{
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ' + value + '\n';
}

} // namespace

TMetrics &TMetrics::Instance()
{
    // Made by the first caller; C++ has other threads arriving meanwhile wait until it is
    // complete.
    static TMetrics metrics;
    return metrics;
}

TMetrics::TMetrics()
    : m_startTimeSeconds(ProcessStartTimeSeconds())
{
    // The times of database checks are read from this timer, so it has to run before the first
    // one.
    m_uptime.start();
}

void TMetrics::CountLoginFailure(const QString &reason)
{
    // Stops at the first prefix that fits: a text beginning "wrong password" gives 1, and one that
    // fits none gives the last index, "other".
    int r = 0;
    while (r < LoginReasons - 1 && !reason.startsWith(QLatin1String(LoginReasonPrefixes[r])))
        ++r;
    ++m_loginFailures[r];
}

void TMetrics::DatabaseChecked(std::optional<int> schemaVersion)
{
    // No version means the check failed.
    if (!schemaVersion)
        ++m_databaseErrors;
    m_schemaVersion = schemaVersion.value_or(-1);
    // Set after a failed check too: the age tells when the database was last asked, not when it
    // last answered.
    m_checkedMs = m_uptime.elapsed();
}

std::optional<int> TMetrics::DatabaseSchemaVersion() const
{
    // Read once, so that the value tested is the value returned even if another check ends in
    // between.
    const int version = m_schemaVersion;
    const std::int64_t age = DatabaseCheckAgeMs();
    // No version is given when the last check failed, when none was made yet, or when it is older
    // than StaleMs, so that a check that has stopped running does not leave the database looking
    // up.
    if (version < 0 || age < 0 || age > StaleMs)
        return std::nullopt;
    return version;
}

std::int64_t TMetrics::DatabaseCheckAgeMs() const
{
    const std::int64_t checked = m_checkedMs;
    // -1 stands for no check yet, which callers must tell apart from an age of 0.
    return checked < 0 ? -1 : m_uptime.elapsed() - checked;
}

void TMetrics::CountCall(const QString &method, const QString &outcome, std::int64_t nanoseconds)
{
    const int m = MethodIndex(method);
    ++m_calls[m][OutcomeIndex(outcome)];
    int bucket = 0;
    // A bound belongs to its own bucket, as Prometheus's `le` asks: 1'000'000 ns goes into
    // "0.001", 1'000'001 into "0.0025". Anything over 300 s ends in the last bucket, "+Inf".
    while (bucket < Buckets - 1 && nanoseconds > BucketBoundsNs[bucket])
        ++bucket;
    // Only the one bucket is raised; PrometheusText does the adding up that the format wants.
    ++m_durations[m][bucket];
    m_durationSumNs[m] += nanoseconds;
}

QByteArray TMetrics::PrometheusText() const
{
    QByteArray out;
    Header(out, "appserver_calls_total", "counter", "Calls answered, by method of the server object and outcome.");
    // Combinations never counted are written as 0 too, so that a series exists before its first
    // event and its first increase can be seen.
    for (int m = 0; m < Methods; ++m)
        for (int o = 0; o < Outcomes; ++o)
            Sample(out, "appserver_calls_total",
                   QByteArray("method=\"") + MethodLabel(m) + "\",outcome=\"" + OutcomeNames[o] + '"',
                   QByteArray::number(quint64(m_calls[m][o])));

    Header(out, "appserver_call_duration_seconds", "histogram", "Time from reading a call to its reply, by method.");
    for (int m = 0; m < Methods; ++m) {
        const QByteArray method = QByteArray("method=\"") + MethodLabel(m) + '"';
        // Each bucket of a Prometheus histogram includes those below it: counts of 3, 2 and 0 are
        // written as 3, 5 and 5.
        quint64 cumulative = 0;
        for (int b = 0; b < Buckets; ++b) {
            cumulative += m_durations[m][b];
            Sample(out, "appserver_call_duration_seconds_bucket", method + ",le=\"" + BucketBounds[b] + '"',
                   QByteArray::number(cumulative));
        }
        // Nanoseconds to seconds with six decimals: 1'500'000 becomes 0.001500.
        Sample(out, "appserver_call_duration_seconds_sum", method, QByteArray::number(double(m_durationSumNs[m]) / 1e9, 'f', 6));
        // The running total rather than a counter of its own, so that it equals the "+Inf" bucket
        // even when calls are counted during the output.
        Sample(out, "appserver_call_duration_seconds_count", method, QByteArray::number(cumulative));
    }

    Header(out, "appserver_requisitions_generated_total", "counter", "Product requisitions made by generations.");
    Sample(out, "appserver_requisitions_generated_total", {}, QByteArray::number(qint64(m_requisitions)));
    Header(out, "appserver_database_errors_total", "counter",
           "Calls failed by a database error or a database that did not answer, and failed database checks.");
    Sample(out, "appserver_database_errors_total", {}, QByteArray::number(quint64(m_databaseErrors)));
    Header(out, "appserver_log_lines_dropped_total", "counter", "Log lines dropped because standard error did not take them.");
    Sample(out, "appserver_log_lines_dropped_total", {}, QByteArray::number(quint64(m_logLinesDropped)));
    Header(out, "appserver_database_up", "gauge", "Whether the database answered the last check, made within seconds.");
    // Goes by DatabaseSchemaVersion, so a stale check shows 0 just as a failed one does.
    Sample(out, "appserver_database_up", {}, DatabaseSchemaVersion() ? "1" : "0");
    Header(out, "appserver_login_failures_total", "counter", "Logins refused, by reason.");
    for (int r = 0; r < LoginReasons; ++r)
        Sample(out, "appserver_login_failures_total", QByteArray("reason=\"") + LoginReasonNames[r] + '"',
               QByteArray::number(quint64(m_loginFailures[r])));
    Header(out, "appserver_connections_open", "gauge", "Client connections open.");
    Sample(out, "appserver_connections_open", {}, QByteArray::number(Connections()));
    Header(out, "appserver_workers", "gauge", "Workers that run generations, at most.");
    Sample(out, "appserver_workers", {}, QByteArray::number(Workers()));
    Header(out, "appserver_workers_busy", "gauge", "Workers running a generation.");
    Sample(out, "appserver_workers_busy", {}, QByteArray::number(WorkersBusy()));
    Header(out, "appserver_worker_queue_length", "gauge", "Generations waiting for a worker.");
    Sample(out, "appserver_worker_queue_length", {}, QByteArray::number(Queued()));
    Header(out, "appserver_login_workers", "gauge", "Workers that check passwords, at most.");
    Sample(out, "appserver_login_workers", {}, QByteArray::number(int(m_loginWorkers)));
    Header(out, "appserver_login_workers_busy", "gauge", "Workers checking a password.");
    Sample(out, "appserver_login_workers_busy", {}, QByteArray::number(int(m_loginBusy)));
    Header(out, "appserver_login_queue_length", "gauge", "Logins waiting for a login worker.");
    Sample(out, "appserver_login_queue_length", {}, QByteArray::number(int(m_loginQueued)));
    Header(out, "appserver_build_info", "gauge", "The server's version, as the label; always 1.");
    Sample(out, "appserver_build_info", "version=\"" PROJECT_VERSION "\"", "1");

    // Read once for the CPU and memory figures below, which so belong to the same moment.
    const QList<QByteArray> stat = ProcessStat();
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    Header(out, "process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    // User and system time, both in clock ticks: 250 and 50 at 100 to the second give 3.00.
    Sample(out, "process_cpu_seconds_total", {}, QByteArray::number((StatField(stat, 14) + StatField(stat, 15)) / ticks, 'f', 2));
    Header(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    // Format 'f' writes all the digits; the default would round to six and use an exponent.
    Sample(out, "process_virtual_memory_bytes", {}, QByteArray::number(StatField(stat, 23), 'f', 0));
    Header(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // Field 24 counts pages, unlike field 23, which is in bytes already.
    Sample(out, "process_resident_memory_bytes", {}, QByteArray::number(StatField(stat, 24) * double(::sysconf(_SC_PAGESIZE)), 'f', 0));
    Header(out, "process_open_fds", "gauge", "Number of open file descriptors.");
    // QDir::System is needed for descriptors of sockets and pipes, whose links point to no
    // existing file and would otherwise be left out.
    Sample(out, "process_open_fds", {},
           QByteArray::number(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()));
    rlimit files = {};
    // If the limit cannot be read, the metric is left out rather than given a false value.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        Header(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.");
        // RLIM_INFINITY is a huge integer, which would pass for a real limit if written as a
        // number.
        Sample(out, "process_max_fds", {},
               files.rlim_cur == RLIM_INFINITY ? QByteArray("+Inf") : QByteArray::number(quint64(files.rlim_cur)));
    }
    Header(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    // The value taken at construction, so that later adjustments of the wall clock do not move it
    // and look like a restart.
    Sample(out, "process_start_time_seconds", {}, QByteArray::number(m_startTimeSeconds, 'f', 2));
    return out;
}
