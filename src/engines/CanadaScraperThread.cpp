/*
 * Scrapes one directory site's search results. run walks every keyword and location pair. For each
 * pair, get_total_count reads page 1 for the page count and the keyword form used in page
 * addresses. BatchedRunner then spreads the pages over page workers, and each page's listings over
 * listing workers. All of them share one HttpSession and return through pause and stop checks.
 * Records are emitted per listing from worker threads. url_decode and encode_path_segment turn
 * between redirect values, address segments and text.
 */
#include "engines/CanadaScraperThread.h"

#include "app/AppGlobals.h"
#include "net/HttpSession.h"

#include <QRegularExpression>

namespace {

// Class lists used to find the result container and the phone and website items.
const char *const CONTAINER_CLASSES = "resultList jsResultsList jsMLRContainer";
const char *const PHONE_CLASSES = "mlr__item mlr__item--more mlr__item--phone jsMapBubblePhone";
const char *const WEBSITE_CLASSES = "mlr__item mlr__item--website";

// Compiled (and JIT-compiled) once, before any worker can match with them.
struct Patterns
{
    // Captures the quoted value after the "yp_searchTotalPages" key, up to the next quote.
    QRegularExpression total_pages{QStringLiteral(R"re("yp_searchTotalPages" : "(.+?)")re")};
    // Captures the text between "si/1/" and the next "/", which is the keyword as the site writes
    // it in its own page-1 addresses.
    QRegularExpression canonical_keyword{QStringLiteral(R"re(si\/1\/(.+?)\/)re")};
    // Captures everything after "redirect=" in a website link.
    QRegularExpression redirect{QStringLiteral("redirect=(.+)")};

