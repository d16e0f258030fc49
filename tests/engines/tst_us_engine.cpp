/*
 * Drives the scraper engine end to end against two local fake servers: the site answers search and
 * detail pages, and the publisher hands out the site's base address. A test builds a Site, routes
 * handlers, then builds a Run, which creates the ScraperThread, sets a FakeHost as its parent and
 * attaches a Recorder to its signals. run.finish() waits until the recorder has seen the thread's
 * finished signal. Handlers run on server threads, so state they share with the test goes through
 * mutexes or atomics. A Valve holds chosen requests in flight, so a test can pause or shut down
 * the engine at a known point.
 */
#include "FakePlatform.h"
#include "FakeServer.h"
#include "StdoutCapture.h"
#include "TestUtil.h"
#include "app/AppGlobals.h"
#include "engines/EngineHost.h"
#include "engines/LiveThreads.h"
#include "engines/ScraperThread.h"
#include "publisher/PublisherClient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using Reply = FakeServer::Reply;
using Request = FakeServer::Request;

namespace {

// A whole run on a loaded machine (or under a sanitizer) may take a while.
constexpr int RUN_DEADLINE_MS = 60000;

// The User-Agent the run's client is expected to send on every site request;
// listings_over_the_wire compares it byte for byte and checks that the publisher look-up does not
// send it.
const QByteArray USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                              "Chrome/132.0.0.0 Safari/537.36";

// A result page: the "showing-count" element (left out when `showing` is null) and the listings.
QByteArray result_page(const QString &showing, const QStringList &listings = {})
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><title>Results</title></head><body>");
    // A null showing drops the pagination block entirely; an empty string would still give an
    // empty count element.
    if (!showing.isNull())
        html += QStringLiteral("<div class=\"pagination\"><span class=\"showing-count\">%1<span>More info</span>"
                               "</span></div>")
                    .arg(showing);
    // Each listing string is inserted as raw HTML into div.result > div.info inside the organic
    // results container.
    html += QStringLiteral("<div class=\"search-results organic\">");
    for (const QString &listing : listings)
        html += QStringLiteral("<div class=\"result\"><div class=\"info\">%1</div></div>").arg(listing);
    html += QStringLiteral("</div></body></html>");
    return html.toUtf8();
}

QString listing(const QString &name, const QString &href)
{
    // href is inserted as given; relative links such as mip/alpha are expected to be fetched as
    // /mip/alpha under the site's address.
    return QStringLiteral("<a class=\"business-name\" href=\"%1\"><span>%2</span></a>").arg(href, name);
}

QString showing_of(int count)
{
    // Pages hold 30 listings each: 31 makes 2 pages and 152 makes 6, as the page-count rows check.
    return QStringLiteral("Showing 1-30 of %1").arg(count);
}

int page_of(const Request &request)
{
    // A missing or non-numeric page query gives 0 through toInt.
    return request.query_value(QStringLiteral("page")).toInt();
}

// Every proxy request is counted and answered with no proxy, so requests go straight to the fake
// site; tests compare draws with site requests.
class FakeHost : public EngineHost
{
public:
    std::atomic<int> draws{0};
    std::optional<ProxyMapping> get_random_proxy() override
    {
        ++draws;
        return std::nullopt;
    }
    void show_resume_on_pause_button(quint64) override {}
};

// Receives the engine's signals on the test's thread, as the run controller does.
class Recorder : public QObject
{
public:
    QList<ListingRecord> records;
    QStringList errors;
    int blocked = 0;
    QList<int> totals;
    int paused = 0;
    int finished = 0;
    QElapsedTimer clock;
    // total_at and finished_at are milliseconds since attach, -1 until their signal arrives;
    // end_wait subtracts one from the other.
    qint64 total_at = -1;
    qint64 finished_at = -1;

