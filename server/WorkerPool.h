#pragma once

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A bounded pool of worker threads that wakes the worker idle the shortest time: its
// stack, its database connection and the connection's pages are still in the caches.
// (A first-in first-out wake-up, QThreadPool's, rotates calls over every worker and
// took about twice as long a call here.) Threads start on demand, up to the bound;
// each runs `threadEnd` on itself before it ends.
class TWorkerPool
{
public:
    TWorkerPool(int workers, std::function<void()> threadEnd);
    // Runs the tasks still queued, then ends the threads.
    ~TWorkerPool();

    void Start(std::function<void()> task);

private:
    struct TWorker
    {
        std::unique_ptr<QThread> thread;
        std::condition_variable wake;
        std::function<void()> task; // handed over while the worker is idle
    };
    void Run(TWorker *worker);

    const int m_bound;
    const std::function<void()> m_threadEnd;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<TWorker>> m_workers;
    std::vector<TWorker *> m_idle; // the last one went idle last
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
};
