#pragma once

#include "engines/ScrapeEngine.h"

#include <QList>

#include <mutex>
#include <optional>

// An engine that plays a script on its own thread instead of visiting a site. Every step but
// the waiting ones is carried out at once; the script ends early when the engine is stopped.
class FakeEngine : public ScrapeEngine
{
    Q_OBJECT

public:
    struct Step
    {
        enum class Kind {
            Pair,            // pair_started(index)
            Record,          // update_result(record)
            Error,           // error_occurred(text)
            Blocked,         // ip_blocked()
            JustdialBlocked, // ip_blocked_for_justdial(), when the engine has that signal
            SelfPause,       // pauses itself as the Justdial engine does, then waits at the gate
            DrawProxy,       // draws `index` proxies through the host
            Hold,            // waits until release() or the stop
            WaitForStop,     // waits until the engine is stopped
        };
        Kind kind;
        ListingRecord record;
        QString text;
        int index = 0;
    };

    FakeEngine(QStringList keywords, QStringList locations, QList<Step> script);
    ~FakeEngine() override;

    // Lets a Hold step go on.
    void release();
    // Every proxy drawn so far, in order.
    QList<std::optional<ProxyMapping>> drawn_proxies() const;

    // A script written as JSON, for the stand-in program: an array of objects such as
    // {"step": "record", "name": "...", "email": "...", ...}, {"step": "pair", "index": 1},
    // {"step": "error", "text": "..."}, {"step": "blocked"}, {"step": "wait_for_stop"}.
    static QList<Step> script_from_json(const QByteArray &json);

    static Step pair(int index) { return {Step::Kind::Pair, {}, {}, index}; }
    static Step record(const ListingRecord &r) { return {Step::Kind::Record, r, {}, 0}; }
    static Step error(const QString &text) { return {Step::Kind::Error, {}, text, 0}; }
    static Step of(Step::Kind kind, int index = 0) { return {kind, {}, {}, index}; }

protected:
    void run() override;

private:
    // Sleeps in short steps until `done` holds or the engine stops; at most 30 s.
    bool wait_for(const std::function<bool()> &done);

    const QList<Step> m_script;
    mutable std::mutex m_lock;
    bool m_released = false;
    QList<std::optional<ProxyMapping>> m_drawn;
};
