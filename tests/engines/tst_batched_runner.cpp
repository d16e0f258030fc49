/*
 * Checks how BatchedRunner limits concurrent work and how a ScrapeEngine run built on it finishes,
 * pauses and shuts down. Journal records each item's start as a positive number and its end as the
 * negated number, under one mutex, and tracks how many are inside at once; verify_batches then
 * reads batch order from that event list. The runner tests cover pages in batches of five,
 * listings in batches of ten, twenty listing permits shared across pages, failures reported
 * through the callback, and a closed gate that skips work. ScriptedEngine runs a BatchedRunner
 * over each keyword and location pair. LiveThreads::count is expected to be back at one once a
 * run's workers have ended.
 */
#include "engines/BatchedRunner.h"
#include "engines/LiveThreads.h"
#include "engines/ScrapeEngine.h"

#include "TestUtil.h"

#include <QSignalSpy>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Records when each item starts and ends, and how many run at once.
class Journal
{
public:
    // Adds the positive item to events, counts it inside and updates the peak.
    void begin(int item)
    {
        std::lock_guard lock(m);
        events.push_back(item);
        max_inside = std::max(max_inside, ++inside);
        cv.notify_all();
    }
    // The negated item marks the end, so a finished item leaves exactly two events.
    void end(int item)
    {
        std::lock_guard lock(m);
        events.push_back(-item);
        --inside;
        cv.notify_all();
    }
    // Waits until `n` items are inside at once, or the deadline passes.
    void hold_until_inside(int n, std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(m);
        // Returns at the deadline even if n is never reached. A smaller last batch, such as pages
        // 11 and 12 waiting for five, therefore costs only the deadline.
        cv.wait_for(lock, deadline, [&] { return inside >= n; });
    }

    // All members are public. While workers run, tests lock m before reading them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> events;
    int inside = 0;
    int max_inside = 0;
};

// A run whose pairs are scripted by the test: each pair has a page count.
class ScriptedEngine : public ScrapeEngine
{
public:
    ScriptedEngine(QStringList keywords, QStringList locations, std::function<int(const QString &, const QString &)> pages,
                   std::function<void(int)> page_body)
        : ScrapeEngine(std::move(keywords), std::move(locations))
        , m_pages(std::move(pages))
        , m_page_body(std::move(page_body))
    {
    }
    // Calls shutdown in this class's destructor, so the run thread stops while m_pages and
    // m_page_body still exist.
    ~ScriptedEngine() override { shutdown(); }

    bool gate() { return pass_pause_gate(); }
    // Counts the pairs that passed the gate and asked for a page count.
    std::atomic<int> lookups{0};

protected:
    void run() override
    {
        // The runner's gate is the engine's own pause gate; failures are discarded.
        BatchedRunner runner([this] { return pass_pause_gate(); }, [](const QString &) {});
        for (const QString &keyword : search_terms) {
            for (const QString &place : location) {
                if (!pass_pause_gate())
                    return;
                ++lookups;
                const int n = m_pages(keyword, place);
                // A pair with zero pages never reaches the runner.
                if (n > 0)
                    runner.run_pages(n, m_page_body);
            }
        }
    }

private:
    std::function<int(const QString &, const QString &)> m_pages;
    std::function<void(int)> m_page_body;
};

// The batches in `events`: each item's start must come after every end of the previous batch.
void verify_batches(const std::vector<int> &events, const std::vector<std::vector<int>> &batches)
{
    // The index of the value's first occurrence, or events.size() if it is absent.
    auto position = [&](int value) {
        return int(std::find(events.begin(), events.end(), value) - events.begin());
    };
    for (size_t b = 1; b < batches.size(); ++b) {
        int last_end_before = -1;
        for (int item : batches[b - 1])
            last_end_before = std::max(last_end_before, position(-item));
        for (int item : batches[b])
            QVERIFY2(position(item) > last_end_before,
                     qPrintable(QStringLiteral("item %1 started before its previous batch ended").arg(item)));
    }
}

} // namespace

