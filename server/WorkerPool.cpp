/*
 * Runs tasks on threads that share one mutex-guarded state. Start hands a task to an idle worker,
 * else to a new thread, else to the queue. Run takes queued tasks before its worker goes idle.
 */
#include "server/WorkerPool.h"

TWorkerPool::TWorkerPool(int workers, std::function<void()> threadEnd)
    : m_bound(std::max(1, workers))
    , m_threadEnd(std::move(threadEnd))
{
}

TWorkerPool::~TWorkerPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (TWorker *worker : m_idle)
            worker->wake.notify_one();
    }
    // Waits with the mutex released, since workers need it to finish; busy ones see m_stopping
    // after their task.
    for (const std::unique_ptr<TWorker> &worker : m_workers)
        worker->thread->wait();
}

void TWorkerPool::Start(std::function<void()> task)
{
    const std::lock_guard lock(m_mutex);
    if (!m_idle.empty()) {
        TWorker *worker = m_idle.back();
        m_idle.pop_back();
        worker->task = std::move(task);
        worker->wake.notify_one();
        return;
    }
    if (int(m_workers.size()) < m_bound) {
        auto worker = std::make_unique<TWorker>();
        worker->task = std::move(task);
        // The heap address stays valid when m_workers grows.
        TWorker *w = worker.get();
        worker->thread.reset(QThread::create([this, w] { Run(w); }));
        m_workers.push_back(std::move(worker));
        w->thread->start();
        return;
    }
    m_queue.push_back(std::move(task));
}

void TWorkerPool::Run(TWorker *worker)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        std::function<void()> task = std::move(worker->task);
        worker->task = nullptr;
        lock.unlock();
        task();
        // Destroys what the task captured before the mutex is taken again.
        task = nullptr;
        lock.lock();
        // Checked before m_stopping, so that queued tasks still run at shutdown.
        if (!m_queue.empty()) {
            worker->task = std::move(m_queue.front());
            m_queue.pop_front();
            continue;
        }
        if (m_stopping)
            break;
        m_idle.push_back(worker);
        worker->wake.wait(lock, [&] { return worker->task || m_stopping; });
        // A task handed over just before stopping still runs.
        if (!worker->task)
            break;
    }
    lock.unlock();
    m_threadEnd();
}
