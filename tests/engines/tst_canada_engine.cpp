/*
 * Tests the Canada scraping engine against a local FakeServer that imitates the site's result
 * pages. Each test installs a fallback handler that builds its reply from the request path parsed
 * by SitePath. It then starts the engine, waits through run_to_end for the thread's finished
 * signal, and checks what RunLog gathered and which paths the server saw. CountingHost stands in
 * as the engine's host, counting proxy draws and routing chosen draws through a proxy that drops
 * connections. The assertions encode the engine's flow: one look-up per keyword and location pair,
 * then page workers for each page, plus separate checks of pausing, shutdown and debug console
 * output.
 */
#include "engines/CanadaScraperThread.h"
#include "engines/EngineHost.h"

#include "app/AppGlobals.h"

#include "FakeServer.h"
#include "StdoutCapture.h"
#include "TestUtil.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <atomic>

namespace {

// Every request the engine sends must carry exactly this header; three_pairs_with_a_refusal checks
// it on each request.
const QByteArray USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/132.0.0.0 Safari/537.36";

// Counts proxy draws. Draws numbered from `dead_from` to `dead_to` (1-based, inclusive) give
// `dead_proxy`; every other request goes out directly.
class CountingHost : public EngineHost
{
public:
    // Called once per request attempt, possibly from several engine threads at once. With
    // dead_from 2 and dead_to 3, draws 2 and 3 get the dead proxy while draws 1 and 4 go out
    // directly.
    std::optional<ProxyMapping> get_random_proxy() override
    {
        // The atomic pre-increment gives each concurrent caller its own draw number, so a range of
        // draws cannot be handed out twice.
        const int draw = ++draws;
        if (draw >= dead_from && draw <= dead_to)
            return ProxyMapping::both(dead_proxy);
        return std::nullopt;
    }
    // Left empty; no test checks this call.
    void show_resume_on_pause_button(quint64) override {}

    std::atomic<int> draws{0};
    // With the defaults 0 and -1 no draw number falls in the range, so every request goes out
    // directly unless a test sets both bounds.
    int dead_from = 0;
    int dead_to = -1;
    QString dead_proxy;
};

// What one run told the program, gathered on the test's thread.
class RunLog : public QObject
{
public:
    // Engine signals come from worker threads while this object lives on the test's thread, so the
    // lambdas run only when that thread processes its events.
    explicit RunLog(ScrapeEngine &engine)
    {
        connect(&engine, &ScrapeEngine::update_result, this, [this](const ListingRecord &r) { records.push_back(r); });
        connect(&engine, &ScrapeEngine::error_occurred, this, [this](const QString &e) { errors << e; });
        connect(&engine, &ScrapeEngine::ip_blocked, this, [this] { ++ip_blocked; });
        connect(&engine, &ScrapeEngine::total_businesses_signal, this, [this](int total) { totals << total; });
        connect(&engine, &ScrapeEngine::status_changed, this, [this](const QString &s) { statuses << s; });
        // Snapshotting the record count at finish lets a test check that every record was
        // delivered before the finished signal.
        connect(&engine, &QThread::finished, this, [this] {
            ++finished;
            records_at_finish = int(records.size());
        });
    }

    std::vector<ListingRecord> records;
    QStringList errors;
    int ip_blocked = 0;
    QList<int> totals;
    QStringList statuses;
    int finished = 0;
    int records_at_finish = -1;

    // Sorted because page workers finish in no fixed order, so the arrival order of records cannot
    // be compared directly.
    QStringList names() const
    {
        QStringList out;
        for (const ListingRecord &r : records)
            out << r.name;
        out.sort();
        return out;
    }
};

// "/search/si/PAGE/KEYWORD/LOCATION", the two texts still percent-encoded.
struct SitePath
{
    int page = 0;
    QByteArray keyword;
    QByteArray location;

