/*
 * Plays a list of Steps on the engine's own thread: run() takes them in order, checks
 * is_stopping() before each, and emits the matching signal or waits for release(), the stop or the
 * pause gate. m_lock guards m_released and m_drawn, which other threads reach through release()
 * and drawn_proxies() while run() goes on.
 */
#include "FakeEngine.h"

#include "engines/EngineHost.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

FakeEngine::FakeEngine(QStringList keywords, QStringList locations, QList<Step> script)
    : ScrapeEngine(std::move(keywords), std::move(locations))
    , m_script(std::move(script))
{
}

FakeEngine::~FakeEngine()
{
    // run() belongs to this class: the thread ends before this part of the object goes.
    shutdown();
}

// The flag is never cleared, so once set every Hold, earlier or later, passes at once.
void FakeEngine::release()
{
    std::lock_guard lock(m_lock);
    m_released = true;
}

QList<std::optional<ProxyMapping>> FakeEngine::drawn_proxies() const
{
    std::lock_guard lock(m_lock);
    return m_drawn;
}

// Checks done before each 10 ms sleep, so a predicate already true returns true without sleeping;
// false after 30 s or at the stop.
bool FakeEngine::wait_for(const std::function<bool()> &done)
{
    const QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired() || !sleep_unless_stopping(std::chrono::milliseconds(10)))
            return false;
    }
    return true;
}

void FakeEngine::run()
{
    for (const Step &step : m_script) {
        if (is_stopping())
            return;
        switch (step.kind) {
        case Step::Kind::Pair:
            emit pair_started(step.index);
            break;
        case Step::Kind::Record:
            emit update_result(step.record);
            break;
        case Step::Kind::Error:
            emit error_occurred(step.text);
            break;
        case Step::Kind::Blocked:
            emit ip_blocked();
            break;
        case Step::Kind::JustdialBlocked:
            // Called by name because only subclasses such as FakeJustdialEngine declare this
            // signal; on a plain FakeEngine invokeMethod finds no such method and nothing is
            // emitted.
            QMetaObject::invokeMethod(this, "ip_blocked_for_justdial", Qt::DirectConnection);
            break;
        case Step::Kind::SelfPause:
            // The engine pauses and tells its parent, if it has one, before waiting at the gate; a
            // refused gate ends the script.
            pause();
            if (parent)
                parent->show_resume_on_pause_button(run_id());
            if (!pass_pause_gate())
                return;
            break;
        case Step::Kind::DrawProxy:
            // index counts the draws; each result, empty ones included, is appended under the lock
            // on its own while draw_proxy runs outside it.
            for (int i = 0; i < step.index; ++i) {
                const std::optional<ProxyMapping> proxy = draw_proxy();
                std::lock_guard lock(m_lock);
                m_drawn.append(proxy);
            }
            break;
        case Step::Kind::Hold:
            if (!wait_for([this] {
                    std::lock_guard lock(m_lock);
                    return m_released;
                }))
                return;
            break;
        case Step::Kind::WaitForStop:
            // The predicate never holds, so this returns only at the stop or after 30 s; run ends
            // either way.
            wait_for([] { return false; });
            return;
        }
    }
}

// Builds five of the kinds; other or missing step names and non-object entries are skipped, input
// that is not a JSON array gives an empty script, and missing fields read as empty strings or 0.
QList<FakeEngine::Step> FakeEngine::script_from_json(const QByteArray &json)
{
    QList<Step> script;
    const QJsonArray steps = QJsonDocument::fromJson(json).array();
    for (const QJsonValue &value : steps) {
        const QJsonObject o = value.toObject();
        const QString kind = o.value(QStringLiteral("step")).toString();
        if (kind == QLatin1String("pair")) {
            script.append(pair(o.value(QStringLiteral("index")).toInt()));
        } else if (kind == QLatin1String("record")) {
            ListingRecord r;
            r.name = o.value(QStringLiteral("name")).toString();
            r.email = o.value(QStringLiteral("email")).toString();
            r.phone = o.value(QStringLiteral("phone")).toString();
            r.address = o.value(QStringLiteral("address")).toString();
            r.category = o.value(QStringLiteral("category")).toString();
            r.keyword = o.value(QStringLiteral("keyword")).toString();
            r.location = o.value(QStringLiteral("location")).toString();
            r.website = o.value(QStringLiteral("website")).toString();
            script.append(record(r));
        } else if (kind == QLatin1String("error")) {
            script.append(error(o.value(QStringLiteral("text")).toString()));
        } else if (kind == QLatin1String("blocked")) {
            script.append(of(Step::Kind::Blocked));
        } else if (kind == QLatin1String("wait_for_stop")) {
            script.append(of(Step::Kind::WaitForStop));
        }
    }
    return script;
}
