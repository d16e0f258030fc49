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
    // Releases a held run and ends it before the members go.
    ~FakeEngine() override;

    // For scripts: waits until the test calls release() or the engine stops. Returns false when
    // the engine is stopping.
    bool hold();
    // For tests: lets a held run go on (also lets a later hold() pass at once).
    void release();
    // Whether the run is waiting in hold() now.
    bool is_held() const;

    // For scripts: the engine's pause gate and its tracked plain workers.
    bool gate() { return pass_pause_gate(); }
    void spawn_worker(std::function<void()> body) { start_worker(std::move(body)); }

protected:
    void run() override;

private:
    Script m_script;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    bool m_held = false;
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
