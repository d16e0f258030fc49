#pragma once

#include "engines/BatchedRunner.h"
#include "engines/ScrapeEngine.h"
#include "net/HtmlDocument.h"
#include "net/HttpTypes.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

class HttpSession;

// The engine of the Canadian Yellow Pages site. For each keyword and location pair the first
// result page gives the page count and the keyword form the site itself uses; the pair's pages
// are then walked with that form, and every field of a listing comes from the result page.
// Failures are never reported to the user, except a refused first look-up (ip_blocked).
class CanadaScraperThread : public ScrapeEngine
{
    Q_OBJECT

public:
    static constexpr auto DEFAULT_BASE_URL = "https://www.yellowpages.ca";
    static constexpr std::chrono::milliseconds COUNT_TIMEOUT{std::chrono::seconds(15)};
    static constexpr std::chrono::milliseconds PAGE_TIMEOUT{std::chrono::seconds(20)};
    // Attempts of a result page; each draws its own proxy.
    static constexpr int PAGE_ATTEMPTS = 3;
    static constexpr auto EMAIL_NOTICE = "This website does not provide email addresses.";

    // `base_url` ("scheme://host[:port]", no trailing slash) is replaced only by tests.
    CanadaScraperThread(QStringList search_terms, QStringList location,
                        QString base_url = QString::fromLatin1(DEFAULT_BASE_URL));
    ~CanadaScraperThread() override;

    // Default headers of the run's HTTP client.
    const HeaderList headers;

    void process_page(HttpSession &client, int page, const QString &keyword, const QString &location);
    void process_listing(HttpSession &client, const HtmlElement &listing, const QString &keyword,
                         const QString &location);
    // The pair's page count (0: skip the pair) and the keyword form its page addresses use.
    std::pair<int, QString> get_total_count(HttpSession &client, const QString &keyword, const QString &location);

    // Percent decoding of the website's redirect value. Each run of consecutive "%XX" escapes
    // becomes bytes read as UTF-8 when they form valid UTF-8, otherwise one character (code
    // 0..255) per escape. "+" and a "%" without two hex digits stay; nothing is decoded twice.
    static QString url_decode(const QString &text);
    // One path segment of a request address: letters, digits, "-._~", "!$&'()*+,;=:@" and
    // existing "%XX" escapes are kept; everything else ("/", "?", "#", white space, other
    // punctuation, non-ASCII, a "%" that starts no escape) is percent-encoded from UTF-8.
    // A segment that is exactly "." or ".." is encoded too, so it stays a segment of its own.
    static QString encode_path_segment(const QString &text);

    // The address of result page `page` for a keyword and location, under `base_url`.
    static QString page_url(const QString &base_url, int page, const QString &keyword, const QString &location);

protected:
    void run() override;
    bool pause_reports_status() const override { return false; }

private:
    // The reply of one result page, fetched with a new proxy draw for every attempt; no value when
    // every attempt failed in transport or the engine is stopping.
    std::optional<HttpResponse> fetch_page(HttpSession &client, const QString &url);

    const QString m_base_url;
    BatchedRunner m_runner;
};
