#pragma once

#include "engines/BatchedRunner.h"
#include "engines/ScrapeEngine.h"
#include "net/HttpTypes.h"

#include <QString>

#include <chrono>
#include <optional>

class HtmlDocument;
class HtmlElement;
class HttpSession;

// The US Yellow Pages engine. Every run asks the publisher service for the site's base address,
// reads each pair's listing count from its first result page, walks the result pages in batches
// and fetches every listing's detail page for an e-mail address.
class ScraperThread : public ScrapeEngine
{
    Q_OBJECT

public:
    static constexpr int LISTINGS_PER_PAGE = 30;
    static constexpr std::chrono::milliseconds BASE_ADDRESS_RETRY_DELAY{1000};
    static constexpr int BASE_ADDRESS_ATTEMPTS = 3;
    static constexpr std::chrono::milliseconds COUNT_TIMEOUT{15000};
    static constexpr std::chrono::milliseconds PAGE_TIMEOUT{20000};
    static constexpr std::chrono::milliseconds DETAIL_TIMEOUT{5000};
    static constexpr int PAGE_ATTEMPTS = 3;
    static constexpr std::chrono::milliseconds PAGE_SETTLE{100};
    // End of run: up to END_WAIT_POLLS looks 0.1 s apart at other live workers, then END_WAIT_TAIL.
    static constexpr int END_WAIT_POLLS = 11;
    static constexpr std::chrono::milliseconds END_WAIT_POLL{100};
    static constexpr std::chrono::milliseconds END_WAIT_TAIL{1000};

    ScraperThread(QStringList search_terms, QStringList location);
    ~ScraperThread() override;

    // The site's base address for this run; nothing when the publisher service gave none.
    // Written once by run() before any worker starts, only read afterwards.
    std::optional<QString> api_url;
    // Set once this run has warned about blocking; never cleared.
    bool ip_blocked_yellowpages = false;
    // Default headers of the run's client.
    HeaderList headers;

    std::optional<QString> get_api_url();
    // The pair's announced listing count: nothing when the look-up failed (reported as
    // blocking once per run), 0 when the page holds no readable count.
    std::optional<int> get_total_count(HttpSession &client, const QString &keyword, const QString &location);
    // One result page: fetch, parse, and one listing worker per listing element.
    void process_page(HttpSession &client, int page, const QString &keyword, const QString &location);
    // One listing element: its fields, its e-mail address, then the record.
    void process_listing(HttpSession &client, const HtmlElement &listing, const QString &keyword,
                         const QString &location);
    // The first e-mail address of the listing's detail page, or the empty text.
    QString get_email(HttpSession &client, const QString &url_path);

    // What a listing element gives before its detail page is read.
    struct ListingFields
    {
        ListingRecord record; // every field but email, keyword and location
        QString url_path;     // the name link's "href"; empty without one
    };

    // The count in the text of the "showing-count" element ("Showing 1-30 of 152More info"):
    // 0 when it holds no readable count.
    static int parse_showing_count(const QString &text);
    // Result pages for a count (30 listings to a page).
    static int page_count(int total);
    // The listing elements of a result page, in document order.
    static std::vector<HtmlElement> listing_elements(const HtmlDocument &page);
    // Throws std::runtime_error when the listing has no name link.
    static ListingFields read_listing(const HtmlElement &listing);
    // The address of the first "mailto:" link in the text, or the empty text.
    static QString find_email(const QString &text);

protected:
    void run() override;

private:
    HttpResponse fetch_result_page(HttpSession &client, int page, const QString &keyword, const QString &location);
    void dump_not_found_page(const HttpRequest &request, const HttpResponse &response) const;
    void wait_for_other_workers();

    BatchedRunner runner;
};
