#pragma once

#include "engines/ScrapeEngine.h"

#include <condition_variable>
#include <functional>
#include <mutex>

// A scrape engine whose run the test scripts. The script runs on the engine thread; it emits the
// engine's signals itself and may wait for the test with hold().
class FakeEngine : public ScrapeEngine
{
    Q_OBJECT

public:
    using Script = std::function<void(FakeEngine &)>;

    FakeEngine(QStringList keywords, QStringList locations, Script script = {});
    // Ends the run before the members go.
    ~FakeEngine() override;

    // For scripts: waits for the test's next release() (one release lets one hold pass, also when
    // it came first) or for the engine to stop. Returns false when the engine is stopping.
    bool hold();
    // For tests: lets the next hold() pass.
    void release();
    // How many times the run has arrived at a hold() so far.
    int holds_reached() const;

    // For scripts: the engine's pause gate and its tracked plain workers.
    bool gate() { return pass_pause_gate(); }
    void spawn_worker(std::function<void()> body) { start_worker(std::move(body)); }

protected:
    void run() override;

private:
    Script m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_releases = 0;
    int m_holds_passed = 0;
    int m_holds_reached = 0;
};

// The same with the Justdial engine's extra signal.
class FakeJustdialEngine : public FakeEngine
{
    Q_OBJECT

public:
    using FakeEngine::FakeEngine;

Q_SIGNALS:
    void ip_blocked_for_justdial();
};