    void attach(ScraperThread *engine)
    {
        clock.start();
        // Each lambda has this as its context object, so a signal emitted on a worker thread is
        // queued to the recorder's thread and runs there.
        connect(engine, &ScrapeEngine::update_result, this, [this](const ListingRecord &r) { records.append(r); });
        connect(engine, &ScrapeEngine::error_occurred, this, [this](const QString &m) { errors.append(m); });
        connect(engine, &ScrapeEngine::ip_blocked, this, [this] { ++blocked; });
        connect(engine, &ScrapeEngine::total_businesses_signal, this, [this](int total) {
            totals.append(total);
            total_at = clock.elapsed();
        });
        connect(engine, &ScrapeEngine::status_changed, this, [this](const QString &status) {
            // Only "Paused" is counted, so pause tests can see that waiting workers are still
            // checking their gates.
            if (status == QLatin1String("Paused"))
                ++paused;
        });
        // finished is QThread's own signal after run() returns, and it is what finish() waits on.
        connect(engine, &QThread::finished, this, [this] {
            ++finished;
            finished_at = clock.elapsed();
        });
    }
    QStringList names() const
    {
        // Sorted, so comparisons do not depend on the order in which parallel workers report.
        QStringList out;
        for (const ListingRecord &r : records)
            out.append(r.name);
        out.sort();
        return out;
    }
};

// The fake site and the fake publisher service of one test; the publisher hands out the
// site's address (with the trailing "/" the paths are appended to).
struct Site
{
    FakeServer site;
    FakeServer publisher;

    Site()
    {
        // Every base-address look-up is answered with the site's URL plus "/"; both default
        // endpoints point at this publisher.
        publisher.route("/vem/yp_api", [this](const Request &) {
            return Reply::text((site.base_url() + QStringLiteral("/")).toUtf8());
        });
        PublisherClient::set_default_endpoints({publisher.base_url(), publisher.base_url()});
    }

    // Matches the path exactly; the query string is kept separately in Request and plays no part.
    std::vector<Request> requests_to(const QByteArray &path) const
    {
        std::vector<Request> out;
        for (const Request &r : site.requests()) {
            if (r.path == path)
                out.push_back(r);
        }
        return out;
    }
    // The result-page requests of page workers: every search request but the first of its pair.
    std::vector<int> page_worker_pages() const
    {
        std::vector<int> pages;
        std::set<QString> pairs_seen;
        for (const Request &r : requests_to("/search")) {
            // The first request of each keyword/location pair is its count look-up, and
            // set::insert returns false only for later ones, which are kept. The line feed keeps
            // pairs apart: "a b" with "c" differs from "a" with "b c".
            const QString pair = r.query_value("search_terms") + u'\n' + r.query_value("geo_location_terms");
            if (pairs_seen.insert(pair).second)
                continue;
            pages.push_back(page_of(r));
        }
        return pages;
    }
};

// One engine run wired to a recorder and a fake host.
struct Run
{
    FakeHost host;
    Recorder recorder;
    // Declared last, so it is destroyed first, before the host and the recorder it uses.
    std::unique_ptr<ScraperThread> engine;

    Run(const QStringList &keywords, const QStringList &locations)
        : engine(std::make_unique<ScraperThread>(keywords, locations))
    {
        // The host is set before start, so every proxy request reaches the fake; the recorder is
        // attached before start, so no early signal is lost.
        engine->parent = &host;
        recorder.attach(engine.get());
    }
    bool finish(int deadline_ms = RUN_DEADLINE_MS)
    {
        return wait_until([this] { return recorder.finished > 0; }, deadline_ms);
    }
};

// Holds requests in the server's handler until the test lets them go (or a deadline passes, so
// that a failing test never hangs the server).
struct Valve
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int held = 0;

    void hold()
    {
        std::unique_lock lock(mutex);
        ++held;
        changed.notify_all();
        // Counts itself as held and wakes any waiter, then blocks the server handler until release
        // or 30 s; the count drops again when it leaves.
        changed.wait_for(lock, 30s, [this] { return open; });
        --held;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        // Opening is permanent: any later hold() returns at once, so requests after the release
        // pass freely.
        open = true;
        changed.notify_all();
    }
    int holding()
    {
        std::lock_guard lock(mutex);
        return held;
    }
};

} // namespace