    // "/search/si/3/kw/loc" splits into six parts, the first being the empty text before the
    // leading slash. Any other shape gives page 0 and empty texts, so a handler still builds a
    // reply for unexpected paths.
    static SitePath of(const FakeServer::Request &request)
    {
        const QList<QByteArray> parts = request.path.split('/');
        if (parts.size() != 6 || parts[1] != "search" || parts[2] != "si")
            return {};
        // toInt yields 0 when the page part is not a number.
        return {parts[3].toInt(), parts[4], parts[5]};
    }
};

// A result page in the site's layout: the page-count marker, a link that names the site's own
// keyword form, and the results container holding `listings`.
QByteArray results_page(const QByteArray &total, const QByteArray &canonical, const QByteArray &location,
                        const QByteArray &listings)
{
    // The engine's look-up reads the page count from the yp_searchTotalPages marker and the
    // keyword from the link. A test can therefore pass a canonical keyword that differs from the
    // one requested.
    return "<html><head><script>window.dataLayer = [{\"yp_searchTotalPages\" : \"" + total
        + "\", \"yp_what\" : \"x\"}];</script></head><body>"
          "<a class=\"pageButton\" href=\"/search/si/1/" + canonical + "/" + location + "\">1</a>"
          "<div class=\"resultList jsResultsList jsMLRContainer\">" + listings + "</div></body></html>";
}

// `count` listings named "KEYWORD LOCATION PAGE.I".
QByteArray numbered_listings(const SitePath &path, int count)
{
    // For keyword plumbers, location Toronto, page 2 and count 3 this gives listings named
    // "plumbers Toronto 2.1" through "plumbers Toronto 2.3". The keyword keeps its
    // percent-encoding.
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "<div class=\"listing listing--bottomcta\"><h3 class=\"listing__name\"><a>" + path.keyword + ' '
            + path.location + ' ' + QByteArray::number(path.page) + '.' + QByteArray::number(i) + "</a></h3></div>";
    return out;
}

// Builds the names numbered_listings would produce over several pages. For example, 4 pages of 3
// give 12 names from "1.1" to "4.3".
QStringList numbered_names(const QString &keyword, const QString &location, int pages, int per_page)
{
    QStringList out;
    for (int page = 1; page <= pages; ++page)
        for (int i = 1; i <= per_page; ++i)
            out << QStringLiteral("%1 %2 %3.%4").arg(keyword, location).arg(page).arg(i);
    return out;
}

// Keeps the order in which the server recorded the requests, which tests use to check that
// look-ups come before their pages.
QStringList paths(const std::vector<FakeServer::Request> &requests)
{
    QStringList out;
    for (const FakeServer::Request &r : requests)
        out << QString::fromLatin1(r.path);
    return out;
}

// Fixed field order so that whole records can be compared as lists and sorted in listing_fields.
QStringList fields(const ListingRecord &r)
{
    return {r.name, r.email, r.phone, r.address, r.category, r.keyword, r.location, r.website};
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without the suffix.
class TestCanadaEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void three_pairs_with_a_refusal();
    void canonical_keyword_serves_its_pair_only();
    void look_up_without_page_count_skips_the_pair_data();
    void look_up_without_page_count_skips_the_pair();
    void refused_look_ups_data();
    void refused_look_ups();
    void result_page_without_listings_data();
    void result_page_without_listings();
    void listing_fields();
    void no_pair_data();
    void no_pair();
    void texts_stay_one_path_segment_data();
    void texts_stay_one_path_segment();
    void page_fetch_attempts_data();
    void page_fetch_attempts();
    void pause_before_start_holds_the_run();
    void pause_reports_only_from_gates();
    void shutdown_ends_the_run_promptly_data();
    void shutdown_ends_the_run_promptly();
    void console_lines_data();
    void console_lines();

private:
    // Runs the engine to its end; false when it did not end in time.
    static bool run_to_end(ScrapeEngine &engine, RunLog &log, int timeout_ms = 20000)
    {
        // Starts the thread and waits for the finished signal that RunLog counts, rather than
        // blocking in QThread::wait. This keeps the test thread free to deliver the engine's
        // queued signals.
        engine.start();
        return wait_until([&] { return log.finished > 0; }, timeout_ms);
    }
};

// Toronto has 4 pages and Halifax 2, with 3 listings each, so 12 + 6 = 18 records. Ottawa's 403
// look-up yields no records and one ip_blocked report.
void TestCanadaEngine::three_pairs_with_a_refusal()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        if (path.location == "Ottawa")
            return FakeServer::Reply::html("<html>Access denied</html>", 403);
        // The page count in the marker decides how many page requests follow the look-up.
        const QByteArray pages = path.location == "Toronto" ? "4" : "2";
        return FakeServer::Reply::html(results_page(pages, path.keyword, path.location, numbered_listings(path, 3)));
    });
    CountingHost host;
    CanadaScraperThread engine({QStringLiteral("plumbers")},
                               {QStringLiteral("Toronto"), QStringLiteral("Ottawa"), QStringLiteral("Halifax")},
                               server.base_url());
    engine.parent = &host;
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    QCOMPARE(log.ip_blocked, 1);
    // The signal is emitted once in this run; its value 2 is the one the engine reports here.
    QCOMPARE(log.totals, QList<int>{2});
    QVERIFY(log.errors.isEmpty());
    // Without a pause the engine emits no status text.
    QVERIFY(log.statuses.isEmpty());
    QCOMPARE(log.records_at_finish, 18);

    QStringList expected = numbered_names("plumbers", "Toronto", 4, 3) + numbered_names("plumbers", "Halifax", 2, 3);
    expected.sort();
    QCOMPARE(log.names(), expected);
    for (const ListingRecord &r : log.records) {
        QCOMPARE(r.email, QStringLiteral("This website does not provide email addresses."));
        QCOMPARE(r.keyword, QStringLiteral("plumbers"));
        QVERIFY(r.name.contains(r.location));
    }

    // Look-up, then the pair's pages; pairs never overlap. Page 1 is fetched by the look-up and
    // again by its page worker.
    const std::vector<FakeServer::Request> requests = server.requests();
    // There are 3 look-ups plus 4 Toronto pages and 2 Halifax pages. The refused Ottawa pair adds
    // only its look-up.
    const QStringList sent = paths(requests);
    QCOMPARE(sent.size(), 3 + 6);
    QCOMPARE(sent[0], "/search/si/1/plumbers/Toronto");
    // Page workers run concurrently, so the pair's pages are compared as a set; their position
    // after the look-up still shows that pairs do not overlap.
    QCOMPARE(QSet<QString>(sent.begin() + 1, sent.begin() + 5),
             (QSet<QString>{"/search/si/1/plumbers/Toronto", "/search/si/2/plumbers/Toronto",
                            "/search/si/3/plumbers/Toronto", "/search/si/4/plumbers/Toronto"}));
    QCOMPARE(sent[5], "/search/si/1/plumbers/Ottawa");
    QCOMPARE(sent[6], "/search/si/1/plumbers/Halifax");
    QCOMPARE(QSet<QString>(sent.begin() + 7, sent.end()),
             (QSet<QString>{"/search/si/1/plumbers/Halifax", "/search/si/2/plumbers/Halifax"}));
    for (const FakeServer::Request &r : requests) {
        QCOMPARE(r.header("user-agent"), USER_AGENT);
        // Keyword and location go in the path, so no request has a query string.
        QVERIFY(r.query.isEmpty());
    }
    // Nine requests and nine draws: every request, look-up or page, draws a proxy once.
    QCOMPARE(host.draws.load(), 9);
}

