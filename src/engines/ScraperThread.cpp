/*
 * Carries out a Yellow Pages run: run gets the base address from the publisher service, then for
 * each keyword and place pair reads the listing count from result page 1, turns it into a page
 * count and hands the pages to the BatchedRunner. process_page fetches and parses one result page
 * and hands its listing elements to the runner again. process_listing reads an element's fields,
 * fetches its detail page for an e-mail address and emits the record. api_url is written once
 * before any worker starts, and the steps check is_stopping so a shutdown ends the run without
 * reporting errors.
 */
#include "engines/ScraperThread.h"

#include "app/AppGlobals.h"
#include "app/Platform.h"
#include "engines/LiveThreads.h"
#include "net/Http.h"
#include "net/HtmlDocument.h"
#include "net/HttpSession.h"
#include "publisher/PublisherClient.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>

namespace {

const QString NOT_FOUND_DUMP = QStringLiteral("404_processing_pages.html");

// Query of one result page; page 1 also serves the count look-up. For example ("dentist",
// "Boston", 2) gives search_terms=dentist, geo_location_terms=Boston, page=2.
QueryItems search_query(const QString &keyword, const QString &location, int page)
{
    return {{QStringLiteral("search_terms"), keyword},
            {QStringLiteral("geo_location_terms"), location},
            {QStringLiteral("page"), QString::number(page)}};
}

// A null text when nothing matches, so a missing part adds nothing when joined.
QString text_of_first(const HtmlElement &scope, const char *tag, const char *cls)
{
    const HtmlElement element = scope.first(tag, cls);
    return element ? element.text() : QString();
}

bool all_digits(QStringView text)
{
    // Empty text is not all digits, which rejects "" and empty comma groups such as in "1,,523".
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// "1523" or "1,523" (one to three digits, then groups of a comma and three digits).
bool is_count_text(QStringView text)
{
    if (all_digits(text))
        return true;
    // A plain number of any length has already passed; here "12,345" passes, "1234,567" fails on
    // its four-digit head and "12,34" on its short group.
    const QList<QStringView> groups = text.split(u',');
    if (groups.size() < 2 || groups.front().size() > 3 || !all_digits(groups.front()))
        return false;
    return std::all_of(groups.begin() + 1, groups.end(),
                       [](QStringView group) { return group.size() == 3 && all_digits(group); });
}

// Kept as UTF-8 so run's catch turns what() back into the same text.
std::runtime_error failure(const QString &description)
{
    return std::runtime_error(description.toStdString());
}

} // namespace

// The runner gets the pause gate and an error reporter that emits error_occurred; both capture
// this engine.
ScraperThread::ScraperThread(QStringList search_terms_, QStringList location_)
    : ScrapeEngine(std::move(search_terms_), std::move(location_))
    , headers{{QByteArrayLiteral("user-agent"), QByteArray(BatchedRunner::USER_AGENT)}}
    , runner([this] { return pass_pause_gate(); }, [this](const QString &description) { emit error_occurred(description); })
{
}

ScraperThread::~ScraperThread()
{
    // The run uses this object's members: end it before they go.
    shutdown();
}

void ScraperThread::run()
{
    try {
        // One session serves the whole run and is passed by reference to every page and listing
        // worker.
        HttpSession client(headers);
        // Getting nothing here does not end the run: each pair's count look-up then reports
        // blocking once and the pair is skipped.
        api_url = get_api_url();

        qint64 total = 0;
        int pair_index = 0;
        for (const QString &keyword : std::as_const(search_terms)) {
            for (const QString &place : std::as_const(location)) {
                if (!pass_pause_gate())
                    return;
                // Pairs are numbered from 0, keyword by keyword, counting pairs whose look-up
                // later fails.
                emit pair_started(pair_index++);
                const std::optional<int> count = get_total_count(client, keyword, place);
                // A look-up cut short by a shutdown gives nothing; ending here keeps it from being
                // read as a failed pair.
                if (is_stopping())
                    return;
                // Both a failed look-up (nothing) and an unreadable count (0) skip the pair.
                if (!count || *count <= 0)
                    continue;
                total += *count;
                // For example, a count of 152 gives page_count 6.
                runner.run_pages(page_count(*count),
                                 [&](int page) { process_page(client, page, keyword, place); });
                if (is_stopping())
                    return;
            }
        }

        // The sum is a qint64 so many large counts cannot overflow; it is capped at INT_MAX
        // because the signal carries an int.
        emit total_businesses_signal(int(std::min<qint64>(total, INT_MAX)));
        wait_for_other_workers();
    } catch (const std::exception &e) {
        // Failures that come from a shutdown are not reported; any other exception reaching here
        // ends the whole run with one message.
        if (!is_stopping())
            emit error_occurred(QStringLiteral("Scraping stopped: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        if (!is_stopping())
            emit error_occurred(QStringLiteral("Scraping stopped by an unknown failure"));
    }
}

std::optional<QString> ScraperThread::get_api_url()
{
    const PublisherClient publisher;
    // Only a missing reply is retried, up to BASE_ADDRESS_ATTEMPTS with a 1 s pause between. Any
    // reply decides at once: status 200 gives its body as the address, any other status gives
    // nothing, and a shutdown during the pause also gives nothing.
    for (int attempt = 1;; ++attempt) {
        const HttpResponse response = publisher.fetch_base_address(cancel_token());
        if (response.has_reply())
            return response.status == 200 ? std::optional<QString>(response.text()) : std::nullopt;
        if (attempt >= BASE_ADDRESS_ATTEMPTS || !sleep_unless_stopping(BASE_ADDRESS_RETRY_DELAY))
            return std::nullopt;
    }
}

std::optional<int> ScraperThread::get_total_count(HttpSession &client, const QString &keyword, const QString &place)
{
    // However many pairs fail, blocking is reported once per run.
    auto report_blocked = [this] {
        if (!ip_blocked_yellowpages) {
            emit ip_blocked();
            ip_blocked_yellowpages = true;
        }
    };

    if (!api_url) {
        debug_print(QStringLiteral("Error getting total count: no base address"));
        report_blocked();
        return std::nullopt;
    }
    const HttpResponse response = client.get(*api_url + QStringLiteral("search"), search_query(keyword, place, 1),
                                             COUNT_TIMEOUT, draw_proxy(), cancel_token());
    // A reply lost to cancellation is not taken as blocking.
    if (is_stopping())
        return std::nullopt;
    if (!response.has_reply()) {
        debug_print(QStringLiteral("Error getting total count: ") + response.error);
        report_blocked();
        return std::nullopt;
    }
    debug_print(QStringLiteral("getting total count: ") + QString::number(response.status));
    if (response.status != 200) {
        report_blocked();
        return std::nullopt;
    }

    // A 200 page without the "showing-count" span gives nothing but is not reported as blocking.
    const auto page = HtmlDocument::parse(response.body, response.charset());
    const HtmlElement showing = page->root().first("span", "showing-count");
    if (!showing)
        return std::nullopt;
    return parse_showing_count(showing.text());
}

HttpResponse ScraperThread::fetch_result_page(HttpSession &client, int page, const QString &keyword,
                                              const QString &place)
{
    HttpRequest request;
    // process_page has already thrown when api_url is empty, so it holds a value here.
    request.url = *api_url + QStringLiteral("search");
    request.query = search_query(keyword, place, page);
    request.timeout = PAGE_TIMEOUT;
    request.cancel = cancel_token();

    HttpResponse response;
    // Only transport failures are retried, each attempt through a freshly drawn proxy.
    for (int attempt = 0; attempt < PAGE_ATTEMPTS && !is_stopping(); ++attempt) {
        request.proxy = draw_proxy();
        response = client.send(request);
        if (response.has_reply())
            break;
    }
    // Only in DEBUG_MODE; each 404 overwrites the previous dump with the last attempt's request.
    if (response.status == 404 && DEBUG_MODE)
        dump_not_found_page(request, response);
    return response;
}

void ScraperThread::process_page(HttpSession &client, int page, const QString &keyword, const QString &place)
{
    // Names the page in error messages, e.g. page 3 of "dentist" in "Boston".
    const QString where = QStringLiteral("page %1 of \"%2\" in \"%3\"").arg(page).arg(keyword, place);
    if (!api_url)
        throw failure(QStringLiteral("Error processing %1: no base address").arg(where));

    const HttpResponse response = fetch_result_page(client, page, keyword, place);
    if (is_stopping())
        return;
    // A page with no reply after every attempt is thrown. A non-200 reply is still parsed and
    // gives whatever listing elements it holds.
    if (!response.has_reply())
        throw failure(QStringLiteral("Error processing %1: %2").arg(where, response.error));
    debug_print(QStringLiteral("processing page: ") + QString::number(response.status));

    // A short pause after each page fetch, ended early by a shutdown.
    if (!sleep_unless_stopping(PAGE_SETTLE))
        return;

    // The listing workers read their elements from this document; it lives until they have ended.
    const auto document = HtmlDocument::parse(response.body, response.charset());
    const std::vector<HtmlElement> listings = listing_elements(*document);
    // Each listing worker gets its index into listings; client, keyword and place are captured by
    // reference.
    runner.run_listings(int(listings.size()), [&](int index) {
        process_listing(client, listings[size_t(index)], keyword, place);
    });
}

void ScraperThread::process_listing(HttpSession &client, const HtmlElement &listing, const QString &keyword,
                                    const QString &place)
{
    // Throws when the element has no name link.
    ListingFields fields = read_listing(listing);
    fields.record.email = get_email(client, fields.url_path);
    // A detail page cut short by a shutdown would leave a wrong empty e-mail field.
    if (is_stopping())
        return;
    // keyword and place come from the pair, so every record names the search that found it.
    fields.record.keyword = keyword;
    fields.record.location = place;
    emit update_result(fields.record);
}

QString ScraperThread::get_email(HttpSession &client, const QString &url_path)
{
    // A listing without a link makes no request and keeps an empty e-mail.
    if (url_path.isEmpty() || !api_url)
        return {};
    // The href is joined to the base address as given.
    const HttpResponse response = client.get(*api_url + url_path, {}, DETAIL_TIMEOUT, draw_proxy(), cancel_token());
    // A failed detail fetch is not an error: the record goes out without an e-mail. A non-200
    // reply is still searched.
    if (!response.has_reply())
        return {};
    debug_print(QStringLiteral("getting email: ") + QString::number(response.status));
    return find_email(response.text());
}

int ScraperThread::parse_showing_count(const QString &text)
{
    // For example, "Showing 1-30 of 152More info" loses "More info", the text after the first "of
    // " is "152", and 152 comes back; "1,523" gives 1523.
    QString shown = text;
    shown.remove(QStringLiteral("More info"));
    const qsizetype of = shown.indexOf(QStringLiteral("of "));
    if (of < 0)
        return 0;
    const QStringView rest = QStringView(shown).mid(of + 3).trimmed();
    if (!is_count_text(rest))
        return 0;
    bool ok = false;
    // toInt fails past INT_MAX, e.g. on "3,000,000,000", which then gives 0 as if no count were
    // shown.
    const int count = rest.toString().remove(u',').toInt(&ok);
    return ok ? count : 0;
}

int ScraperThread::page_count(int total)
{
    if (total <= 0)
        return 0;
    // Rounds up: 152 gives (152 + 29) / 30 = 6 pages, and 30 gives 1; the qint64 sum keeps a count
    // near INT_MAX from overflowing.
    return int((qint64(total) + LISTINGS_PER_PAGE - 1) / LISTINGS_PER_PAGE);
}

std::vector<HtmlElement> ScraperThread::listing_elements(const HtmlDocument &page)
{
    const HtmlElement root = page.root();
    // A document without a root gives no listings rather than failing.
    return root ? root.all("div", "result") : std::vector<HtmlElement>();
}

ScraperThread::ListingFields ScraperThread::read_listing(const HtmlElement &listing)
{
    ListingFields fields;
    ListingRecord &record = fields.record;

    const HtmlElement name_link = listing.first("a", "business-name");
    if (!name_link)
        throw failure(QStringLiteral("Error processing listing: it has no business name link"));
    record.name = name_link.text();
    fields.url_path = name_link.attr("href");

    // The text of every link in the categories block, joined by ", ".
    if (const HtmlElement categories = listing.first("div", "categories")) {
        QStringList names;
        for (const HtmlElement &link : categories.all("a"))
            names.append(link.text());
        record.category = names.join(QStringLiteral(", "));
    }

    // Street and locality are joined by ", " even when one is missing. Both missing gives exactly
    // ", ", which falls back to the adr paragraph's strings joined by spaces. A missing street
    // leaves a leading ", " that is cut below, while a missing locality leaves a trailing ", "
    // that stays.
    QString address = text_of_first(listing, "div", "street-address") + QStringLiteral(", ")
                      + text_of_first(listing, "div", "locality");
    if (address == QStringLiteral(", ")) {
        const HtmlElement adr = listing.first("p", "adr");
        address = adr ? adr.stripped_strings().join(u' ') : QString();
    }
    if (address.startsWith(QStringLiteral(", ")))
        address.remove(0, 2);
    record.address = address;

    record.phone = text_of_first(listing, "div", "phones");
    if (const HtmlElement website = listing.first("a", "track-visit-website"))
        record.website = website.attr("href");
    return fields;
}

QString ScraperThread::find_email(const QString &text)
{
    // Built once on first use; the static's initialisation happens once even with several listing
    // workers calling.
    static const QRegularExpression mailto = [] {
        QRegularExpression re(QStringLiteral("mailto:([a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\\.[a-zA-Z0-9\\-.]+)"));
        re.optimize();
        return re;
    }();
    const QRegularExpressionMatch match = mailto.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

void ScraperThread::dump_not_found_page(const HttpRequest &request, const HttpResponse &response) const
{
    // Page workers run side by side; one dump is written at a time.
    static std::mutex dump_mutex;
    // The dump's first line is the full request address; the rest is the response body.
    const QString address = request.url + u'?' + QString::fromLatin1(http::form_encode(request.query));
    // Truncate keeps only the latest 404 page in the working directory's file.
    QFile file(QDir(Platform::instance().working_dir()).filePath(NOT_FOUND_DUMP));
    std::lock_guard lock(dump_mutex);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(address.toUtf8() + '\n');
        file.write(response.body);
    }
}

void ScraperThread::wait_for_other_workers()
{
    // Neither the main thread nor this engine's own thread counts.
    auto others_alive = [] { return LiveThreads::count() - 2 > 0; };
    // While other workers live, it polls every 0.1 s. After 11 polls (about 1.1 s) it waits a
    // further 1 s and returns regardless, and a shutdown ends the wait at once.
    for (int polls = 0; others_alive();) {
        if (!sleep_unless_stopping(END_WAIT_POLL))
            return;
        if (++polls == END_WAIT_POLLS) {
            sleep_unless_stopping(END_WAIT_TAIL);
            return;
        }
    }
}