// Each *_data slot feeds rows to the slot of the same name without the suffix.
class TestUsEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void page_workers_run_in_batches_of_five();
    void page_count_follows_the_listing_count_data();
    void page_count_follows_the_listing_count();
    void listings_over_the_wire();
    void failed_base_address_look_up_data();
    void failed_base_address_look_up();
    void refused_count_look_ups_warn_once_per_run();
    void page_fetch_retries_with_new_proxies_data();
    void page_fetch_retries_with_new_proxies();
    void pause_holds_workers_at_their_gates();
    void shutdown_ends_the_run_promptly_data();
    void shutdown_ends_the_run_promptly();
    void not_found_page_dump_data();
    void not_found_page_dump();
    void end_wait_data();
    void end_wait();
};

// 152 listings make 6 pages: pages 1-5 are in flight together, page 6 starts after all of them
// have ended.
void TestUsEngine::page_workers_run_in_batches_of_five()
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<int> in_flight;
    std::set<int> done;
    int search_requests = 0;
    bool first_batch_together = false;
    std::set<int> in_flight_when_6_came;
    std::set<int> done_when_6_came;

    Site site;
    site.site.route("/search", [&](const Request &request) {
        const int page = page_of(request);
        std::unique_lock lock(mutex);
        // The first search is the pair's count look-up, answered with the total only, before any
        // page worker starts.
        if (++search_requests == 1) // the count look-up
            return Reply::html(result_page(showing_of(152)));
        // Snapshots what is in flight and done when page 6 arrives, to show it waited for the
        // whole first batch.
        if (page == 6) {
            in_flight_when_6_came = in_flight;
            done_when_6_came = done;
        }
        in_flight.insert(page);
        if (in_flight.size() == 5)
            first_batch_together = true;
        changed.notify_all();
        // Pages 1-5 stay in the handler until all five are in flight together, or 10 s pass, so
        // first_batch_together is set only if the engine runs them at once; page 6 is not held.
        if (page <= 5)
            changed.wait_for(lock, 10s, [&] { return first_batch_together; });
        in_flight.erase(page);
        done.insert(page);
        changed.notify_all();
        // One listing per page, so six records are expected.
        return Reply::html(result_page(showing_of(152), {listing(QStringLiteral("Biz %1").arg(page), QString())}));
    });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Dallas, TX")});
    run.engine->start();
    QVERIFY(run.finish());

    QVERIFY(first_batch_together);
    QCOMPARE(in_flight_when_6_came, std::set<int>());
    QCOMPARE(done_when_6_came, std::set<int>({1, 2, 3, 4, 5}));
    std::vector<int> pages = site.page_worker_pages();
    std::sort(pages.begin(), pages.end());
    QCOMPARE(pages, std::vector<int>({1, 2, 3, 4, 5, 6}));
    QCOMPARE(run.recorder.records.size(), 6);
    QCOMPARE(run.recorder.totals, QList<int>{152});
    QCOMPARE(run.recorder.blocked, 0);
    QVERIFY(run.recorder.errors.isEmpty());
}

void TestUsEngine::page_count_follows_the_listing_count_data()
{
    QTest::addColumn<QString>("showing");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("total");
    QTest::newRow("30 listings, one page") << showing_of(30) << 1 << 30;
    // Pages are ceil(listings / 30): 31 gives 2, and 1,523 gives ceil(1523/30) = 51.
    QTest::newRow("31 listings, two pages") << showing_of(31) << 2 << 31;
    QTest::newRow("thousands separator") << QStringLiteral("Showing 1-30 of 1,523") << 51 << 1523;
    // A count followed by words is expected not to be read: no page worker runs and the total
    // stays 0.
    QTest::newRow("trailing words skip the pair") << QStringLiteral("Showing 1-30 of 152 results") << 0 << 0;
    QTest::newRow("zero skips the pair") << showing_of(0) << 0 << 0;
    QTest::newRow("no count element skips the pair") << QString() << 0 << 0;
}