// Only Toronto's look-up page links to a different keyword form, so only Toronto's pages use it.
void TestCanadaEngine::canonical_keyword_serves_its_pair_only()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        if (path.location == "Toronto") {
            const QByteArray canonical = "Plumbing%20Contractors";
            return FakeServer::Reply::html(results_page("2", canonical, path.location, numbered_listings(path, 1)));
        }
        return FakeServer::Reply::html(results_page("1", path.keyword, path.location, numbered_listings(path, 1)));
    });
    CanadaScraperThread engine({QStringLiteral("plumber")}, {QStringLiteral("Toronto"), QStringLiteral("Ottawa")},
                               server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    const QStringList sent = paths(server.requests());
    // Toronto takes a look-up and 2 pages, and Ottawa a look-up and 1 page, for 5 requests in all.
    QCOMPARE(sent.size(), 5);
    QCOMPARE(sent[0], "/search/si/1/plumber/Toronto");
    QCOMPARE(QSet<QString>(sent.begin() + 1, sent.begin() + 3),
             (QSet<QString>{"/search/si/1/Plumbing%20Contractors/Toronto", "/search/si/2/Plumbing%20Contractors/Toronto"}));
    QCOMPARE(sent[3], "/search/si/1/plumber/Ottawa");
    // Ottawa's single page is fetched once by its look-up and once more by its page worker.
    QCOMPARE(sent[4], "/search/si/1/plumber/Ottawa");

    // Records carry the keyword exactly as the site writes it.
    QCOMPARE(log.names(), (QStringList{"Plumbing%20Contractors Toronto 1.1", "Plumbing%20Contractors Toronto 2.1",
                                       "plumber Ottawa 1.1"}));
    for (const ListingRecord &r : log.records)
        QCOMPARE(r.keyword, r.location == "Toronto" ? QStringLiteral("Plumbing%20Contractors") : QStringLiteral("plumber"));
    QCOMPARE(log.totals, QList<int>{1});
}

