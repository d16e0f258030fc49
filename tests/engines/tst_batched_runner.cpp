#include "engines/BatchedRunner.h"
#include "engines/LiveThreads.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Records when each item starts and ends, in one sequence shared by all workers.
struct Tracker
{
    std::mutex mutex;
    std::condition_variable changed;
    int sequence = 0;
    std::map<int, int> started;
    std::map<int, int> ended;
    std::map<int, int> runs;
    int active = 0;
    int max_active = 0;
    bool released = false;

    void start(int item)
    {
        std::lock_guard lock(mutex);
        started[item] = sequence++;
        ++runs[item];
        max_active = std::max(max_active, ++active);
        changed.notify_all();
    }
    void end(int item)
    {
        std::lock_guard lock(mutex);
        ended[item] = sequence++;
        --active;
        changed.notify_all();
    }
    // Blocks until `condition` holds (checked under the lock) or the deadline passes.
    template<typename Condition>
    bool wait_for(Condition condition, std::chrono::milliseconds deadline = 10s)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, deadline, condition);
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

} // namespace

class TestBatchedRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runs_in_joined_batches_data();
    void runs_in_joined_batches();
    void listing_permits_bound_the_whole_run();
    void closed_gate_skips_the_work_and_returns_permits();
    void failure_is_reported_and_the_others_go_on();
};

void TestBatchedRunner::runs_in_joined_batches_data()
{
    QTest::addColumn<bool>("pages");
    QTest::addColumn<int>("count");
    QTest::newRow("no pages") << true << 0;
    QTest::newRow("one page") << true << 1;
    QTest::newRow("one full batch of pages") << true << 5;
    QTest::newRow("12 pages: 5, 5, 2") << true << 12;
    QTest::newRow("no listings") << false << 0;
    QTest::newRow("25 listings: 10, 10, 5") << false << 25;
}

// Every item runs once; the items of one batch are in flight together, and a batch starts only
// after the whole batch before it has ended.
void TestBatchedRunner::runs_in_joined_batches()
{
    QFETCH(bool, pages);
    QFETCH(int, count);
    const int batch_size = pages ? BatchedRunner::PAGE_BATCH : BatchedRunner::LISTING_BATCH;
    const int first = pages ? 1 : 0;

    Tracker tracker;
    std::atomic<int> together_failures{0};
    BatchedRunner runner([] { return true; }, [](const QString &) {});
    auto body = [&](int item) {
        tracker.start(item);
        const int index = item - first;
        const int batch_start = index / batch_size * batch_size;
        const int batch_end = std::min(count, batch_start + batch_size);
        const bool together = tracker.wait_for([&] {
            for (int i = batch_start; i < batch_end; ++i) {
                if (!tracker.started.count(first + i))
                    return false;
            }
            return true;
        });
        if (!together)
            ++together_failures;
        tracker.end(item);
    };
    if (pages)
        runner.run_pages(count, body);
    else
        runner.run_listings(count, body);

    QCOMPARE(int(tracker.runs.size()), count);
    for (const auto &[item, runs] : tracker.runs) {
        QCOMPARE(runs, 1);
        QVERIFY(item >= first && item < first + count);
    }
    QCOMPARE(together_failures.load(), 0);
    for (int index = batch_size; index < count; ++index) {
        const int previous_batch = index / batch_size - 1;
        for (int before = previous_batch * batch_size; before < (previous_batch + 1) * batch_size; ++before)
            QVERIFY2(tracker.started[first + index] > tracker.ended[first + before],
                     qPrintable(QStringLiteral("item %1 started before item %2 ended").arg(first + index).arg(first + before)));
    }
}

// Five pages of ten listings each: 50 listing workers exist at once, but only 20 get past their
// permit until some of those end.
void TestBatchedRunner::listing_permits_bound_the_whole_run()
{
    Tracker tracker;
    BatchedRunner runner([] { return true; }, [](const QString &) {});
    const int live_before = LiveThreads::count();

    std::thread run([&] {
        runner.run_pages(5, [&](int page) {
            runner.run_listings(10, [&, page](int index) {
                const int item = page * 100 + index;
                tracker.start(item);
                tracker.wait_for([&] { return tracker.released; }, 30s);
                tracker.end(item);
            });
        });
    });
    auto cleanup = qScopeGuard([&] {
        tracker.release();
        run.join();
    });

    QVERIFY(tracker.wait_for([&] { return tracker.active == BatchedRunner::LISTING_PERMITS; }));
    // All 50 listing workers (and the 5 page workers) are alive, 30 of them waiting for a permit.
    QTRY_COMPARE(LiveThreads::count() - live_before, 5 + 50);
    {
        std::lock_guard lock(tracker.mutex);
        QCOMPARE(int(tracker.started.size()), BatchedRunner::LISTING_PERMITS);
    }
    cleanup.dismiss();
    tracker.release();
    run.join();
    QCOMPARE(int(tracker.ended.size()), 50);
    QCOMPARE(tracker.max_active, BatchedRunner::LISTING_PERMITS);
    QCOMPARE(LiveThreads::count(), live_before);
}

void TestBatchedRunner::closed_gate_skips_the_work_and_returns_permits()
{
    std::atomic<int> gate_calls{0};
    std::atomic<int> bodies{0};
    std::atomic<int> failures{0};
    BatchedRunner runner([&] { return ++gate_calls, false; }, [&](const QString &) { ++failures; });

    runner.run_pages(7, [&](int) { ++bodies; });
    runner.run_listings(13, [&](int) { ++bodies; });

    QCOMPARE(gate_calls.load(), 20);
    QCOMPARE(bodies.load(), 0);
    QCOMPARE(failures.load(), 0);
    for (int i = 0; i < BatchedRunner::PAGE_PERMITS; ++i)
        QVERIFY(runner.page_semaphore.try_acquire());
    QVERIFY(!runner.page_semaphore.try_acquire());
    for (int i = 0; i < BatchedRunner::LISTING_PERMITS; ++i)
        QVERIFY(runner.listing_semaphore.try_acquire());
    QVERIFY(!runner.listing_semaphore.try_acquire());
}

void TestBatchedRunner::failure_is_reported_and_the_others_go_on()
{
    std::mutex mutex;
    QStringList failures;
    std::map<int, int> done;
    BatchedRunner runner([] { return true; }, [&](const QString &description) {
        std::lock_guard lock(mutex);
        failures.append(description);
    });

    runner.run_listings(12, [&](int index) {
        if (index == 3)
            throw std::runtime_error("listing 3 has no name");
        if (index == 11)
            throw 42;
        std::lock_guard lock(mutex);
        ++done[index];
    });

    failures.sort();
    QCOMPARE(failures, QStringList({QStringLiteral("listing 3 has no name"), QStringLiteral("unknown failure")}));
    QCOMPARE(int(done.size()), 10);
    QVERIFY(!done.count(3) && !done.count(11));
}

QTEST_GUILESS_MAIN(TestBatchedRunner)
#include "tst_batched_runner.moc"