void TestUsEngine::page_count_follows_the_listing_count()
{
    QFETCH(QString, showing);
    QFETCH(int, pages);
    QFETCH(int, total);
    Site site;
    site.site.route("/search", [&](const Request &) { return Reply::html(result_page(showing)); });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo")});
    run.engine->start();
    QVERIFY(run.finish());

    std::vector<int> requested = site.page_worker_pages();
    std::sort(requested.begin(), requested.end());
    // Page workers are expected for exactly pages 1 to pages: 2 gives {1, 2}, and 0 gives an empty
    // vector.
    std::vector<int> expected(size_t(pages), 0);
    std::iota(expected.begin(), expected.end(), 1);
    QCOMPARE(requested, expected);
    // A skipped pair still reports one total, 0.
    QCOMPARE(run.recorder.totals, QList<int>{total});
    QCOMPARE(run.recorder.blocked, 0);
    QVERIFY(run.recorder.errors.isEmpty());
    QCOMPARE(run.recorder.finished, 1);
}

// One page of listings: fields, e-mail addresses from detail pages whatever their status, the
// failed listing reported on its own, no detail request without a link; headers, query and
// cookies of the run's client.
void TestUsEngine::listings_over_the_wire()
{
    // Alpha has every field and a link; Nameless has no business-name anchor; No Link has a name
    // but no href, and its address comes from p.adr; Delta and Echo test detail pages.
    const QStringList listings = {
        listing(QStringLiteral("Alpha"), QStringLiteral("mip/alpha"))
            + QStringLiteral("<div class=\"categories\"><a>Plumbers</a><a>Drain Cleaning</a></div>"
                             "<div class=\"street-address\">1 Elm St</div>"
                             "<div class=\"phones phone\">(701) 555-0101</div>"
                             "<a class=\"track-visit-website\" href=\"https://alpha.example/\">Website</a>"),
        QStringLiteral("<h2>Nameless</h2><a href=\"mip/nameless\">more</a>"),
        QStringLiteral("<a class=\"business-name\"><span>No Link</span></a><p class=\"adr\"> 2 Oak  Ave <br>Fargo</p>"),
        listing(QStringLiteral("Delta"), QStringLiteral("mip/delta")),
        listing(QStringLiteral("Echo"), QStringLiteral("mip/echo")),
    };
    // No connection is kept, so that the dropped one is never quietly sent again by the client.
    auto closing = [](Reply reply) {
        reply.headers.push_back({"Connection", "close"});
        return reply;
    };
    Site site;
    site.site.route("/search", [&](const Request &) {
        Reply reply = closing(Reply::html(result_page(showing_of(5), listings)));
        reply.headers.push_back({"Set-Cookie", "visit=abc123; Path=/"});
        return reply;
    });
    site.site.route("/mip/alpha", [&](const Request &) {
        // The detail page answers 404, yet its mailto address is still expected in Alpha's record.
        return closing(Reply::html("<p>gone</p><a href=\"mailto:alpha@alpha.example\">mail</a>", 404));
    });
    site.site.route("/mip/delta", [&](const Request &) {
        // Two mailto links; the check below expects only the first.
        return closing(Reply::html("<a href=\"mailto:first@delta.example\">1</a> <a href=\"mailto:second@delta.example\">2</a>"));
    });
    // The connection closes with no reply: Echo still arrives without an e-mail, and this gives
    // the one expected error.
    site.site.route("/mip/echo", [](const Request &) {
        Reply reply;
        reply.close_without_reply = true;
        return reply;
    });

    // The & and the space in the keyword and the comma in the place are checked below as %26, +
    // and %2C in the query.
    const QString keyword = QStringLiteral("heating & cooling");
    const QString place = QStringLiteral("Fargo, ND");
    Run run({keyword}, {place});
    run.engine->start();
    QVERIFY(run.finish());

    // Nameless has no business-name link and yields no record.
    QCOMPARE(run.recorder.names(), QStringList({"Alpha", "Delta", "Echo", "No Link"}));
    QCOMPARE(run.recorder.errors.size(), 1);
    QCOMPARE(run.recorder.totals, QList<int>{5});
    QCOMPARE(run.recorder.blocked, 0);
    std::map<QString, ListingRecord> by_name;
    for (const ListingRecord &r : run.recorder.records)
        by_name[r.name] = r;
    // Alpha's expected address keeps a trailing ", " although no text follows it.
    const ListingRecord alpha = {QStringLiteral("Alpha"),     QStringLiteral("alpha@alpha.example"),
                                 QStringLiteral("(701) 555-0101"), QStringLiteral("1 Elm St, "),
                                 QStringLiteral("Plumbers, Drain Cleaning"), keyword, place,
                                 QStringLiteral("https://alpha.example/")};
    QCOMPARE(by_name["Alpha"], alpha);
    QCOMPARE(by_name["Delta"].email, QStringLiteral("first@delta.example"));
    QCOMPARE(by_name["Echo"].email, QString());
    QCOMPARE(by_name["No Link"].email, QString());
    QCOMPARE(by_name["No Link"].address, QStringLiteral("2 Oak  Ave Fargo"));

    // Detail pages: one request for each listing with a link, none for the rest.
    std::multiset<QByteArray> detail_paths;
    for (const Request &r : site.site.requests()) {
        if (r.path != "/search")
            detail_paths.insert(r.path);
    }
    QCOMPARE(detail_paths, std::multiset<QByteArray>({"/mip/alpha", "/mip/delta", "/mip/echo"}));

    const std::vector<Request> searches = site.requests_to("/search");
    // The count look-up and the page worker send identical queries, both with page=1.
    QCOMPARE(searches.size(), size_t(2)); // the count look-up and page 1
    for (const Request &r : searches)
        QCOMPARE(r.query, QByteArray("search_terms=heating+%26+cooling&geo_location_terms=Fargo%2C+ND&page=1"));
    const std::vector<Request> all = site.site.requests();
    // Every request, the first included, carries the user agent; each after the first sends the
    // cookie set by the first search reply, so all requests share one cookie store.
    for (size_t i = 0; i < all.size(); ++i) {
        QCOMPARE(all[i].header("user-agent"), USER_AGENT);
        if (i > 0)
            QVERIFY2(all[i].header("cookie").contains("visit=abc123"), all[i].target.constData());
    }
    // The base address look-up goes to the publisher, not through the run's client.
    QCOMPARE(site.publisher.request_count(), 1);
    QVERIFY(site.publisher.requests().front().header("user-agent") != USER_AGENT);
    // Every site request drew a proxy.
    QCOMPARE(run.host.draws.load(), int(all.size()));
}

