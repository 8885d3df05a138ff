#pragma once

#include "services/appserver/MethodTable.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

// What the server counts, for its metrics endpoint and its Health method: one set per
// process, updated without a lock by every thread that answers calls.
class TMetrics
{
public:
    static TMetrics &Instance();

    // A call answered: its method as the call named it and its outcome as the log
    // writes them ("ok", "error CODE ...", "ignored notification").
    void CountCall(const QString &method, const QString &outcome, std::int64_t nanoseconds);
    void CountRequisitions(std::int64_t generated) { m_requisitions += generated; }
    void CountDatabaseError() { ++m_databaseErrors; }
    // A log line lost because standard error did not take the lines before it.
    void CountLogLineDropped() { ++m_logLinesDropped; }
    // A login refused, by the reason the log gives (TLoginRefused::Reason).
    void CountLoginFailure(const QString &reason);

    // The last check of the database (THealthProbe): its schema version, empty when it
    // did not answer (a failed check counts as a database error).
    void DatabaseChecked(std::optional<int> schemaVersion);
    // Empty also when the last check is older than StaleMs: a check that hangs is no answer.
    std::optional<int> DatabaseSchemaVersion() const;
    // -1 before the first check.
    std::int64_t DatabaseCheckAgeMs() const;
    static constexpr std::int64_t StaleMs = 5000;

    void ConnectionOpened() { ++m_connections; }
    void ConnectionClosed() { --m_connections; }
    int Connections() const { return m_connections; }

    void SetWorkers(int workers) { m_workers = workers; }
    int Workers() const { return m_workers; }
    // A generation handed to the pool waits in its queue until a worker takes it.
    void WorkerQueued() { ++m_queued; }
    void WorkerStarted()
    {
        --m_queued;
        ++m_busy;
    }
    void WorkerFinished() { --m_busy; }
    int WorkersBusy() const { return m_busy; }
    int Queued() const { return m_queued; }

    // The same of the workers that check passwords (Login).
    void SetLoginWorkers(int workers) { m_loginWorkers = workers; }
    void LoginQueued() { ++m_loginQueued; }
    void LoginStarted()
    {
        --m_loginQueued;
        ++m_loginBusy;
    }
    void LoginFinished() { --m_loginBusy; }

    std::int64_t UptimeSeconds() const { return m_uptime.elapsed() / 1000; }

    // The Prometheus text exposition format, version 0.0.4.
    QByteArray PrometheusText() const;

    static constexpr int Methods = int(MethodTable::Rows.size()) + 1; // the server object's, and any other name
    static constexpr int Outcomes = 7;      // ok, rejected, invalid, denied, internal_error, unavailable, ignored
    static constexpr int Buckets = 15;      // upper bounds of the duration histogram, +Inf last
    static constexpr int LoginReasons = 5;  // unknown_user, wrong_password, disabled_user, too_many_attempts, other

private:
    TMetrics();

    std::array<std::array<std::atomic<std::uint64_t>, Outcomes>, Methods> m_calls{};
    std::array<std::array<std::atomic<std::uint64_t>, Buckets>, Methods> m_durations{};
    std::array<std::atomic<std::int64_t>, Methods> m_durationSumNs{};
    std::atomic<std::int64_t> m_requisitions{0};
    std::atomic<std::uint64_t> m_databaseErrors{0};
    std::atomic<std::uint64_t> m_logLinesDropped{0};
    std::array<std::atomic<std::uint64_t>, LoginReasons> m_loginFailures{};
    std::atomic<int> m_schemaVersion{-1};     // -1: the last check failed
    std::atomic<std::int64_t> m_checkedMs{-1}; // on m_uptime
    std::atomic<int> m_connections{0};
    std::atomic<int> m_workers{0};
    std::atomic<int> m_queued{0};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_loginWorkers{0};
    std::atomic<int> m_loginQueued{0};
    std::atomic<int> m_loginBusy{0};
    QElapsedTimer m_uptime;
    double m_startTimeSeconds = 0;
};
