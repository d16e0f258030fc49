#include "engines/justdial.h"

#include "engines/EngineHost.h"
#include "engines/LiveThreads.h"
#include "net/Http.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>
#include <limits>

namespace {

constexpr char LOOKUP_PATH[] = "/webmain/ftxt.php";
constexpr char SEARCH_PATH[] = "/api/india_api_write/20march2020-live/searchziva.php";
// The page search always presents itself as coming from this listing page of the site.
constexpr char REFERER_PATH[] = "/Mumbai/Plumber-SS-Pipe-Fitting-Exporters/nct-14029039";
constexpr char LISTING_USER_AGENT[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";

// The browser headers shared by the look-up and the listing pages, in the order they are sent.
HeaderList browser_headers(const QByteArray &accept_language, bool cache_control, const QByteArray &user_agent)
{
    HeaderList list{
        {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"accept-language", accept_language},
    };
    if (cache_control)
        list.emplace_back("cache-control", "max-age=0");
    list.insert(list.end(), {
        {"priority", "u=0, i"},
        {"sec-ch-ua", R"("Not(A:Brand";v="99", "Brave";v="133", "Chromium";v="133")"},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", R"("macOS")"},
        {"sec-fetch-dest", "document"},
        {"sec-fetch-mode", "navigate"},
        {"sec-fetch-site", "none"},
        {"sec-fetch-user", "?1"},
        {"sec-gpc", "1"},
        {"upgrade-insecure-requests", "1"},
        {"user-agent", user_agent},
    });
    return list;
}

// Rows as the page search's 200 reply holds them at "results" then "data".
std::optional<QJsonArray> rows_of(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue results = doc.object().value(QLatin1String("results"));
    if (!results.isObject())
        return std::nullopt;
    const QJsonValue data = results.toObject().value(QLatin1String("data"));
    if (!data.isArray())
        return std::nullopt;
    return data.toArray();
}

} // namespace

QString justdial::built_in_base_address()
{
    return QStringLiteral("https://") + QLatin1String(SITE_HOST);
}

justdial::justdial(QStringList search_terms_, QStringList location_, QString base_address)
    : ScrapeEngine(std::move(search_terms_), std::move(location_))
    , m_base(std::move(base_address))
{
    headers = {
        {"Host", SITE_HOST},
        {"user-agent", ua.random().toUtf8()},
        {"wert", wert()},
        {"content-type", "application/json"},
        {"accept", "*/*"},
        {"referer", referer()},
        {"accept-language", "en-US"},
        {"x-requested-with", "com.justdial.jdlite"},
    };
}

justdial::~justdial()
{
    // The workers use this object's members: end them before any member goes.
    shutdown();
}

QByteArray justdial::referer()
{
    return QByteArray("https://") + SITE_HOST + REFERER_PATH;
}

QByteArray justdial::wert()
{
    // The category number after "nct-", the path's first segment and its second segment
    // without hyphens, joined and Base64-encoded.
    const QList<QByteArray> segments = QByteArray(REFERER_PATH).mid(1).split('/');
    const QByteArray number = segments.at(2).mid(segments.at(2).indexOf("nct-") + 4);
    QByteArray second = segments.at(1);
    second.replace('-', QByteArray());
    return (number + segments.at(0) + second).toBase64();
}

HeaderList justdial::lookup_headers(const QString &user_agent)
{
    return browser_headers("en-US,en;q=0.8", true, user_agent.toUtf8());
}

HeaderList justdial::listing_headers()
{
    return browser_headers("en-US,en;q=0.7", false, LISTING_USER_AGENT);
}

QueryItems justdial::lookup_query(const QString &keyword_, const QString &location_)
{
    return {
        {QStringLiteral("source"), QStringLiteral("77")},
        {QStringLiteral("wap"), QStringLiteral("77")},
        {QStringLiteral("version"), QStringLiteral("2.9")},
        {QStringLiteral("user"), QStringLiteral("1")},
        {QStringLiteral("search"), keyword_},
        {QStringLiteral("city"), location_},
        {QStringLiteral("dtcity"), QString()},
        {QStringLiteral("area"), QString()},
        {QStringLiteral("dlat"), QString()},
        {QStringLiteral("dlon"), QString()},
        {QStringLiteral("freetext"), QStringLiteral("1")},
        {QStringLiteral("voice"), QString()},
        {QStringLiteral("act"), QString()},
        {QStringLiteral("case"), QStringLiteral("auto_search")},
        {QStringLiteral("dtarea"), QString()},
        {QStringLiteral("format"), QStringLiteral("1")},
        {QStringLiteral("vs"), QStringLiteral("1601")},
    };
}

QString justdial::cat_id_text(const QJsonValue &id)
{
    if (id.isString())
        return id.toString();
    if (!id.isDouble())
        return QString();
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 whole = id.toInteger(none);
    const double value = id.toDouble();
    if (whole != none || value == double(none))
        return QString::number(whole);
    if (std::isfinite(value) && value == std::trunc(value))
        return QString::number(value, 'f', 0);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QueryItems justdial::get_page_params() const
{
    return {
        {QStringLiteral("city"), m_pair_location},
        {QStringLiteral("area"), QString()},
        {QStringLiteral("lat"), QString()},
        {QStringLiteral("long"), QString()},
        {QStringLiteral("darea_flg"), QStringLiteral("0")},
        {QStringLiteral("case"), QStringLiteral("spcall")},
        {QStringLiteral("stype"), QStringLiteral("category_list")},
        {QStringLiteral("search"), keyword},
        {QStringLiteral("national_catid"), cat_id_text(cat_id)},
        {QStringLiteral("nextdocid"), QString()},
        {QStringLiteral("attribute_values"), QString()},
        {QStringLiteral("basedon"), QString()},
        {QStringLiteral("sortby"), QString()},
        {QStringLiteral("nearme"), QStringLiteral("0")},
        {QStringLiteral("max"), QStringLiteral("10")},
        {QStringLiteral("pg_no"), QString::number(page_counter)},
    };
}

std::optional<JustdialDetails> justdial::extract_listing_details(const QString &page)
{
    return extract_justdial_listing(page);
}

void justdial::run()
{
    struct RunOver
    {
        std::atomic<bool> &flag;
        ~RunOver() { flag.store(true, std::memory_order_release); }
    } run_over{m_run_over};

    try {
        for (const QString &term : std::as_const(search_terms)) {
            for (const QString &place : std::as_const(location)) {
                if (is_stopping())
                    return;
                std::optional<Category> category = get_cat_id(term, place);
                if (!category)
                    return;
                cat_id = category->id;
                keyword = category->name;
                m_pair_location = place;
                page_counter = 1;
                while (process_results(scrape_page())) {
                }
                if (is_stopping())
                    return;
            }
        }
        // Give the listing workers still alive a little time before reporting the end.
        for (int step = 0; step < END_WAIT_STEPS && LiveThreads::count() > 2; ++step) {
            if (!sleep_unless_stopping(time_unit))
                return;
        }
    } catch (...) {
        // A failure outside the requests (a worker that cannot be started) ends the run quietly.
    }
}

std::optional<justdial::Category> justdial::get_cat_id(const QString &keyword_, const QString &location_)
{
    HttpRequest request;
    request.url = m_base + QLatin1String(LOOKUP_PATH);
    request.query = lookup_query(keyword_, location_);
    request.headers = lookup_headers(ua.random_chrome());
    request.timeout = LOOKUP_TIMEOUT;
    request.cancel = cancel_token();

    std::optional<HttpResponse> last_reply;
    for (int attempt = 0; attempt < LOOKUP_ATTEMPTS; ++attempt) {
        request.proxy = draw_proxy();
        HttpResponse response = http::send(request);
        if (is_stopping())
            return std::nullopt;
        const bool ok = response.status == 200;
        if (response.has_reply())
            last_reply = std::move(response);
        if (ok)
            break;
        if (!sleep_unless_stopping(time_unit))
            return std::nullopt;
    }

    if (last_reply) {
        const QJsonDocument doc = QJsonDocument::fromJson(last_reply->body);
        const QJsonArray results = doc.object().value(QLatin1String("results")).toArray();
        if (!results.isEmpty() && results.first().isObject()) {
            const QJsonObject first = results.first().toObject();
            const QJsonValue id = first.value(QLatin1String("id"));
            const QJsonValue value = first.value(QLatin1String("value"));
            if ((id.isDouble() || id.isString()) && value.isString())
                return Category{id, value.toString()};
        }
    }
    emit ip_blocked();
    return std::nullopt;
}

std::optional<QJsonArray> justdial::scrape_page()
{
    HttpRequest request;
    request.url = m_base + QLatin1String(SEARCH_PATH);
    request.query = get_page_params();
    request.headers = headers;
    request.timeout = PAGE_TIMEOUT;
    request.cancel = cancel_token();

    for (;;) {
        if (!pass_pause_gate())
            return std::nullopt;
        request.proxy = draw_proxy();
        const HttpResponse response = http::send(request);
        if (is_stopping())
            return std::nullopt;
        check_failed_requests(response.status);
        if (response.status == 200) {
            if (!sleep_unless_stopping(time_unit))
                return std::nullopt;
            return rows_of(response.body);
        }
        if (!response.has_reply() && !sleep_unless_stopping(time_unit))
            return std::nullopt;
    }
}

bool justdial::process_results(const std::optional<QJsonArray> &rows)
{
    // Nothing readable, or a page without rows: the pair has no further pages.
    if (!rows || rows->isEmpty() || is_stopping())
        return false;
    for (const QJsonValue &row : *rows) {
        // A row that is not an array or holds no text at position 32 is skipped like a row
        // without an address.
        const QJsonValue address = row.toArray().at(32);
        if (!address.isString() || address.toString().isEmpty())
            continue;
        while (LiveThreads::count() >= LIVE_THREAD_LIMIT) {
            if (!sleep_unless_stopping(time_unit))
                return false;
        }
        if (is_stopping())
            return false;
        start_worker([this, url = address.toString(), name = keyword, place = m_pair_location] {
            process_listing(url, name, place);
        });
    }
    ++page_counter;
    return true;
}

bool justdial::pass_listing_gate()
{
    for (;;) {
        if (is_stopping())
            return false;
        if (m_run_over.load(std::memory_order_acquire)) {
            std::lock_guard lock(pause_lock);
            return !paused;
        }
        if (!is_paused())
            return true;
        if (!sleep_unless_stopping(std::chrono::milliseconds(100)))
            return false;
    }
}

void justdial::process_listing(const QString &url, const QString &keyword_, const QString &location_)
{
    HttpRequest request;
    request.url = url;
    request.headers = listing_headers();
    request.timeout = LISTING_TIMEOUT;
    request.cancel = cancel_token();

    HttpResponse response;
    for (;;) {
        if (!pass_listing_gate())
            return;
        request.proxy = draw_proxy();
        response = http::send(request);
        if (is_stopping())
            return;
        check_failed_requests(response.status);
        if (response.status == 200)
            break;
        // The listing is gone: retrying cannot bring it back.
        if (response.status == 404 || response.status == 410)
            return;
        if (!response.has_reply() && !sleep_unless_stopping(time_unit))
            return;
    }

    const std::optional<JustdialDetails> details = extract_listing_details(response.text());
    if (!details)
        return;
    ListingRecord record;
    record.name = details->name;
    record.email = details->email;
    record.phone = details->phone;
    record.address = details->address;
    record.category = details->categories;
    record.keyword = keyword_;
    record.location = location_;
    record.website = details->website;
    emit update_result(record);
}

void justdial::check_failed_requests(int status)
{
    std::lock_guard lock(status_lock);
    if (status == 200) {
        failed_requests = 0;
        warning_shown = false;
    } else {
        ++failed_requests;
    }
    if (failed_requests >= FAILURE_LIMIT && !warning_shown) {
        emit ip_blocked_for_justdial();
        warning_shown = true;
        failed_requests = 0;
        pause();
        // Queued to the host's own thread; never blocks.
        if (parent)
            parent->show_resume_on_pause_button(run_id());
    }
}

void justdial::resume()
{
    {
        std::lock_guard lock(status_lock);
        failed_requests = 0;
        warning_shown = false;
    }
    ScrapeEngine::resume();
}