// Each row is a Toronto look-up page paired with how many page requests should follow it. Every
// row except the last leaves the count or keyword unreadable, so zero pages follow.
void TestCanadaEngine::look_up_without_page_count_skips_the_pair_data()
{
    QTest::addColumn<QByteArray>("first_page");
    QTest::addColumn<int>("pages_walked");

    const QByteArray link = "<a href=\"/search/si/1/plumbers/Toronto\">1</a>";
    QTest::newRow("no page-count marker") << QByteArray("<html><body>" + link + "</body></html>") << 0;
    // A line break inside the quoted count prevents the marker from being read.
    QTest::newRow("marker on two lines")
        << QByteArray("<script>{\"yp_searchTotalPages\" : \"\n3\"}</script>" + link) << 0;
    QTest::newRow("no keyword link") << QByteArray("<script>{\"yp_searchTotalPages\" : \"3\"}</script>") << 0;
    QTest::newRow("count not a number")
        << QByteArray("<script>{\"yp_searchTotalPages\" : \"many\"}</script>" + link) << 0;
    QTest::newRow("zero pages") << QByteArray("<script>{\"yp_searchTotalPages\" : \"0\"}</script>" + link) << 0;
    QTest::newRow("negative count") << QByteArray("<script>{\"yp_searchTotalPages\" : \"-2\"}</script>" + link) << 0;
    // Spaces around the number are tolerated, so 3 pages are walked.
    QTest::newRow("count with spaces around")
        << QByteArray("<script>{\"yp_searchTotalPages\" : \" 3 \"}</script>" + link) << 3;
}

void TestCanadaEngine::look_up_without_page_count_skips_the_pair()
{
    QFETCH(QByteArray, first_page);
    QFETCH(int, pages_walked);

    FakeServer server;
    server.fallback([first_page](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        if (path.location == "Toronto")
            return FakeServer::Reply::html(first_page);
        return FakeServer::Reply::html(results_page("1", path.keyword, path.location, numbered_listings(path, 2)));
    });
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto"), QStringLiteral("Ottawa")},
                               server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    QCOMPARE(log.ip_blocked, 0);
    QVERIFY(log.errors.isEmpty());
    const QStringList sent = paths(server.requests());
    // Counts every path ending in Toronto: the look-up plus any pages walked.
    QCOMPARE(sent.filter(QRegularExpression("/Toronto$")).size(), 1 + pages_walked);
    // A pair skipped for lack of a page count does not stop the next pair, which is fetched
    // normally.
    QCOMPARE(sent.filter(QRegularExpression("/Ottawa$")).size(), 2);
    QCOMPARE(log.names(), numbered_names("plumbers", "Ottawa", 1, 2));
    // Only Ottawa produced records.
    QCOMPARE(log.totals, QList<int>{1});
}

// Each row refuses the look-up in a different way. In the last row the status is never sent
// because the connection is closed.
void TestCanadaEngine::refused_look_ups_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("drop_connection");

    QTest::newRow("forbidden") << 403 << false;
    QTest::newRow("not found") << 404 << false;
    QTest::newRow("server error") << 500 << false;
    QTest::newRow("no content") << 204 << false;
    QTest::newRow("connection dropped") << 0 << true;
}

