#include "server/Metrics.h"

#include "services/appserver/ServerObject.h"

#include <QDateTime>

namespace {

const char *const MethodNames[TMetrics::Methods] = {"Handshake", "GetPesqProgServ", "GeraRequiProd", "Health", "other"};
const char *const OutcomeNames[TMetrics::Outcomes] = {"ok", "rejected", "invalid", "internal_error", "unavailable", "ignored"};
// Seconds: a short call takes well under a millisecond, a large generation minutes.
const char *const BucketBounds[TMetrics::Buckets] = {"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05",
                                                      "0.1",    "0.5",   "1",      "5",     "30",    "120",   "300",
                                                      "+Inf"};
constexpr std::int64_t BucketBoundsNs[TMetrics::Buckets - 1] = {
    500'000,     1'000'000,     2'500'000,      5'000'000,      10'000'000,     25'000'000,     50'000'000,
    100'000'000, 500'000'000,   1'000'000'000,  5'000'000'000,  30'000'000'000, 120'000'000'000, 300'000'000'000};

int MethodIndex(const QString &method)
{
    const QString prefix = ServerObject::Name + QLatin1Char('.');
    if (method.startsWith(prefix)) {
        const QStringView name = QStringView(method).mid(prefix.size());
        for (int i = 0; i < TMetrics::Methods - 1; ++i)
            if (name == QLatin1String(MethodNames[i]))
                return i;
    }
    return TMetrics::Methods - 1;
}

// -32000 is the server's own refusal (bad branch, nothing left to generate), -32603 its
// own failure, -32001 a database that did not answer; the other codes are calls that
// break the protocol.
int OutcomeIndex(const QString &outcome)
{
    if (outcome == QLatin1String("ok"))
        return 0;
    if (outcome == QLatin1String("nothing to generate") || outcome.startsWith(QLatin1String("error -32000")))
        return 1;
    if (outcome.startsWith(QLatin1String("error -32603")))
        return 3;
    if (outcome.startsWith(QLatin1String("error -32001")))
        return 4;
    if (outcome.startsWith(QLatin1String("error")))
        return 2;
    return 5;
}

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
    static TMetrics metrics;
    return metrics;
}

TMetrics::TMetrics()
    : m_startTimeSeconds(QDateTime::currentSecsSinceEpoch())
{
    m_uptime.start();
}

void TMetrics::CountCall(const QString &method, const QString &outcome, std::int64_t nanoseconds)
{
    const int m = MethodIndex(method);
    ++m_calls[m][OutcomeIndex(outcome)];
    int bucket = 0;
    while (bucket < Buckets - 1 && nanoseconds > BucketBoundsNs[bucket])
        ++bucket;
    ++m_durations[m][bucket];
    m_durationSumNs[m] += nanoseconds;
}

QByteArray TMetrics::PrometheusText() const
{
    QByteArray out;
    Header(out, "appserver_calls_total", "counter", "Calls answered, by method of the server object and outcome.");
    for (int m = 0; m < Methods; ++m)
        for (int o = 0; o < Outcomes; ++o)
            Sample(out, "appserver_calls_total",
                   QByteArray("method=\"") + MethodNames[m] + "\",outcome=\"" + OutcomeNames[o] + '"',
                   QByteArray::number(quint64(m_calls[m][o])));

    Header(out, "appserver_call_duration_seconds", "histogram", "Time from reading a call to its reply, by method.");
    for (int m = 0; m < Methods; ++m) {
        const QByteArray method = QByteArray("method=\"") + MethodNames[m] + '"';
        quint64 cumulative = 0;
        for (int b = 0; b < Buckets; ++b) {
            cumulative += m_durations[m][b];
            Sample(out, "appserver_call_duration_seconds_bucket", method + ",le=\"" + BucketBounds[b] + '"',
                   QByteArray::number(cumulative));
        }
        Sample(out, "appserver_call_duration_seconds_sum", method, QByteArray::number(double(m_durationSumNs[m]) / 1e9, 'f', 6));
        Sample(out, "appserver_call_duration_seconds_count", method, QByteArray::number(cumulative));
    }

    Header(out, "appserver_requisitions_generated_total", "counter", "Product requisitions made by generations.");
    Sample(out, "appserver_requisitions_generated_total", {}, QByteArray::number(qint64(m_requisitions)));
    Header(out, "appserver_database_errors_total", "counter", "Calls failed by a database error, and failed health checks.");
    Sample(out, "appserver_database_errors_total", {}, QByteArray::number(quint64(m_databaseErrors)));
    Header(out, "appserver_log_lines_dropped_total", "counter", "Log lines dropped because standard error did not take them.");
    Sample(out, "appserver_log_lines_dropped_total", {}, QByteArray::number(quint64(m_logLinesDropped)));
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
    Header(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    Sample(out, "process_start_time_seconds", {}, QByteArray::number(m_startTimeSeconds));
    return out;
}
