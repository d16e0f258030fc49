#include "WindowFixture.h"

#include "TestUtil.h"
#include "publisher/PublisherClient.h"
#include "views/ResultsTab.h"

#include <QCoreApplication>

namespace {

std::shared_ptr<FakePlatform> fake_platform(const QString &data_dir)
{
    // Before any window exists: the start-up check and the heartbeat find nobody listening.
    PublisherClient::set_default_endpoints({QStringLiteral("https://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:1")});
    auto platform = std::make_shared<FakePlatform>();
    platform->data_dir = data_dir;
    return platform;
}

} // namespace

WindowFixture::WindowFixture()
    : m_platform(fake_platform(m_data_dir.path()))
    , m_scope(m_platform)
{
    window.engine_factory = [this](DirectorySite site, const QStringList &keywords,
                                   const QStringList &locations) -> std::unique_ptr<ScrapeEngine> {
        starts.append({site, keywords, locations});
        if (no_engine)
            return nullptr;
        if (justdial)
            return std::make_unique<FakeJustdialEngine>(keywords, locations, script);
        return std::make_unique<FakeEngine>(keywords, locations, script);
    };
    wait_until([this] { return window.results_tab != nullptr; });
}

WindowFixture::~WindowFixture() = default;

FakeEngine *WindowFixture::engine() const
{
    return static_cast<FakeEngine *>(window.scraper_thread.get());
}

bool WindowFixture::reach_hold(int count)
{
    FakeEngine *e = engine();
    if (!e)
        return false;
    const bool reached = wait_until([&] { return e->holds_reached() >= count || e->isFinished(); });
    // Everything the engine sent before arriving is in the queue now: deliver it.
    QCoreApplication::processEvents();
    return reached;
}

bool WindowFixture::step()
{
    FakeEngine *e = engine();
    if (!e)
        return false;
    const int next = e->holds_reached() + 1;
    e->release();
    return reach_hold(next);
}

bool WindowFixture::finish()
{
    FakeEngine *e = engine();
    return e && wait_until([&] { return e->isFinished() && window.results_tab->is_completed; });
}