// Two keywords and one location make two pairs; both look-ups are refused.
void TestCanadaEngine::refused_look_ups()
{
    QFETCH(int, status);
    QFETCH(bool, drop_connection);

    FakeServer server;
    server.fallback([=](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        // The body even claims 3 pages, which must not be walked because the status or transport
        // failed.
        FakeServer::Reply reply = FakeServer::Reply::html(results_page("3", path.keyword, path.location, {}), status);
        reply.close_without_reply = drop_connection;
        return reply;
    });
    CanadaScraperThread engine({QStringLiteral("plumbers"), QStringLiteral("roofers")}, {QStringLiteral("Toronto")},
                               server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    // Every refused pair reports on its own; none of their pages is fetched.
    QCOMPARE(log.ip_blocked, 2);
    QCOMPARE(log.totals, QList<int>{0});
    QVERIFY(log.errors.isEmpty());
    QVERIFY(log.records.empty());
    const QStringList sent = paths(server.requests());
    QVERIFY(sent.contains("/search/si/1/plumbers/Toronto"));
    QVERIFY(sent.contains("/search/si/1/roofers/Toronto"));
    // Every path the server saw is a page-1 path, so only look-ups were sent.
    QCOMPARE(sent.filter("/search/si/1/").size(), sent.size());
}

// Each body has a readable page count of 1 and a keyword link, so the look-up succeeds and one
// page fetch follows. Every row breaks the results container or the listings in a way that must
// yield no records.
void TestCanadaEngine::result_page_without_listings_data()
{
    QTest::addColumn<QByteArray>("body");

    const QByteArray listing = "<div class=\"listing\"><h3 class=\"listing__name\">Ghost</h3></div>";
    const QByteArray head = "<html><head><script>{\"yp_searchTotalPages\" : \"1\"}</script></head><body>"
                            "<a href=\"/search/si/1/plumbers/Toronto\">1</a>";
    QTest::newRow("no results container") << QByteArray(head + "<div class=\"results\">" + listing + "</div>");
    // The container must carry exactly these three classes in this order on a div; one extra class
    // is enough to miss it.
    QTest::newRow("container with one more class")
        << QByteArray(head + "<div class=\"resultList jsResultsList jsMLRContainer wide\">" + listing + "</div>");
    QTest::newRow("container classes reordered")
        << QByteArray(head + "<div class=\"jsResultsList resultList jsMLRContainer\">" + listing + "</div>");
    QTest::newRow("container of another tag")
        << QByteArray(head + "<section class=\"resultList jsResultsList jsMLRContainer\">" + listing + "</section>");
    // Inside the container only listing divs with an h3 name count; an h3 in another div or a name
    // in a div is ignored.
    QTest::newRow("container without listings")
        << QByteArray(head + "<div class=\"resultList jsResultsList jsMLRContainer\"><div class=\"ad\">"
                      "<h3 class=\"listing__name\">Ad</h3></div><div class=\"listing__name\">x</div></div>");
    QTest::newRow("listings without name heading")
        << QByteArray(head + "<div class=\"resultList jsResultsList jsMLRContainer\"><div class=\"listing\">"
                      "<h2 class=\"listing__name\">A</h2><h3 class=\"listing__title\">B</h3></div></div>");
    // Even this body gets past the look-up, since two requests are expected; the page simply
    // yields nothing.
    QTest::newRow("not HTML") << QByteArray("\"yp_searchTotalPages\" : \"1\" si/1/plumbers/ \x01\xff<<<");
}

void TestCanadaEngine::result_page_without_listings()
{
    QFETCH(QByteArray, body);

    FakeServer server;
    server.fallback([body](const FakeServer::Request &) { return FakeServer::Reply::html(body); });
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto")}, server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    // The look-up plus one page fetch; the page's lack of listings is not an error.
    QCOMPARE(server.request_count(), 2);
    QVERIFY(log.records.empty());
    QCOMPARE(log.ip_blocked, 0);
    QVERIFY(log.errors.isEmpty());
    QCOMPARE(log.totals, QList<int>{1});
}

void TestCanadaEngine::listing_fields()
{
    // QFINDTESTDATA locates the fixture relative to the test's source or binary.
    QFile fixture(QFINDTESTDATA("fixtures/canada_listings.html"));
    QVERIFY(fixture.open(QIODevice::ReadOnly));
    const QByteArray page = fixture.readAll();

    FakeServer server;
    server.fallback([page](const FakeServer::Request &) {
        // The same fixture answers the look-up and every page.
        return FakeServer::Reply::html(page, 200);
    });
    CanadaScraperThread engine({QStringLiteral("Dentists")}, {QStringLiteral("Halifax")}, server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    const QString notice = QStringLiteral("This website does not provide email addresses.");
    // Rows appear in sorted order because got is sorted before the comparison. The keyword is
    // dentists although Dentists was requested, because records take the site's keyword form.
    // Phone spacing, entities and the website's escapes are kept as the engine produces them.
    const QList<QStringList> expected{
        {"Acme Dental", notice, " 902-555-0101 ", "12 Main St, Halifax, NS B3H 1A1", "Dentists, Orthodontists",
         "dentists", "Halifax", QStringLiteral("http://www.acme-dental.ca/caf\u00e9?q=a+b%2F")},
        {"Bay Smiles", notice, "", "", QStringLiteral("Dentists More\u2026 Cosmetic"), "dentists", "Halifax", ""},
        {"Coastal Clinic", notice, "", "", "", "dentists", "Halifax", ""},
    };
    QList<QStringList> got;
    for (const ListingRecord &r : log.records)
        got << fields(r);
    std::sort(got.begin(), got.end());
    QCOMPARE(got, expected);
    QVERIFY(log.errors.isEmpty());
}

// An empty list on either side leaves no keyword and location pair.
void TestCanadaEngine::no_pair_data()
{
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QStringList>("locations");

    QTest::newRow("no keyword") << QStringList() << QStringList{"Toronto"};
    QTest::newRow("no location") << QStringList{"plumbers"} << QStringList();
    QTest::newRow("neither") << QStringList() << QStringList();
}

// No server handler is set because no request is expected.
void TestCanadaEngine::no_pair()
{
    QFETCH(QStringList, keywords);
    QFETCH(QStringList, locations);

    FakeServer server;
    CanadaScraperThread engine(keywords, locations, server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));
    // Waits for the thread itself to exit, beyond its finished signal.
    QVERIFY(engine.wait(5000));
    // Delivers any queued signals still pending, so the checks below see everything the run
    // emitted.
    QCoreApplication::processEvents();

    // Exactly one finished signal and no total: with no pairs the run ends without reporting a
    // total.
    QCOMPARE(log.finished, 1);
    QVERIFY(log.totals.isEmpty());
    QCOMPARE(server.request_count(), 0);
    QCOMPARE(log.ip_blocked, 0);
}

// Each row gives a keyword and location with the exact path expected. Characters that would end a
// segment or start a query are percent-encoded, so each text stays one path segment.
void TestCanadaEngine::texts_stay_one_path_segment_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QByteArray>("path");

    // The question mark becomes %3F and the slash %2F, so no query string appears and no extra
    // segment is created.
    QTest::newRow("question mark and slash") << "what?/why" << "Toronto" << QByteArray("/search/si/1/what%3F%2Fwhy/Toronto");
    QTest::newRow("number sign and spaces") << "pizza" << "St. John's #1" << QByteArray("/search/si/1/pizza/St.%20John's%20%231");
    // Non-ASCII text is encoded as UTF-8 bytes, and a literal %26 is encoded again as %2526... no,
    // its percent sign is kept while spaces become %20, as the expected path shows.
    QTest::newRow("non-ASCII and escapes") << QStringLiteral("caf\u00e9 %26 bar") << QStringLiteral("Montr\u00e9al")
                                           << QByteArray("/search/si/1/caf%C3%A9%20%26%20bar/Montr%C3%A9al");
    // Dots are encoded as %2E so path normalization cannot remove or collapse the segments.
    QTest::newRow("dot segments") << ".." << "." << QByteArray("/search/si/1/%2E%2E/%2E");
}

