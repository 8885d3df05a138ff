// The server's worker pool on its own: the bound on calls at once, tasks queued beyond
// it, the end of each thread, and which idle worker takes the next call.
#include "server/WorkerPool.h"

#include <QTest>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

class TestWorkerPool : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void boundedAndQueued_data();
    void boundedAndQueued();
    void destructionRunsWhatIsQueued();
    void theLastIdleWorkerTakesTheNextTask();
};

void TestWorkerPool::boundedAndQueued_data()
{
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("tasks");
    QTest::newRow("fewer tasks than workers") << 4 << 2;
    QTest::newRow("as many") << 3 << 3;
    QTest::newRow("more tasks than workers") << 2 << 9;
    QTest::newRow("one worker") << 1 << 5;
}

void TestWorkerPool::boundedAndQueued()
{
    QFETCH(int, workers);
    QFETCH(int, tasks);
    std::atomic<int> running{0}, most{0}, done{0}, ended{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    {
        TWorkerPool pool(workers, [&] { ++ended; });
        for (int i = 0; i < tasks; ++i)
            pool.Start([&] {
                const int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                {
                    const std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                }
                // Held until as many run at once as the bound allows (or 10 s went by),
                // then a little longer, so that a pool over its bound would show it.
                const int expected = std::min(workers, tasks);
                for (int i = 0; i < 1000 && most < expected; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                --running;
                ++done;
            });
    }
    QCOMPARE(done.load(), tasks);
    QCOMPARE(most.load(), std::min(workers, tasks));
    QCOMPARE(int(threads.size()), std::min(workers, tasks));
    // Every thread started ran its end, on itself, before the pool was gone.
    QCOMPARE(ended.load(), int(threads.size()));
}

void TestWorkerPool::destructionRunsWhatIsQueued()
{
    std::atomic<int> done{0};
    std::latch release(1);
    {
        TWorkerPool pool(1, [] {});
        pool.Start([&] { release.wait(); ++done; });
        for (int i = 0; i < 3; ++i)
            pool.Start([&] { ++done; });
        std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.count_down();
        }).detach();
    }
    QCOMPARE(done.load(), 4);
}

void TestWorkerPool::theLastIdleWorkerTakesTheNextTask()
{
    // Three workers go idle one after the other; the next tasks go to the one idle the
    // shortest time, each time the same.
    TWorkerPool pool(3, [] {});
    std::latch started(3);
    std::latch release[3]{std::latch(1), std::latch(1), std::latch(1)};
    std::thread::id ids[3];
    for (int i = 0; i < 3; ++i)
        pool.Start([&, i] {
            ids[i] = std::this_thread::get_id();
            started.count_down();
            release[i].wait();
        });
    started.wait();
    for (std::latch &l : release) {
        l.count_down();
        // Time for that worker to go idle before the next one does.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int call = 0; call < 5; ++call) {
        std::atomic<bool> ran{false};
        std::thread::id by;
        pool.Start([&] {
            by = std::this_thread::get_id();
            ran = true;
        });
        while (!ran)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QVERIFY(by == ids[2]);
    }
}

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "tst_workerpool.moc"
