#pragma once

#include "engines/JustdialExtraction.h"
#include "engines/ScrapeEngine.h"
#include "engines/UserAgentSource.h"
#include "net/HttpTypes.h"

#include <QJsonArray>
#include <QJsonValue>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

// The Justdial engine. For each keyword and location pair it looks the keyword up as a Justdial
// category, pages through the site's JSON search ten results at a time and starts one plain
// listing worker per result row; each worker fetches the listing's page and emits one record.
// Listing workers are never joined by the run: they may outlive it (shutdown() ends them).
// After 50 failed requests in a row the engine warns through ip_blocked_for_justdial and
// pauses itself until the user resumes it.
class justdial : public ScrapeEngine
{
    Q_OBJECT

public:
    static constexpr const char *SITE_HOST = "www.justdial.com";
    static constexpr int FAILURE_LIMIT = 50;
    // Listing workers start only while fewer threads than this are alive.
    static constexpr int LIVE_THREAD_LIMIT = 20;
    static constexpr int LOOKUP_ATTEMPTS = 5;
    static constexpr int END_WAIT_STEPS = 16;
    static constexpr std::chrono::seconds LOOKUP_TIMEOUT{3};
    static constexpr std::chrono::seconds PAGE_TIMEOUT{15};
    static constexpr std::chrono::seconds LISTING_TIMEOUT{10};

    struct Category
    {
        QJsonValue id;
        QString name;
    };

    // "https://www.justdial.com"
    static QString built_in_base_address();

    // `base_address` ("scheme://host[:port]") receives the look-ups and page searches; the
    // "Host" header and the referer always name the built-in host.
    justdial(QStringList search_terms, QStringList location, QString base_address = built_in_base_address());
    ~justdial() override;

    // Clears the pause and starts the failure count again.
    void resume() override;

    // The category look-up: id and canonical name, or nothing after emitting ip_blocked.
    std::optional<Category> get_cat_id(const QString &keyword, const QString &location);
    // The page search's query for the pair being walked and page_counter.
    QueryItems get_page_params() const;
    // The rows of page page_counter of the pair being walked, or nothing when they cannot be read.
    std::optional<QJsonArray> scrape_page();
    // Starts the listing workers of one page; false when paging of the pair ends.
    bool process_results(const std::optional<QJsonArray> &rows);
    // One listing worker's body.
    void process_listing(const QString &url, const QString &keyword, const QString &location);
    // Counts one request by its status (0: no reply); the 50th failure in a row pauses the engine.
    void check_failed_requests(int status);

    static std::optional<JustdialDetails> extract_listing_details(const QString &page);

    // Request headers and query of the look-up, the headers of a listing page, and the fixed
    // "wert" value of the page search.
    static HeaderList lookup_headers(const QString &user_agent);
    static HeaderList listing_headers();
    static QueryItems lookup_query(const QString &keyword, const QString &location);
    static QByteArray wert();
    // The referer of the page search.
    static QByteArray referer();
    // A category id as the page search sends it: a whole number without exponent, a text unchanged.
    static QString cat_id_text(const QJsonValue &id);

    UserAgentSource ua;
    // The page search's headers, drawn once per engine.
    HeaderList headers;
    // Both guarded by status_lock (taken before pause_lock, never while holding it).
    int failed_requests = 0;
    bool warning_shown = false;
    std::mutex status_lock;
    // The pair being walked (engine thread only).
    QJsonValue cat_id;
    QString keyword;
    int page_counter = 1;

Q_SIGNALS:
    void ip_blocked_for_justdial();

protected:
    void run() override;

    // The unit of the engine's one-second sleeps (look-up retries, page search, throttle, end
    // wait). Set before start(); tests shorten it.
    std::chrono::milliseconds time_unit{std::chrono::seconds(1)};

private:
    // The listing workers' pause gate. Once the run has ended, a worker that finds the engine
    // paused is let go (false) instead of waiting for a resume nobody can give any more.
    bool pass_listing_gate();

    const QString m_base;
    QString m_pair_location;
    std::atomic<bool> m_run_over{false};
};