void TestUsEngine::failed_base_address_look_up_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("look_ups");
    QTest::addColumn<bool>("found");
    // Columns: the publisher's status, how many look-ups are dropped, the look-ups expected, and
    // whether an address is found. A 404 is not retried, while dropped look-ups are retried up to
    // three in all.
    QTest::newRow("publisher answers 404") << 404 << 0 << 1 << false;
    QTest::newRow("three dropped look-ups") << 200 << 3 << 3 << false;
    QTest::newRow("third look-up answers") << 200 << 2 << 3 << true;
}

// Without a base address every pair fails its count look-up: one warning, a total of 0.
void TestUsEngine::failed_base_address_look_up()
{
    QFETCH(int, status);
    QFETCH(int, dropped);
    QFETCH(int, look_ups);
    QFETCH(bool, found);
    std::atomic<int> calls{0};
    Site site;
    site.publisher.route("/vem/yp_api", [&](const Request &) {
        Reply reply = Reply::text((site.site.base_url() + QStringLiteral("/")).toUtf8(), status);
        // The first `dropped` look-ups close without reply; with 2, calls 0 and 1 are dropped and
        // the third answers.
        reply.close_without_reply = calls++ < dropped;
        return reply;
    });
    site.site.route("/search", [](const Request &) { return Reply::html(result_page(QString())); });

    // Two keywords by two locations make four pairs; with an address, each pair makes one count
    // look-up with no count element and so no pages, which gives the four site requests below.
    Run run({QStringLiteral("plumbers"), QStringLiteral("roofers")}, {QStringLiteral("Fargo"), QStringLiteral("Austin")});
    run.engine->start();
    QVERIFY(run.finish());

    QCOMPARE(site.publisher.request_count(), look_ups);
    QCOMPARE(run.engine->api_url.has_value(), found);
    // Without an address, the run reports one block and never contacts the site.
    QCOMPARE(run.recorder.blocked, found ? 0 : 1);
    QCOMPARE(site.site.request_count(), found ? 4 : 0);
    QCOMPARE(run.recorder.totals, QList<int>{0});
    QVERIFY(run.recorder.errors.isEmpty());
    QCOMPARE(run.recorder.finished, 1);
}

