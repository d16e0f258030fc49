#include "proxies/ProxyTester.h"

#include "app/AppGlobals.h"
#include "engines/LiveThreads.h"
#include "net/CancelToken.h"
#include "net/Http.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

std::mutex host_mutex;
std::optional<QString> host_override;

} // namespace

struct ProxyTester::State
{
    QStringList entries;
    QString host;
    CancelToken cancel;

    std::mutex lock;
    std::condition_variable ended_changed;
    bool cancelled = false; // guarded by lock
    bool ended = false;     // guarded by lock
    Done on_done;           // guarded by lock once the worker runs

    void run();
};

void ProxyTester::State::run()
{
    const QString url = QStringLiteral("http://") + host + QStringLiteral("/json");
    int working = 0;
    int tested = 0;
    for (const QString &entry : std::as_const(entries)) {
        if (cancel.is_cancelled())
            break;
        HttpRequest request;
        request.url = url;
        request.proxy = ProxyMapping::both(entry);
        request.timeout = REQUEST_TIMEOUT;
        request.cancel = cancel;
        const HttpResponse response = http::send(request);
        ++tested;
        if (response.status == 200) {
            ++working;
        } else if (DEBUG_MODE) {
            // The entry itself may carry credentials: only its position is named.
            debug_log(QStringLiteral("Proxy %1 of %2 is not working: %3")
                          .arg(tested)
                          .arg(entries.size())
                          .arg(response.has_reply() ? QStringLiteral("status %1").arg(response.status) : response.error));
        }
    }

    std::lock_guard guard(lock);
    if (!cancelled && on_done)
        on_done(working, tested);
    ended = true;
    ended_changed.notify_all();
}

QString ProxyTester::built_in_host()
{
    return QStringLiteral("ipinfo.io");
}

QString ProxyTester::default_host()
{
    std::lock_guard guard(host_mutex);
    return host_override.value_or(built_in_host());
}

void ProxyTester::set_default_host(const QString &host)
{
    std::lock_guard guard(host_mutex);
    host_override = host;
}

ProxyTester::ProxyTester(QStringList entries, QString host)
    : m_state(std::make_shared<State>())
{
    m_state->entries = std::move(entries);
    m_state->host = std::move(host);
}

ProxyTester::~ProxyTester()
{
    cancel();
    join();
}

void ProxyTester::start(Done on_done)
{
    m_state->on_done = std::move(on_done);
    m_thread = LiveThreads::spawn([state = m_state] { state->run(); });
}

void ProxyTester::cancel()
{
    m_state->cancel.cancel();
    std::lock_guard guard(m_state->lock);
    m_state->cancelled = true;
}

bool ProxyTester::join(std::chrono::milliseconds deadline)
{
    if (!m_thread.joinable())
        return true;
    bool ended = false;
    {
        std::unique_lock guard(m_state->lock);
        ended = m_state->ended_changed.wait_for(guard, deadline, [this] { return m_state->ended; });
    }
    // Once `ended` is set the worker only returns, so this join is immediate.
    if (ended)
        m_thread.join();
    else
        m_thread.detach();
    return ended;
}