class TestBatchedRunner : public QObject
{
    Q_OBJECT

private slots:
    void pages_run_in_batches_of_five()
    {
        Journal journal;
        BatchedRunner runner([] { return true; }, {});
        // Twelve pages should form batches of 5, 5 and 2. Each worker waits up to 30 ms for five
        // to be inside, so a runner without batches would let more than five in at once.
        runner.run_pages(12, [&](int page) {
            journal.begin(page);
            journal.hold_until_inside(5, std::chrono::milliseconds(30));
            journal.end(page);
        });
        QCOMPARE(int(journal.events.size()), 24);
        QVERIFY(journal.max_inside <= 5);
        verify_batches(journal.events, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12}});
        // No worker thread is left once run_pages returns.
        QCOMPARE(LiveThreads::count(), 1);
    }

    void listings_run_in_batches_of_ten()
    {
        Journal journal;
        BatchedRunner runner([] { return true; }, {});
        runner.run_listings(25, [&](int index) {
            // Numbered from one: index 0 would give begin 0 and end -0, which cannot be told
            // apart.
            journal.begin(index + 1);
            journal.hold_until_inside(10, std::chrono::milliseconds(30));
            journal.end(index + 1);
        });
        QCOMPARE(int(journal.events.size()), 50);
        QVERIFY(journal.max_inside <= 10);
        std::vector<int> first(10), second(10), third(5);
        std::iota(first.begin(), first.end(), 1);
        std::iota(second.begin(), second.end(), 11);
        std::iota(third.begin(), third.end(), 21);
        verify_batches(journal.events, {first, second, third});
    }

    void at_most_twenty_listing_workers_past_their_permit()
    {
        Journal pages;
        Journal listings;
        int pages_begun = 0; // guarded by listings.m
        BatchedRunner runner([] { return true; }, {});
        runner.run_pages(5, [&](int page) {
            pages.begin(page);
            {
                std::lock_guard lock(listings.m);
                ++pages_begun;
            }
            listings.cv.notify_all();
            // Five pages of ten listings give fifty listing workers competing for listing permits.
            runner.run_listings(10, [&](int index) {
                listings.begin(page * 100 + index);
                // Hold until every page has begun and 20 are inside (or all that are left): the
                // permits are then all taken at once, whatever the speed of thread start-up.
                {
                    std::unique_lock lock(listings.m);
                    listings.cv.wait_for(lock, std::chrono::seconds(10), [&] {
                        // Each ended item left two events and each item inside left one. For
                        // example, 30 events with 20 inside means 5 have ended.
                        const int ended = (int(listings.events.size()) - listings.inside) / 2;
                        // Once fewer than 20 are left, the wait is for all of the rest.
                        return pages_begun == 5 && listings.inside >= std::min(20, 50 - ended);
                    });
                }
                listings.end(page * 100 + index);
            });
            pages.end(page);
        });
        // All five page workers were inside at the same time.
        QCOMPARE(pages.max_inside, 5);
        QCOMPARE(listings.max_inside, 20);
    }

    // Five pages of ten listings: all 50 listing workers exist at once, 30 of them waiting for a
    // permit while 20 hold one, until some of those end.
    void fifty_listing_workers_wait_for_twenty_permits()
    {
        Journal listings;
        bool released = false;
        BatchedRunner runner([] { return true; }, {});
        // The run goes on its own thread, so the test thread can inspect the workers while they
        // are blocked.
        std::thread run([&] {
            runner.run_pages(5, [&](int page) {
                runner.run_listings(10, [&](int index) {
                    listings.begin(page * 100 + index);
                    {
                        std::unique_lock lock(listings.m);
                        listings.cv.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
                    }
                    listings.end(page * 100 + index);
                });
            });
        });
        // Sets the flag, wakes the workers and joins. The scope guard calls it again if a check
        // returns early; after the first join, joinable is false, so the second call does nothing.
        auto release = [&] {
            {
                std::lock_guard lock(listings.m);
                released = true;
            }
            listings.cv.notify_all();
            if (run.joinable())
                run.join();
        };
        auto cleanup = qScopeGuard(release);

        listings.hold_until_inside(20, std::chrono::seconds(10));
        // Adds the five page workers and fifty listing workers to the one thread counted before
        // the run.
        QTRY_COMPARE(LiveThreads::count(), 1 + 5 + 50);
        {
            std::lock_guard lock(listings.m);
            QCOMPARE(listings.inside, 20);
            // Twenty begins and no ends: the other thirty workers have not started their item.
            QCOMPARE(int(listings.events.size()), 20);
        }
        release();
        // After the join, all fifty items have both begun and ended.
        QCOMPARE(int(listings.events.size()), 100);
        QCOMPARE(listings.max_inside, 20);
        QCOMPARE(LiveThreads::count(), 1);
    }

    void unknown_failure_is_reported_too()
    {
        QStringList failures;
        std::atomic<int> done{0};
        BatchedRunner runner([] { return true; }, [&](const QString &what) { failures << what; });
        runner.run_listings(3, [&](int index) {
            // An exception that is not a std::exception is expected to be reported as unknown
            // failure, while the other listings still run.
            if (index == 1)
                throw 42;
            ++done;
        });
        QCOMPARE(done.load(), 2);
        QCOMPARE(failures, QStringList{QStringLiteral("unknown failure")});
    }

    void failures_stay_inside_their_worker()
    {
        QStringList failures;
        std::mutex m;
        std::atomic<int> done{0};
        BatchedRunner runner([] { return true; }, [&](const QString &what) {
            std::lock_guard lock(m);
            failures << what;
        });
        runner.run_pages(7, [&](int page) {
            // Pages 3 and 6 throw. The rest still run, and each message is the exception's what
            // text.
            if (page % 3 == 0)
                throw std::runtime_error("page " + std::to_string(page) + " broke");
            ++done;
        });
        QCOMPARE(done.load(), 5);
        // Sorted because workers report failures in any order.
        failures.sort();
        QCOMPARE(failures, QStringList({QStringLiteral("page 3 broke"), QStringLiteral("page 6 broke")}));
    }

    void closed_gate_skips_the_work_but_releases_the_permit()
    {
        std::atomic<int> ran{0};
        BatchedRunner runner([] { return false; }, {});
        // The gate is closed, so none of the twelve pages runs its body.
        runner.run_pages(12, [&](int) { ++ran; });
        QCOMPARE(ran.load(), 0);
        // Every permit came back.
        for (int i = 0; i < BatchedRunner::PAGE_PERMITS; ++i)
            QVERIFY(runner.page_semaphore.try_acquire());
        // Exactly PAGE_PERMITS permits are free afterwards, neither fewer nor more.
        QVERIFY(!runner.page_semaphore.try_acquire());
    }

    void finished_once_when_every_pair_is_skipped()
    {
        ScriptedEngine engine({QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("x"), QStringLiteral("y")},
                              [](const QString &, const QString &) { return 0; }, [](int) {});
        QSignalSpy finished(&engine, &QThread::finished);
        engine.start();
        QVERIFY(finished.wait(5000));
        QVERIFY(!engine.isRunning());
        // Two keywords by two locations give four look-ups, all with zero pages.
        QCOMPARE(engine.lookups.load(), 4);
        // Gives a second finished signal time to arrive before the count is checked.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
    }

    void finished_receiver_sees_the_run_ended()
    {
        ScriptedEngine engine({QStringLiteral("a")}, {QStringLiteral("x")},
                              [](const QString &, const QString &) { return 2; }, [](int) {});
        bool running_seen = true;
        // Queued, so the slot runs on the test thread's event loop after the signal. running_seen
        // starts true, so the wait below passes only if the slot ran and saw that the engine had
        // stopped.
        connect(&engine, &QThread::finished, this, [&] { running_seen = engine.isRunning(); }, Qt::QueuedConnection);
        QSignalSpy finished(&engine, &QThread::finished);
        engine.start();
        QVERIFY(finished.wait(5000));
        QVERIFY(wait_until([&] { return !running_seen; }, 2000));
    }

    void pause_holds_workers_at_their_gate()
    {
        std::atomic<int> pages_done{0};
        std::atomic<bool> release_first{false};
        ScriptedEngine engine({QStringLiteral("k")}, {QStringLiteral("l")},
                              [](const QString &, const QString &) { return 10; },
                              [&](int page) {
                                  // Page 1 spins until release_first is set, which keeps the first
                                  // batch open.
                                  if (page == 1)
                                      while (!release_first)
                                          QThread::msleep(1);
                                  ++pages_done;
                              });
        QSignalSpy status(&engine, &ScrapeEngine::status_changed);
        engine.start();
        QVERIFY(wait_until([&] { return engine.lookups.load() == 1; }));
        engine.pause();
        release_first = true;
        // Pages 2-5 passed their gate before the pause or wait at it; the next batch cannot start.
        QVERIFY(wait_until([&] { return status.count() >= 10; }, 5000));
        const int held = pages_done.load();
        QVERIFY(held <= 5);
        const int reports = status.count();
        // No page ends across five more status reports, and every report sent reads Paused.
        QVERIFY(wait_until([&] { return status.count() > reports + 5; }, 5000));
        QCOMPARE(pages_done.load(), held);
        for (const auto &args : status)
            QCOMPARE(args.at(0).toString(), QStringLiteral("Paused"));

        engine.resume();
        QSignalSpy finished(&engine, &QThread::finished);
        QVERIFY(finished.wait(5000));
        // After resume, the remaining pages run to all ten.
        QCOMPARE(pages_done.load(), 10);
    }

    void shutdown_releases_a_paused_run()
    {
        std::atomic<int> pages_done{0};
        auto engine = std::make_unique<ScriptedEngine>(
            QStringList{QStringLiteral("k")}, QStringList{QStringLiteral("l")},
            [](const QString &, const QString &) { return 50; }, [&](int) { ++pages_done; });
        // Paused before start, so no page ever passes its gate.
        engine->pause();
        engine->start();
        // Waits until the run thread is counted alongside the one before it.
        QVERIFY(wait_until([&] { return LiveThreads::count() >= 2; }));
        QElapsedTimer timer;
        timer.start();
        engine->shutdown();
        // shutdown must not wait for the pause to lift: it returns within two seconds.
        QVERIFY(timer.elapsed() < 2000);
        QVERIFY(!engine->isRunning());
        QCOMPARE(pages_done.load(), 0);
        engine.reset();
        // Destroying the engine leaves no thread of its run counted.
        QCOMPARE(LiveThreads::count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestBatchedRunner)
#include "tst_batched_runner.moc"