// The site refuses every count look-up of three pairs: one warning per run, and a second run
// looks up its base address again and warns again.
void TestUsEngine::refused_count_look_ups_warn_once_per_run()
{
    Site site;
    site.site.route("/search", [](const Request &) { return Reply::html("<p>Forbidden</p>", 403); });

    // Each round builds a new engine while the server counters keep growing, so round r expects
    // 3·r count look-ups and r publisher look-ups.
    for (int round = 1; round <= 2; ++round) {
        Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo"), QStringLiteral("Austin"), QStringLiteral("Reno")});
        run.engine->start();
        QVERIFY(run.finish());
        // Three refused pairs still give a single ip_blocked signal per run.
        QCOMPARE(run.recorder.blocked, 1);
        QVERIFY(run.engine->ip_blocked_yellowpages);
        QCOMPARE(run.recorder.totals, QList<int>{0});
        QCOMPARE(site.site.request_count(), 3 * round);
        QCOMPARE(site.publisher.request_count(), round);
    }
}

void TestUsEngine::page_fetch_retries_with_new_proxies_data()
{
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("records");
    // With 2 drops, the page fetch succeeds on its third attempt; with 3, every attempt fails and
    // the page is given up.
    QTest::newRow("third attempt answers") << 2 << 1;
    QTest::newRow("given up after three") << 3 << 0;
}

void TestUsEngine::page_fetch_retries_with_new_proxies()
{
    QFETCH(int, dropped);
    QFETCH(int, records);
    std::atomic<int> searches{0};
    Site site;
    site.site.route("/search", [&](const Request &) {
        Reply reply = Reply::html(result_page(showing_of(12), {listing(QStringLiteral("Solo"), QString())}));
        // The count look-up answers; the page worker's first attempts are dropped.
        // Connections are not kept, so that a dropped one is never quietly tried again by the client.
        reply.headers.push_back({"Connection", "close"});
        const int n = searches++;
        // n is 0 for the count look-up; requests 1 to dropped are closed without reply.
        reply.close_without_reply = n >= 1 && n <= dropped;
        return reply;
    });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo")});
    run.engine->start();
    QVERIFY(run.finish());

    // One count look-up plus at most three page attempts: both dropped 2 and dropped 3 give 1 + 3,
    // since no fourth attempt is made.
    QCOMPARE(searches.load(), 1 + std::min(dropped + 1, 3));
    QCOMPARE(run.host.draws.load(), searches.load());
    QCOMPARE(run.recorder.records.size(), records);
    QCOMPARE(run.recorder.errors.size(), records == 0 ? 1 : 0);
    if (records == 0)
        QVERIFY2(run.recorder.errors.front().contains(QLatin1String("page 1")), qPrintable(run.recorder.errors.front()));
    QCOMPARE(run.recorder.totals, QList<int>{12});
}

