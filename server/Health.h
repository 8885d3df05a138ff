#pragma once

#include "services/appserver/DataPacket.h"
#include "services/common/DatabaseUrl.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

// Checks the database on a thread of its own, about every second, each check bounded to
// a few seconds, and keeps the last result (TMetrics::DatabaseChecked): the Health method
// and the metrics answer from it at once, so that no call waits for a database that does
// not answer to tell that it does not.
class THealthProbe
{
public:
    // Returns after the first check, so that the server starts knowing.
    explicit THealthProbe(const TDatabaseUrl &url);
    ~THealthProbe();
    THealthProbe(const THealthProbe &) = delete;
    THealthProbe &operator=(const THealthProbe &) = delete;

    static constexpr int IntervalMs = 1000;

private:
    void Run();

    const TDatabaseUrl m_url;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_checked = false;
    bool m_stopping = false;
};

// The Health method: one row saying whether the database answered the last check and its
// schema version, the workers busy and idle, the generations waiting, the connections
// open, the seconds since the server started and the milliseconds since the last check.
TDataPacket HealthPacket();
