/*
 * Connects a test to its engine's scripted run: run() calls the script on the engine thread, and
 * the script can block in hold() until the test calls release() or the engine starts stopping.
 */
#include "FakeEngine.h"

#include <chrono>

FakeEngine::FakeEngine(QStringList keywords, QStringList locations, Script script)
    : ScrapeEngine(std::move(keywords), std::move(locations))
    , m_script(std::move(script))
{
}

FakeEngine::~FakeEngine()
{
    shutdown();
}

bool FakeEngine::hold()
{
    std::unique_lock lock(m_mutex);
    ++m_holds_reached;
    // Short waits, so a stopping engine is noticed although shutdown() does not notify us.
    while (m_releases <= m_holds_passed && !is_stopping())
        m_cv.wait_for(lock, std::chrono::milliseconds(10));
    if (is_stopping())
        return false;
    // Passed holds are counted against releases, so a release that came before its hold still lets
    // exactly one hold through.
    ++m_holds_passed;
    return true;
}

void FakeEngine::release()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_releases;
    }
    m_cv.notify_all();
}

int FakeEngine::holds_reached() const
{
    std::lock_guard lock(m_mutex);
    return m_holds_reached;
}

void FakeEngine::run()
{
    if (m_script)
        m_script(*this);
}
