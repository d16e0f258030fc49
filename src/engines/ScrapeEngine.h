#pragma once

#include "engines/ListingRecord.h"
#include "net/CancelToken.h"
#include "net/ProxyMapping.h"

#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class EngineHost;

// The common base of the site engines. One object carries out one run on its own thread
// (start() runs run()). The end of a run is QThread's own `finished`, emitted once after run()
// has returned, so a receiver of `finished` always sees isRunning() false.
class ScrapeEngine : public QThread
{
    Q_OBJECT

public:
    ScrapeEngine(QStringList search_terms, QStringList location);
    // Stops the run in order (see shutdown) before the object goes. A derived engine whose run or
    // workers use its own members must call shutdown() first thing in its own destructor, since
    // those members are gone by the time this one runs.
    ~ScrapeEngine() override;

    QStringList search_terms;
    QStringList location;
    // Link to the program around the engine; set before start(). A plain link, never the Qt parent.
    EngineHost *parent = nullptr;

    virtual void pause();
    virtual void resume();
    bool is_paused();

    // Serial number of this run, unique in the process; hosts use it to tell current runs apart.
    quint64 run_id() const { return m_run_id; }

    // Orderly stop for shutdown or replacement, separate from the user's pause: releases every
    // thread waiting at the pause gate, aborts transfers in flight, joins every worker this engine
    // started and waits for the engine thread. Safe to call more than once, from the owner's thread.
    void shutdown();
    bool is_stopping() const { return m_stopping.load(std::memory_order_acquire); }

Q_SIGNALS:
    void update_result(const ListingRecord &record);
    void error_occurred(const QString &message);
    void ip_blocked();
    void total_businesses_signal(int total);
    void status_changed(const QString &status);

protected:
    // The pause gate: while paused, sleeps 0.1 s and asks again (every ask made while paused
    // reports "Paused"). Returns false when the engine is stopping: the caller ends at once.
    bool pass_pause_gate();
    // Sleeps up to `duration`, waking early when the engine stops. Returns false when stopping.
    bool sleep_unless_stopping(std::chrono::milliseconds duration);

    // The proxy for the next request (none without a host).
    std::optional<ProxyMapping> draw_proxy() const;
    // Aborts every transfer of this run when the engine stops.
    const CancelToken &cancel_token() const { return m_cancel; }

    // Starts a plain worker that this engine tracks (joined by shutdown, never by the run).
    // Throws std::system_error when the thread cannot be started.
    void start_worker(std::function<void()> body);

    // Whether pause() reports "Paused" itself (the Canadian engine's does not).
    virtual bool pause_reports_status() const { return true; }

    bool paused = false;
    std::mutex pause_lock;

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    const quint64 m_run_id;
    CancelToken m_cancel;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stop_mutex;
    std::condition_variable m_stop_cv;
    std::mutex m_workers_mutex;
    std::vector<Worker> m_workers;
};