// Paused before the start, the engine thread waits at the pair gate; paused while a page is
// being fetched, that fetch completes and its listing workers wait at their gates. "Paused"
// keeps arriving while they wait; resume lets the run finish.
void TestUsEngine::pause_holds_workers_at_their_gates()
{
    Valve valve;
    std::atomic<int> searches{0};
    Site site;
    site.site.route("/search", [&](const Request &) {
        if (searches++ == 1)
            valve.hold(); // the page worker's fetch
        return Reply::html(result_page(showing_of(3), {listing("A", "mip/a"), listing("B", "mip/b"), listing("C", "mip/c")}));
    });
    // Detail pages fall through to this handler, so every record gets the same mailto address.
    site.site.fallback([](const Request &) { return Reply::html("<a href=\"mailto:x@y.example\">m</a>"); });
    // Opens the valve on any exit, so a failed check does not leave a handler blocked for 30 s.
    auto open_valve = qScopeGuard([&] { valve.release(); });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo")});
    // Paused before start, the engine makes no request, while "Paused" keeps arriving; five of
    // these are awaited.
    run.engine->pause();
    run.engine->start();
    QVERIFY(wait_until([&] { return run.recorder.paused >= 5; }));
    QCOMPARE(site.site.request_count(), 0);
    run.engine->resume();

    // Pauses only once the page fetch is inside the handler, so the pause lands mid-fetch.
    QVERIFY(wait_until([&] { return valve.holding() == 1; }));
    run.engine->pause();
    const int paused_before = run.recorder.paused;
    valve.release();
    // Three listing workers asking about ten times a second each.
    QVERIFY(wait_until([&] { return run.recorder.paused >= paused_before + 15; }));
    // Only the count look-up and the page fetch so far; no detail page is asked for while paused.
    QCOMPARE(site.site.request_count(), 2);
    QVERIFY(run.recorder.records.isEmpty());
    QVERIFY(run.engine->isRunning());

    run.engine->resume();
    QVERIFY(run.finish());
    QCOMPARE(run.recorder.names(), QStringList({"A", "B", "C"}));
    QCOMPARE(run.recorder.records.front().email, QStringLiteral("x@y.example"));
    // The count look-up, the page fetch and three detail pages.
    QCOMPARE(site.site.request_count(), 5);
}

void TestUsEngine::shutdown_ends_the_run_promptly_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("page fetch in flight") << false;
    QTest::newRow("listing workers paused at their gates") << true;
}

void TestUsEngine::shutdown_ends_the_run_promptly()
{
    QFETCH(bool, paused);
    Valve valve;
    std::atomic<int> searches{0};
    Site site;
    site.site.route("/search", [&](const Request &) {
        // 60 listings make two pages, and both page workers' fetches are held.
        if (searches++ > 0)
            valve.hold(); // the page workers' fetches
        return Reply::html(result_page(showing_of(60), {listing("A", "mip/a"), listing("B", "mip/b")}));
    });
    auto open_valve = qScopeGuard([&] { valve.release(); });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo")});
    run.engine->start();
    QVERIFY(wait_until([&] { return valve.holding() == 2; }));
    // When paused, releasing the fetches lets the listing workers reach their gates; ten further
    // "Paused" signals confirm they are waiting there.
    if (paused) {
        run.engine->pause();
        const int paused_before = run.recorder.paused;
        valve.release();
        QVERIFY(wait_until([&] { return run.recorder.paused >= paused_before + 10; }));
    }

    QElapsedTimer timer;
    timer.start();
    // shutdown must return within 3 s with the thread stopped, either while fetches are still held
    // (the valve opens only afterwards, through the guard) or while workers wait paused.
    run.engine->shutdown();
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(!run.engine->isRunning());
    QVERIFY(run.finish());
    // The count look-up and two page fetches, nothing more.
    QCOMPARE(site.site.request_count(), 3);
    QVERIFY(run.recorder.records.isEmpty());
    QVERIFY(run.recorder.errors.isEmpty());
    // A run shut down this way reports no total at all.
    QVERIFY(run.recorder.totals.isEmpty());
    QCOMPARE(run.recorder.blocked, 0);
}

void TestUsEngine::not_found_page_dump_data()
{
    QTest::addColumn<bool>("debug");
    QTest::newRow("debug mode") << true;
    QTest::newRow("normal") << false;
}

