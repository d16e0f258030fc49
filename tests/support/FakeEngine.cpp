#include "FakeEngine.h"

#include <chrono>

FakeEngine::FakeEngine(QStringList keywords, QStringList locations, Script script)
    : ScrapeEngine(std::move(keywords), std::move(locations))
    , m_script(std::move(script))
{
}

FakeEngine::~FakeEngine()
{
    release();
    shutdown();
}

bool FakeEngine::hold()
{
    std::unique_lock lock(m_mutex);
    m_held = true;
    // Short waits so a stopping engine is noticed even though shutdown() does not notify us.
    while (!m_released && !is_stopping())
        m_cv.wait_for(lock, std::chrono::milliseconds(10));
    m_held = false;
    return !is_stopping();
}

void FakeEngine::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

bool FakeEngine::is_held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void FakeEngine::run()
{
    if (m_script)
        m_script(*this);
}
