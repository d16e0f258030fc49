/*
 * Implements the engine base: run ids from a process-wide counter, a pause flag under pause_lock,
 * a stop flag paired with a condition variable that cuts every sleep short, and a list of tracked
 * workers. shutdown stops and wakes everything, waits for the engine thread, then joins the
 * workers.
 */
#include "engines/ScrapeEngine.h"

#include "engines/EngineHost.h"
#include "engines/LiveThreads.h"

#include <chrono>

namespace {

// Starts at 1 and only grows, so every engine in the process gets a distinct id.
std::atomic<quint64> next_run_id{1};

// The engine thread counts as alive while its run lasts.
thread_local std::unique_ptr<LiveThreads::Scope> engine_thread_scope;

} // namespace

ScrapeEngine::ScrapeEngine(QStringList search_terms_, QStringList location_)
    : search_terms(std::move(search_terms_))
    , location(std::move(location_))
    , m_run_id(next_run_id.fetch_add(1))
{
    qRegisterMetaType<ListingRecord>();
    // DirectConnection runs these lambdas on the engine thread itself, so the thread_local scope
    // is made and destroyed on that thread.
    connect(this, &QThread::started, this, [] { engine_thread_scope = std::make_unique<LiveThreads::Scope>(); },
            Qt::DirectConnection);
    connect(this, &QThread::finished, this, [] { engine_thread_scope.reset(); }, Qt::DirectConnection);
}

ScrapeEngine::~ScrapeEngine()
{
    shutdown();
}

void ScrapeEngine::pause()
{
    std::lock_guard lock(pause_lock);
    if (pause_reports_status())
        emit status_changed(QStringLiteral("Paused"));
    paused = true;
}

void ScrapeEngine::resume()
{
    std::lock_guard lock(pause_lock);
    paused = false;
}

bool ScrapeEngine::is_paused()
{
    std::lock_guard lock(pause_lock);
    // Each ask while paused reports again, so the gate's 0.1 s polling reports Paused ten times a
    // second.
    if (paused)
        emit status_changed(QStringLiteral("Paused"));
    return paused;
}

bool ScrapeEngine::pass_pause_gate()
{
    while (!is_stopping() && is_paused()) {
        if (!sleep_unless_stopping(std::chrono::milliseconds(100)))
            return false;
    }
    return !is_stopping();
}

bool ScrapeEngine::sleep_unless_stopping(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_stop_mutex);
    // wait_for returns the predicate, true when stopping, hence the negation; shutdown sets the
    // flag under m_stop_mutex so a waiter cannot miss the wake-up.
    return !m_stop_cv.wait_for(lock, duration, [this] { return is_stopping(); });
}

std::optional<ProxyMapping> ScrapeEngine::draw_proxy() const
{
    return parent ? parent->get_random_proxy() : std::nullopt;
}

void ScrapeEngine::start_worker(std::function<void()> body)
{
    std::lock_guard lock(m_workers_mutex);
    // Join the workers that have ended, so the list stays short over a long run.
    std::erase_if(m_workers, [](Worker &w) {
        if (!w.done->load(std::memory_order_acquire))
            return false;
        // done is the body's last step, so this join waits only for the thread's final
        // bookkeeping.
        w.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = LiveThreads::spawn([body = std::move(body), done] {
        try {
            body();
        } catch (...) {
        }
        done->store(true, std::memory_order_release);
    });
    m_workers.push_back({std::move(thread), std::move(done)});
}

void ScrapeEngine::shutdown()
{
    {
        std::lock_guard lock(m_stop_mutex);
        m_stopping.store(true, std::memory_order_release);
    }
    m_stop_cv.notify_all();
    m_cancel.cancel();
    wait();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(m_workers_mutex);
        workers.swap(m_workers);
    }
    for (Worker &w : workers)
        w.thread.join();
}