    Patterns()
    {
        // optimize compiles each pattern now, so no worker pays that cost on its first match.
        total_pages.optimize();
        canonical_keyword.optimize();
        redirect.optimize();
    }
};

const Patterns &patterns()
{
    // A function-local static is built once, even if several threads call this at the same time.
    static const Patterns instance;
    return instance;
}

// Returns -1 for a character that is not a hex digit; callers test for a negative value.
int hex_value(uint c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// The bytes read as strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut sequence; a byte-order mark is an ordinary character here). No value when not valid.
std::optional<QString> strict_utf8(const QByteArray &bytes)
{
    QString out;
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const uchar lead = uchar(bytes[i]);
        // ASCII bytes map straight to one character.
        if (lead < 0x80) {
            out += QChar(lead);
            ++i;
            continue;
        }
        int length;
        char32_t code;
        // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80. For
        // example, C3 A9 starts with 0x03, shifts to 0xC0 and ORs in 0x29, giving 0xE9 (é).
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the bytes is invalid.
        if (i + length > n)
            return std::nullopt;
        for (int k = 1; k < length; ++k) {
            const uchar next = uchar(bytes[i + k]);
            // Each continuation byte must have the form 10xxxxxx.
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        // This rejects overlong three-byte forms (E0 80 80 decodes to 0) and encoded UTF-16
        // surrogates.
        if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            return std::nullopt;
        if (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            return std::nullopt;
        // fromUcs4 gives two UTF-16 units for code points above U+FFFF.
        out += QStringView(QChar::fromUcs4(code));
        i += length;
    }
    return out;
}

bool kept_in_segment(uchar c)
{
    // Letters, digits, "-._~", "!$&'()*+,;=" and ":@" are all valid inside a path segment as
    // written.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

// The runner's gate is the engine's pause gate, and a worker failure is only logged.
CanadaScraperThread::CanadaScraperThread(QStringList search_terms_, QStringList location_, QString base_url)
    : ScrapeEngine(std::move(search_terms_), std::move(location_))
    , headers{{QByteArrayLiteral("user-agent"), QByteArray(BatchedRunner::USER_AGENT)}}
    , m_base_url(std::move(base_url))
    , m_runner([this] { return pass_pause_gate(); },
               [](const QString &failure) { debug_log(QStringLiteral("Worker failed: ") + failure); })
{
    // Builds the shared patterns on the constructing thread, before any worker exists.
    patterns();
}

CanadaScraperThread::~CanadaScraperThread()
{
    // Workers reach this object's members; stop them while the members still exist.
    shutdown();
}

QString CanadaScraperThread::page_url(const QString &base_url, int page, const QString &keyword,
                                      const QString &location)
{
    // For example, page_url("B", 2, "pizza", "Main St") gives "B/search/si/2/pizza/Main%20St".
    return base_url + QStringLiteral("/search/si/") + QString::number(page) + QLatin1Char('/')
        + encode_path_segment(keyword) + QLatin1Char('/') + encode_path_segment(location);
}

void CanadaScraperThread::run()
{
    // Nothing may leave this thread: a failure outside the workers ends the run silently, without
    // a total (QThread's `finished` follows in every case).
    try {
        // One client serves the whole run and is shared by every page and listing worker.
        HttpSession client(headers);
        bool had_pair = false;
        int last_count = 0;
        int pair_index = 0;
        // Keywords form the outer loop. With 2 keywords and 3 locations, pair_started reports
        // indexes 0 to 5 in keyword-major order.
        for (const QString &keyword : std::as_const(search_terms)) {
            for (const QString &place : std::as_const(location)) {
                // The pause gate is passed before each pair. When the engine is stopping, the run
                // returns and emits no total.
                if (!pass_pause_gate())
                    return;
                had_pair = true;
                emit pair_started(pair_index++);
                const auto [count, canonical] = get_total_count(client, keyword, place);
                // A stop during the look-up ends the run before its zero count could be read as an
                // empty pair.
                if (is_stopping())
                    return;
                // Only the most recent pair's count is kept, and that is the total emitted after
                // the loop.
                last_count = count >= 1 ? count : 0;
                if (count < 1)
                    continue;
                // run_pages returns only after every page worker has ended, so capturing locals by
                // reference outlives them. The workers use the canonical keyword, not the user's.
                m_runner.run_pages(count, [this, &client, &canonical, &place](int page) {
                    process_page(client, page, canonical, place);
                });
                if (is_stopping())
                    return;
            }
        }
        // Empty keyword or location lists give no pair, and therefore no total.
        if (had_pair)
            emit total_businesses_signal(last_count);
    } catch (const std::exception &e) {
        debug_log(QStringLiteral("Run stopped: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        debug_log(QStringLiteral("Run stopped by an unknown failure"));
    }
}

std::optional<HttpResponse> CanadaScraperThread::fetch_page(HttpSession &client, const QString &url)
{
    // Up to PAGE_ATTEMPTS tries, each with a fresh draw_proxy() call.
    for (int attempt = 1; attempt <= PAGE_ATTEMPTS; ++attempt) {
        if (is_stopping())
            return std::nullopt;
        HttpResponse reply = client.get(url, {}, PAGE_TIMEOUT, draw_proxy(), cancel_token());
        // Any reply counts as success, whatever its status. Only a transport failure leads to
        // another attempt.
        if (reply.has_reply())
            return reply;
        debug_log(QStringLiteral("Attempt %1 of %2 failed: %3").arg(attempt).arg(url, reply.error));
    }
    return std::nullopt;
}

void CanadaScraperThread::process_page(HttpSession &client, int page, const QString &keyword,
                                       const QString &location)
{
    debug_log(QStringLiteral("Processing page: keyword %1, location %2, page %3").arg(keyword, location).arg(page));
    const QString url = page_url(m_base_url, page, keyword, location);
    const std::optional<HttpResponse> reply = fetch_page(client, url);
    if (!reply) {
        // A stop also makes fetch_page return nothing, so it is not logged as a failure.
        if (!is_stopping())
            debug_log(QStringLiteral("Page failed, given up: ") + url);
        return;
    }
    debug_log(QStringLiteral("Fetched page: ") + url);
    // Waits 100 ms after each fetched page. sleep_unless_stopping returns false when the engine
    // stops during the wait.
    if (!sleep_unless_stopping(std::chrono::milliseconds(100)))
        return;

    // The listing workers read their elements from this document; run_listings returns only
    // when every one of them has ended, so it outlives them.
    const std::shared_ptr<const HtmlDocument> document = HtmlDocument::parse(reply->body, reply->charset());
    const HtmlElement container = document->root().first_exact("div", CONTAINER_CLASSES);
    // A page without the container has no listings and starts no listing workers.
    if (!container)
        return;
    const std::vector<HtmlElement> listings = container.all("div", "listing");
    // run_listings blocks until every listing worker ends, so the referenced vector and strings
    // stay alive.
    m_runner.run_listings(int(listings.size()), [this, &client, &listings, &keyword, &location](int index) {
        process_listing(client, listings[size_t(index)], keyword, location);
    });
}

void CanadaScraperThread::process_listing(HttpSession &client, const HtmlElement &listing, const QString &keyword,
                                          const QString &location)
{
    // Every field comes from the result page itself: no request here.
    (void)client;
    const HtmlElement name = listing.first("h3", "listing__name");
    // A listing with no name element produces no record.
    if (!name)
        return;

    ListingRecord record;
    record.name = name.text().trimmed();
    if (const HtmlElement roots = listing.first("div", "listing__headings__roots"))
        record.category = roots.text().trimmed().remove(QStringLiteral("\nMore\u2026"));
    if (const HtmlElement address = listing.first("span", "listing__address--full"))
        record.address = address.text().trimmed();
    if (const HtmlElement phone_item = listing.first_exact("li", PHONE_CLASSES)) {
        if (const HtmlElement number = phone_item.first("h4"))
            record.phone = number.text();
    }
    // The email field always holds the fixed notice.
    record.email = QString::fromLatin1(EMAIL_NOTICE);
    if (const HtmlElement website_item = listing.first_exact("li", WEBSITE_CLASSES)) {
        if (const HtmlElement link = website_item.first("a")) {
            // The website is the decoded value of the link's redirect parameter; it stays empty
            // when the link has none.
            const QRegularExpressionMatch match = patterns().redirect.match(link.attr("href"));
            if (match.hasMatch())
                record.website = url_decode(match.captured(1));
        }
    }
    // The keyword here is the canonical form passed down from run.
    record.keyword = keyword;
    record.location = location;
    // Emitted once per named listing, from a listing worker's thread.
    emit update_result(record);
}

std::pair<int, QString> CanadaScraperThread::get_total_count(HttpSession &client, const QString &keyword,
                                                             const QString &location)
{
    const QString url = page_url(m_base_url, 1, keyword, location);
    // The look-up gets one attempt, with the shorter COUNT_TIMEOUT.
    const HttpResponse reply = client.get(url, {}, COUNT_TIMEOUT, draw_proxy(), cancel_token());
    // A cancelled request is not reported as a block.
    if (is_stopping())
        return {0, QString()};
    // A missing reply or any status other than 200 is treated as blocking, which reports
    // ip_blocked and skips the pair.
    if (!reply.has_reply() || reply.status != 200) {
        debug_log(QStringLiteral("Look-up refused (%1): %2").arg(reply.has_reply() ? QString::number(reply.status) : reply.error, url));
        emit ip_blocked();
        return {0, QString()};
    }

    const QString text = reply.text();
    const QRegularExpressionMatch total = patterns().total_pages.match(text);
    const QRegularExpressionMatch canonical = patterns().canonical_keyword.match(text);
    // A page that lacks either marker skips the pair silently.
    if (!total.hasMatch() || !canonical.hasMatch())
        return {0, QString()};
    bool ok = false;
    // The value is trimmed and read in base 10. For example, " 12 " gives 12, while "12a" fails
    // and gives 0.
    const int count = total.captured(1).trimmed().toInt(&ok, 10);
    if (!ok)
        return {0, QString()};
    return {count, canonical.captured(1)};
}

QString CanadaScraperThread::url_decode(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    // Returns the escape's byte value at i, or -1. For example, "%4" at the end of the text, or
    // "%G1", is not an escape.
    auto escape_at = [&text, n](qsizetype i) {
        if (i + 2 >= n || text[i] != QLatin1Char('%'))
            return -1;
        const int high = hex_value(text[i + 1].unicode());
        const int low = hex_value(text[i + 2].unicode());
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    };

    qsizetype i = 0;
    while (i < n) {
        // Characters outside an escape are copied as they stand, including "+".
        if (escape_at(i) < 0) {
            out += text[i];
            ++i;
            continue;
        }
        QByteArray run;
        // Collects a whole run of escapes at once, so multi-byte UTF-8 split over several escapes
        // decodes together.
        for (int byte; (byte = escape_at(i)) >= 0; i += 3)
            run += char(byte);
        // For example, "%C3%A9" is valid UTF-8 and becomes "é". A lone "%E9" is not valid UTF-8,
        // so it falls back to the character with code 0xE9.
        if (const std::optional<QString> text_run = strict_utf8(run)) {
            out += *text_run;
        } else {
            for (const char byte : std::as_const(run))
                out += QChar(uchar(byte));
        }
    }
    return out;
}

QString CanadaScraperThread::encode_path_segment(const QString &text)
{
    // Otherwise "." and ".." would be kept as written and read as dot segments. Encoded, "." gives
    // "%2E" and ".." gives "%2E%2E".
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return QString(text).replace(QLatin1Char('.'), QLatin1String("%2E"));

    static const char HEX[] = "0123456789ABCDEF";
    // Encoding works on UTF-8 bytes, so "é" becomes "%C3%A9".
    const QByteArray bytes = text.toUtf8();
    const qsizetype n = bytes.size();
    QByteArray out;
    out.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(bytes[i]);
        // An existing escape such as "%20" is copied unchanged, not double-encoded as "%2520".
        if (c == '%' && i + 2 < n && hex_value(uchar(bytes[i + 1])) >= 0 && hex_value(uchar(bytes[i + 2])) >= 0) {
            out += bytes.mid(i, 3);
            i += 2;
        } else if (kept_in_segment(c)) {
            out += char(c);
        } else {
            // Any other byte becomes "%" plus two uppercase hex digits; for example, a space
            // becomes "%20".
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    // The output is plain ASCII, so reading it as Latin-1 is exact.
    return QString::fromLatin1(out);
}