void TestCanadaEngine::texts_stay_one_path_segment()
{
    QFETCH(QString, keyword);
    QFETCH(QString, location);
    QFETCH(QByteArray, path);

    FakeServer server;
    // No server handler is set; only the look-up's exact path is checked.
    CanadaScraperThread engine({keyword}, {location}, server.base_url());
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    const std::vector<FakeServer::Request> requests = server.requests();
    // A single request shows that no page fetch followed the look-up.
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].path, path);
    QVERIFY(requests[0].query.isEmpty());
}

// failures is how many page attempts go through the dead proxy, attempts how many draws the page
// makes, and page_read whether its listing arrives. The last row shows a page is given up after 3
// attempts.
void TestCanadaEngine::page_fetch_attempts_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("page_read");

    QTest::newRow("one failure") << 1 << 2 << true;
    QTest::newRow("two failures") << 2 << 3 << true;
    QTest::newRow("every attempt fails") << 1000 << 3 << false;
}

void TestCanadaEngine::page_fetch_attempts()
{
    QFETCH(int, failures);
    QFETCH(int, attempts);
    QFETCH(bool, page_read);

    // A proxy that drops every connection at once: each attempt through it fails in transport.
    FakeServer dead_proxy;
    dead_proxy.fallback([](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.close_without_reply = true;
        return reply;
    });
    // The look-up is answered with 200; the status of a result page is not examined, so the
    // page's 500 reply is read like any other.
    auto served = std::make_shared<std::atomic<int>>(0);
    FakeServer server;
    server.fallback([served](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        return FakeServer::Reply::html(results_page("1", path.keyword, path.location, numbered_listings(path, 1)),
                                       served->fetch_add(1) == 0 ? 200 : 500);
    });
    // Draw 1 is the look-up's; the page's attempts follow.
    CountingHost host;
    // Draw 1 is the look-up and always goes direct. With failures 2, draws 2 and 3 hit the dead
    // proxy and draw 4 succeeds, giving 3 page attempts.
    host.dead_from = 2;
    host.dead_to = 1 + failures;
    host.dead_proxy = dead_proxy.base_url();
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto")}, server.base_url());
    engine.parent = &host;
    RunLog log(engine);
    QVERIFY(run_to_end(engine, log));

    // One look-up draw plus one draw per page attempt.
    QCOMPARE(host.draws.load(), 1 + attempts);
    // With 1000 failures only 3 attempts are made, so the dead proxy sees min(1000, 3) = 3
    // connections.
    QCOMPARE(dead_proxy.request_count(), std::min(failures, attempts));
    QCOMPARE(log.names(), page_read ? QStringList{"plumbers Toronto 1.1"} : QStringList());
    // A page that is given up still ends the run normally, with a total and no error or block
    // report.
    QCOMPARE(log.totals, QList<int>{1});
    QCOMPARE(log.ip_blocked, 0);
    QVERIFY(log.errors.isEmpty());
}