// Under debug mode only: the statuses on the console, and a result page answered with 404
// written, address first, to the dump file (its listings are still read).
void TestUsEngine::not_found_page_dump()
{
    QFETCH(bool, debug);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto platform = std::make_shared<FakePlatform>();
    // The dump file is expected in the temporary directory set as the fake platform's working
    // directory.
    platform->cwd = dir.path();
    ScopedPlatform scoped(platform);
    const bool was = DEBUG_MODE;
    DEBUG_MODE = debug;
    // DEBUG_MODE is global, and the guard restores it even when a check fails.
    auto restore = qScopeGuard([was] { DEBUG_MODE = was; });

    std::atomic<int> searches{0};
    const QByteArray gone = result_page(showing_of(1), {listing("Gone", "mip/gone")});
    Site site;
    site.site.route("/search", [&](const Request &) {
        // The count look-up answers 200; the page fetch answers 404 with one listing, which is
        // still read.
        return searches++ == 0 ? Reply::html(result_page(showing_of(1))) : Reply::html(gone, 404);
    });

    // The space in "a b" shows up as a+b in the dumped address.
    Run run({QStringLiteral("a b")}, {QStringLiteral("Fargo")});
    // Created before start, so console output is caught from the engine's first line.
    StdoutCapture console;
    run.engine->start();
    const bool finished = run.finish();
    const QByteArray printed = console.text();
    QVERIFY(finished);
    QCOMPARE(run.recorder.names(), QStringList{"Gone"});
    // The detail page is the server's default 404 reply.
    QCOMPARE(printed, debug ? QByteArray("getting total count: 200\nprocessing page: 404\ngetting email: 404\n") : QByteArray());

    QFile dump(dir.filePath(QStringLiteral("404_processing_pages.html")));
    QCOMPARE(dump.exists(), debug);
    if (debug) {
        QVERIFY(dump.open(QIODevice::ReadOnly));
        const QByteArray address = (site.site.base_url() + QStringLiteral("/search?search_terms=a+b&geo_location_terms=Fargo&page=1")).toUtf8();
        // Dump layout: the full request address, a line feed, then the raw body of the 404 page.
        QCOMPARE(dump.readAll(), address + '\n' + gone);
    }
}

void TestUsEngine::end_wait_data()
{
    QTest::addColumn<bool>("other_worker");
    QTest::newRow("no other worker") << false;
    QTest::newRow("another worker stays alive") << true;
}

// After the total, the run waits for other live workers of the program: not at all when there
// are none, at most 2.1 s otherwise.
void TestUsEngine::end_wait()
{
    QFETCH(bool, other_worker);
    Site site;
    site.site.route("/search", [](const Request &) { return Reply::html(result_page(QString())); });

    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::thread other;
    if (other_worker) {
        // The extra thread is started through LiveThreads so the run sees it as another live
        // worker; it blocks until cleanup or 30 s.
        other = LiveThreads::spawn([&] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 30s, [&] { return release; });
        });
    }
    // Releases and joins the extra worker on every exit; the lock is dropped before notify_all.
    auto cleanup = qScopeGuard([&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        if (other.joinable())
            other.join();
    });

    Run run({QStringLiteral("plumbers")}, {QStringLiteral("Fargo")});
    run.engine->start();
    QVERIFY(run.finish());
    QCOMPARE(run.recorder.totals, QList<int>{0});
    // Milliseconds from the total signal to the thread's finished signal.
    const qint64 waited = run.recorder.finished_at - run.recorder.total_at;
    // The bounds leave room for a loaded machine: at least 2 s with a live worker, and under 1.5 s
    // without one.
    if (other_worker)
        QVERIFY2(waited >= 2000 && waited < 6000, qPrintable(QString::number(waited)));
    else
        QVERIFY2(waited < 1500, qPrintable(QString::number(waited)));
}

// QTEST_GUILESS_MAIN builds a main with a QCoreApplication that runs every slot; the .moc include
// supplies the meta-object code for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(TestUsEngine)
#include "tst_us_engine.moc"