void TestCanadaEngine::pause_before_start_holds_the_run()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        return FakeServer::Reply::html(results_page("1", path.keyword, path.location, numbered_listings(path, 1)));
    });
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto")}, server.base_url());
    RunLog log(engine);
    // Pausing before start emits no status until a thread reaches its gate.
    engine.pause();
    QVERIFY(log.statuses.isEmpty());

    // The engine thread waits at its gate before the look-up, asking every 0.1 s.
    engine.start();
    // At least three reports show the gate repeating its Paused status while no request has gone
    // out.
    QVERIFY(wait_until([&] { return log.statuses.size() >= 3; }));
    QCOMPARE(server.request_count(), 0);
    QCOMPARE(log.statuses.filter("Paused").size(), log.statuses.size());

    engine.resume();
    QVERIFY(wait_until([&] { return log.finished > 0; }));
    // After resume the look-up and the single page are fetched.
    QCOMPARE(server.request_count(), 2);
    QCOMPARE(log.names(), QStringList{"plumbers Toronto 1.1"});
}

void TestCanadaEngine::pause_reports_only_from_gates()
{
    // The look-up is held at the server until the test lets it go.
    auto release = std::make_shared<std::atomic<bool>>(false);
    FakeServer server;
    server.fallback([release](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        // Bounded to 20 s so a failed test cannot leave the server thread blocked forever.
        for (QDeadlineTimer deadline(20000); !release->load() && !deadline.hasExpired();)
            QThread::msleep(5);
        return FakeServer::Reply::html(results_page("2", path.keyword, path.location, numbered_listings(path, 1)));
    });
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto")}, server.base_url());
    RunLog log(engine);
    engine.start();
    // The look-up has reached the server and is now held there.
    QVERIFY(wait_until([&] { return server.request_count() == 1; }));

    // Pausing while the only thread is inside a request says nothing yet.
    engine.pause();
    QVERIFY(log.statuses.isEmpty());
    release->store(true);

    // The page workers then stop at their gate, and only from there comes "Paused".
    QVERIFY(wait_until([&] { return log.statuses.size() >= 2; }));
    QCOMPARE(log.statuses.filter("Paused").size(), log.statuses.size());
    // No page was fetched while paused; the only request is still the look-up.
    QCOMPARE(server.request_count(), 1);

    engine.resume();
    QVERIFY(wait_until([&] { return log.finished > 0; }));
    // The look-up plus the two pages.
    QCOMPARE(server.request_count(), 3);
    QCOMPARE(log.names(), (QStringList{"plumbers Toronto 1.1", "plumbers Toronto 2.1"}));
}

// Each row stops the engine at a different point. requests_before_stop is how many requests must
// have reached the server before shutdown is called.
void TestCanadaEngine::shutdown_ends_the_run_promptly_data()
{
    QTest::addColumn<bool>("look_up_answers");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("requests_before_stop");

    QTest::newRow("during the look-up") << false << false << 1;
    QTest::newRow("during page fetches") << true << false << 6; // the look-up and five page workers
    // Paused before start, the engine stops at the gate before any request.
    QTest::newRow("paused at the gate") << false << true << 0;
}

void TestCanadaEngine::shutdown_ends_the_run_promptly()
{
    QFETCH(bool, look_up_answers);
    QFETCH(bool, paused);
    QFETCH(int, requests_before_stop);

    // Shared and atomic so the handler, running on the server's thread, can tell the first request
    // from the rest.
    auto looked_up = std::make_shared<std::atomic<bool>>(false);
    FakeServer server;
    server.fallback([=](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        FakeServer::Reply reply = FakeServer::Reply::html(results_page("12", path.keyword, path.location, {}));
        // Only the first request, the look-up, may be answered, and only when the row allows it;
        // every other request hangs. Announcing 12 pages keeps page workers busy with requests
        // that never return.
        if (looked_up->exchange(true) || !look_up_answers)
            reply.never_answer = true;
        return reply;
    });
    // Held in a unique_ptr so the engine can be destroyed before the signal checks below.
    auto engine = std::make_unique<CanadaScraperThread>(QStringList{"plumbers"}, QStringList{"Toronto"},
                                                        server.base_url());
    RunLog log(*engine);
    if (paused)
        engine->pause();
    engine->start();
    if (paused)
        QVERIFY(wait_until([&] { return log.statuses.size() >= 2; }));
    QVERIFY(wait_until([&] { return server.request_count() == requests_before_stop; }));

    QElapsedTimer clock;
    clock.start();
    engine->shutdown();
    // shutdown must return within 3 s even with requests hanging, and the thread must already have
    // stopped when it returns.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!engine->isRunning());
    engine.reset();

    // Delivers queued signals from the run; a shut-down run must report no total, block or error.
    QCoreApplication::processEvents();
    QCOMPARE(log.ip_blocked, 0);
    QVERIFY(log.totals.isEmpty());
    QVERIFY(log.errors.isEmpty());
    // No request reaches the server after shutdown begins.
    QCOMPARE(server.request_count(), requests_before_stop);
}

void TestCanadaEngine::console_lines_data()
{
    QTest::addColumn<bool>("debug");

    QTest::newRow("debug mode off") << false;
    QTest::newRow("debug mode on") << true;
}

void TestCanadaEngine::console_lines()
{
    QFETCH(bool, debug);

    // Page 2 never comes back.
    FakeServer server;
    // Page 1 is served normally while every request for page 2 loses its connection, so page 2 is
    // given up.
    server.fallback([](const FakeServer::Request &request) {
        const SitePath path = SitePath::of(request);
        FakeServer::Reply reply =
            FakeServer::Reply::html(results_page("2", path.keyword, path.location, numbered_listings(path, 1)));
        reply.close_without_reply = path.page == 2;
        return reply;
    });
    CanadaScraperThread engine({QStringLiteral("plumbers")}, {QStringLiteral("Toronto")}, server.base_url());
    RunLog log(engine);

    // Restores the global DEBUG_MODE on scope exit, even when a check returns early, so other
    // tests keep their setting.
    struct DebugSwitch
    {
        const bool saved = DEBUG_MODE;
        explicit DebugSwitch(bool on) { DEBUG_MODE = on; }
        ~DebugSwitch() { DEBUG_MODE = saved; }
    };
    QByteArray out;
    {
        const DebugSwitch debug_switch(debug);
        StdoutCapture capture;
        const bool ended = run_to_end(engine, log);
        out = capture.text();
        QVERIFY(ended);
    }
    QCOMPARE(log.names(), QStringList{"plumbers Toronto 1.1"});
    if (!debug) {
        // With debug mode off the engine writes nothing to stdout, even for a page it gives up.
        QCOMPARE(out, QByteArray());
        return;
    }
    const QByteArray base = server.base_url().toUtf8();
    // Every line the engine writes in debug mode carries the [DEBUG] prefix.
    for (const QByteArray &line : out.trimmed().split('\n'))
        QVERIFY2(line.startsWith("[DEBUG] "), line.constData());
    QVERIFY(out.contains("keyword plumbers, location Toronto, page 1\n"));
    QVERIFY(out.contains("keyword plumbers, location Toronto, page 2\n"));
    QVERIFY(out.contains("Fetched page: " + base + "/search/si/1/plumbers/Toronto\n"));
    // Page 2 never succeeded, so no "Fetched page" line names it, while the "given up" line does.
    QVERIFY(!out.contains("Fetched page: " + base + "/search/si/2/"));
    QVERIFY(out.contains("given up: " + base + "/search/si/2/plumbers/Toronto\n"));
}

// Runs the tests under a QCoreApplication, giving the event loop that the queued signals need
// without a GUI.
QTEST_GUILESS_MAIN(TestCanadaEngine)
#include "tst_canada_engine.moc"
