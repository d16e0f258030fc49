/*
 * Drives the listing engine against a local FakeServer. The engine sends its look-up requests to
 * LOOKUP, its page searches to SEARCH, and listing pages fall through to the server's fallback
 * handler. FastJustdial shrinks the engine's time unit. FakeHost stands in for EngineHost,
 * counting proxy draws and resume-button requests. Events collects the engine's signals on the
 * test thread, and each test then inspects the server's recorded requests, the collected events
 * and LiveThreads::count() to check ordering, retries, pausing and thread limits.
 */
#include "FakeServer.h"
#include "TestUtil.h"

#include "engines/EngineHost.h"
#include "engines/LiveThreads.h"
#include "engines/UserAgentSource.h"
#include "engines/justdial.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using Reply = FakeServer::Reply;
using Request = FakeServer::Request;

namespace {

// Paths the fake server routes on; any other path, such as a listing page, reaches the fallback
// handler.
constexpr char LOOKUP[] = "/webmain/ftxt.php";
constexpr char SEARCH[] = "/api/india_api_write/20march2020-live/searchziva.php";

// Offers no proxy but counts each draw, so a test can compare the count with the number of
// requests made. Resume-button calls are kept under a mutex because the engine and its workers
// make them from their own threads.
class FakeHost : public EngineHost
{
public:
    std::optional<ProxyMapping> get_random_proxy() override
    {
        ++draws;
        return std::nullopt;
    }

    void show_resume_on_pause_button(quint64 run_id) override
    {
        std::lock_guard lock(m_mutex);
        m_resume_calls.push_back(run_id);
    }

    // Returns a copy taken under the lock, so the test can compare it while the engine may still
    // be appending.
    std::vector<quint64> resume_calls()
    {
        std::lock_guard lock(m_mutex);
        return m_resume_calls;
    }

    std::atomic<int> draws{0};

private:
    std::mutex m_mutex;
    std::vector<quint64> m_resume_calls;
};

// The engine with a short time unit, so the one-second steps take milliseconds.
class FastJustdial : public justdial
{
public:
    FastJustdial(QStringList keywords, QStringList locations, const QString &base,
                 std::chrono::milliseconds unit = 20ms)
        : justdial(std::move(keywords), std::move(locations), base)
    {
        // Set after the base constructor has run, so every wait the engine measures in this unit
        // is scaled down; 20 ms is the default.
        time_unit = unit;
    }
};

// The engine's signals as they reach the test's thread.
class Events : public QObject
{
public:
    // The receiver is this object, which lives on the test thread, so the lambdas run there one at
    // a time and the lists need no lock. `order` interleaves "record" and "finished", so tests can
    // check whether a worker's record came after the run ended.
    explicit Events(justdial &engine)
    {
        connect(&engine, &ScrapeEngine::update_result, this, [this](const ListingRecord &record) {
            records.append(record);
            order.append(QStringLiteral("record"));
        });
        connect(&engine, &ScrapeEngine::status_changed, this, [this](const QString &status) { statuses.append(status); });
        connect(&engine, &ScrapeEngine::ip_blocked, this, [this] { ++ip_blocked; });
        connect(&engine, &justdial::ip_blocked_for_justdial, this, [this] { ++blocked_for_justdial; });
        connect(&engine, &QThread::finished, this, [this] {
            ++finished;
            order.append(QStringLiteral("finished"));
        });
    }

    QList<ListingRecord> records;
    QStringList statuses;
    QStringList order;
    int ip_blocked = 0;
    int blocked_for_justdial = 0;
    int finished = 0;
};

// Builds {"results":[{"id":id,"value":name}]}. The id is a QJsonValue, so tests can send it as a
// number or as text.
QByteArray lookup_json(const QJsonValue &id, const QString &name)
{
    const QJsonObject first{{QStringLiteral("id"), id}, {QStringLiteral("value"), name}};
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{first}}}).toJson(QJsonDocument::Compact);
}

// Puts the given value at index 32 of a 34-element row, after 32 filler strings. That index is
// where the listing address is placed throughout these tests.
QJsonArray row_with(const QJsonValue &address)
{
    QJsonArray row;
    for (int i = 0; i < 32; ++i)
        row.append(QStringLiteral("f%1").arg(i));
    row.append(address);
    row.append(QStringLiteral("after"));
    return row;
}

// Wraps the rows as {"results":{"data":rows}}, the shape of a page-search reply.
QByteArray page_json(const QJsonArray &rows)
{
    const QJsonObject results{{QStringLiteral("data"), rows}};
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson(QJsonDocument::Compact);
}

QByteArray page_of_addresses(const QStringList &addresses)
{
    QJsonArray rows;
    for (const QString &address : addresses)
        rows.append(row_with(address));
    return page_json(rows);
}

// A page with no rows; replying with it to a page search ends that keyword/location pair.
const QByteArray EMPTY_PAGE = R"({"results":{"data":[]}})";

// The email is built from the name, and one category holds an &amp; entity, so the expected record
// shows both the copied name and the decoded '&'.
QByteArray listing_html(const QByteArray &name)
{
    return "<html><script>var d={\"name\":\"" + name + "\",\"email\":\"" + name
           + "@example.in\",\"VNumber\":\"+91 98200 00000\",\"address\":\"1 Main Road\",\"website\":\"www.example.in\","
             "\"catarray\":[{\"catname\":\"Plumbers\"},{\"catname\":\"Pipe &amp; Fittings\"}]};</script></html>";
}

// Where `expected` appears in `request`'s headers in the same order, with the same values;
// the reason when it does not.
QString headers_in_order(const Request &request, const std::vector<std::pair<QByteArray, QByteArray>> &expected)
{
    // `from` moves past each match, so every expected name must appear after the previous one. For
    // example, if a request sends user-agent before accept, then with expected {accept,
    // user-agent} the search for user-agent starts after accept, fails, and reports "missing or
    // out of order".
    qsizetype from = 0;
    for (const auto &[name, value] : expected) {
        qsizetype found = -1;
        for (qsizetype i = from; i < qsizetype(request.headers.size()); ++i) {
            if (request.headers[i].first.compare(name, Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return QStringLiteral("header %1 missing or out of order").arg(QString::fromLatin1(name));
        // A null expected value checks only that the header is present, for headers whose value is
        // drawn at random.
        if (!value.isNull() && request.headers[found].second != value)
            return QStringLiteral("header %1 is \"%2\"").arg(QString::fromLatin1(name),
                                                            QString::fromLatin1(request.headers[found].second));
        from = found + 1;
    }
    return QString();
}

bool has_header(const Request &request, const QByteArray &name)
{
    for (const auto &header : request.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Keeps the server's recording order, which the tests use to check request order.
std::vector<Request> requests_to(const FakeServer &server, const QByteArray &path)
{
    std::vector<Request> out;
    for (const Request &request : server.requests()) {
        if (request.path == path)
            out.push_back(request);
    }
    return out;
}

// Reads the counter under the engine's status_lock, the same lock the tests expect the engine and
// its workers to use when they update it.
int failed_requests_of(justdial &engine)
{
    std::lock_guard lock(engine.status_lock);
    return engine.failed_requests;
}

// Exact header values that headers_in_order compares byte for byte.
const QByteArray BROWSER_ACCEPT =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8";
const QByteArray SEC_CH_UA = R"("Not(A:Brand";v="99", "Brave";v="133", "Chromium";v="133")";

} // namespace

class TestJustdialEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void requests_carry_headers_and_queries_in_order();
    void category_id_in_page_query_data();
    void category_id_in_page_query();
    void lookup_attempts_data();
    void lookup_attempts();
    void second_lookup_failure_ends_run_at_once();

    void failure_counter_data();
    void failure_counter();
    void page_search_failures_pause_until_resume();
    void failures_broken_by_a_success_give_no_warning();

    void rows_pairs_and_records();
    void unreadable_page_ends_its_pair_data();
    void unreadable_page_ends_its_pair();
    void listing_replies_data();
    void listing_replies();
    void listing_page_charset_data();
    void listing_page_charset();

    void listing_workers_are_throttled();
    void end_wait_is_bounded_and_workers_outlive_the_run();
    void paused_workers_end_after_the_run();
    void shutdown_is_prompt_data();
    void shutdown_is_prompt();
};

void TestJustdialEngine::init()
{
    // Every test starts with no worker of an earlier one alive.
    QVERIFY(wait_until([] { return LiveThreads::count() == 1; }, 5000));
}

// One keyword/location pair. Page 1 holds one listing and page 2 is empty, and the fallback serves
// the listing. The test checks the exact query and header order of all three request kinds, the
// resulting record, and that each request drew a proxy.
void TestJustdialEngine::requests_carry_headers_and_queries_in_order()
{
    FakeServer server;
    FakeHost host;
    std::atomic<int> searches{0};
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(14029039, "Plumbing Contractors")); });
    const QString listing_url = server.base_url() + "/listing/sharma";
    server.route(SEARCH, [&](const Request &) {
        // Only the first page search returns the listing; every later one gets the empty page,
        // which ends the pair after page 2.
        return Reply::json(++searches == 1 ? page_of_addresses({listing_url}) : EMPTY_PAGE);
    });
    server.fallback([](const Request &) { return Reply::html(listing_html("Sharma & Sons")); });

    // The '&' and the spaces in the keyword exercise form encoding: "Plumbers & Co" must reach the
    // look-up query as Plumbers+%26+Co.
    FastJustdial engine({"Plumbers & Co"}, {"New Delhi"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.finished == 1 && events.records.size() == 1; }));

    // The look-up.
    const std::vector<Request> lookups = requests_to(server, LOOKUP);
    QCOMPARE(lookups.size(), size_t(1));
    QCOMPARE(lookups[0].method, QByteArray("GET"));
    QCOMPARE(lookups[0].query, QByteArray("source=77&wap=77&version=2.9&user=1&search=Plumbers+%26+Co&city=New+Delhi"
                                          "&dtcity=&area=&dlat=&dlon=&freetext=1&voice=&act=&case=auto_search"
                                          "&dtarea=&format=1&vs=1601"));
    // The user-agent value is left null here because it is drawn per run; it is checked against
    // the agent list below.
    QString problem = headers_in_order(lookups[0], {{"accept", BROWSER_ACCEPT},
                                                    {"accept-language", "en-US,en;q=0.8"},
                                                    {"cache-control", "max-age=0"},
                                                    {"priority", "u=0, i"},
                                                    {"sec-ch-ua", SEC_CH_UA},
                                                    {"sec-ch-ua-mobile", "?0"},
                                                    {"sec-ch-ua-platform", "\"macOS\""},
                                                    {"sec-fetch-dest", "document"},
                                                    {"sec-fetch-mode", "navigate"},
                                                    {"sec-fetch-site", "none"},
                                                    {"sec-fetch-user", "?1"},
                                                    {"sec-gpc", "1"},
                                                    {"upgrade-insecure-requests", "1"},
                                                    {"user-agent", QByteArray()}});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The look-up's agent must be one of UserAgentSource's entries of the single browser kind
    // filtered for here.
    QStringList chrome_agents;
    const UserAgentSource agents;
    for (const UserAgentSource::Entry &entry : agents.entries()) {
        if (entry.browser == UserAgentSource::Browser::Chrome)
            chrome_agents.append(entry.text);
    }
    QVERIFY(chrome_agents.contains(QString::fromUtf8(lookups[0].header("user-agent"))));

    // The page searches: pages 1 and 2 of the pair, the second one empty.
    const std::vector<Request> pages = requests_to(server, SEARCH);
    QCOMPARE(pages.size(), size_t(2));
    for (int i = 0; i < 2; ++i) {
        // The page query carries the look-up's value as `search` and its id as `national_catid`,
        // not the user's keyword; `pg_no` counts from 1.
        QCOMPARE(pages[i].query, "city=New+Delhi&area=&lat=&long=&darea_flg=0&case=spcall&stype=category_list"
                                 "&search=Plumbing+Contractors&national_catid=14029039&nextdocid=&attribute_values="
                                 "&basedon=&sortby=&nearme=0&max=10&pg_no="
                                     + QByteArray::number(i + 1));
        // The Host header is fixed, independent of the server actually contacted, and must come
        // first among these headers.
        problem = headers_in_order(pages[i], {{"Host", "www.justdial.com"},
                                              {"user-agent", QByteArray()},
                                              {"wert", "MTQwMjkwMzlNdW1iYWlQbHVtYmVyU1NQaXBlRml0dGluZ0V4cG9ydGVycw=="},
                                              {"content-type", "application/json"},
                                              {"accept", "*/*"},
                                              {"referer", "https://www.justdial.com/Mumbai/Plumber-SS-Pipe-Fitting-"
                                                          "Exporters/nct-14029039"},
                                              {"accept-language", "en-US"},
                                              {"x-requested-with", "com.justdial.jdlite"}});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    QCOMPARE(pages[0].header("wert").size(), 60);
    // One user agent, of any browser, for every page search of the engine.
    QVERIFY(!pages[0].header("user-agent").isEmpty());
    QCOMPARE(pages[1].header("user-agent"), pages[0].header("user-agent"));

    // The listing page.
    const std::vector<Request> all = server.requests();
    const auto listing = std::find_if(all.begin(), all.end(),
                                      [](const Request &r) { return r.path == "/listing/sharma"; });
    QVERIFY(listing != all.end());
    // Listing requests use a different accept-language weight than the look-up, send no
    // cache-control, and carry one fixed user agent.
    problem = headers_in_order(*listing, {{"accept", BROWSER_ACCEPT},
                                          {"accept-language", "en-US,en;q=0.7"},
                                          {"priority", "u=0, i"},
                                          {"sec-ch-ua", SEC_CH_UA},
                                          {"sec-ch-ua-mobile", "?0"},
                                          {"sec-ch-ua-platform", "\"macOS\""},
                                          {"sec-fetch-dest", "document"},
                                          {"sec-fetch-mode", "navigate"},
                                          {"sec-fetch-site", "none"},
                                          {"sec-fetch-user", "?1"},
                                          {"sec-gpc", "1"},
                                          {"upgrade-insecure-requests", "1"},
                                          {"user-agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/"
                                                         "537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36"}});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QVERIFY(!has_header(*listing, "cache-control"));

    // The record: extracted values, the canonical category name and the pair's location.
    const ListingRecord expected{"Sharma & Sons", "Sharma & Sons@example.in", "+91 98200 00000", "1 Main Road",
                                 "Plumbers, Pipe & Fittings", "Plumbing Contractors", "New Delhi", "www.example.in"};
    QCOMPARE(events.records.first(), expected);
    // A proxy was drawn for every request.
    QCOMPARE(host.draws.load(), int(all.size()));
    QCOMPARE(events.ip_blocked, 0);
    QCOMPARE(events.blocked_for_justdial, 0);
}

void TestJustdialEngine::category_id_in_page_query_data()
{
    QTest::addColumn<QByteArray>("id_json");
    QTest::addColumn<QString>("expected");

    // The rows show the id copied into the query as the server wrote it. A number written with an
    // exponent comes out as a plain integer. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so the digits must survive without a round trip through double. A fraction keeps its
    // decimals, and a text id keeps its leading zeros.
    QTest::newRow("integral number") << QByteArray("14029039") << "14029039";
    QTest::newRow("written with exponent") << QByteArray("1.4029039e7") << "14029039";
    QTest::newRow("beyond double precision") << QByteArray("9007199254740993") << "9007199254740993";
    QTest::newRow("fraction") << QByteArray("10379.5") << "10379.5";
    QTest::newRow("text unchanged") << QByteArray("\"0010379\"") << "0010379";
}

void TestJustdialEngine::category_id_in_page_query()
{
    QFETCH(QByteArray, id_json);
    QFETCH(QString, expected);

    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [&](const Request &) {
        // The reply is spliced from raw bytes, so the id reaches the engine in the exact textual
        // form of the row.
        return Reply::json(R"({"results":[{"id":)" + id_json + R"(,"value":"Plumbers"}]})");
    });
    server.route(SEARCH, [](const Request &) { return Reply::json(EMPTY_PAGE); });
    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url());
    engine.parent = &host;
    engine.start();
    // The single page search returns the empty page, so the run ends without help and the test can
    // simply wait on the thread.
    QVERIFY(engine.wait(QDeadlineTimer(10000)));
    const std::vector<Request> pages = requests_to(server, SEARCH);
    QCOMPARE(pages.size(), size_t(1));
    QCOMPARE(pages[0].query_value("national_catid"), expected);
}

// Each look-up takes the next status, and the last one repeats once the list is used up. A failed
// look-up is tried five times in all, and a 200 is never retried. In "last failed reply still
// readable", Mumbai fails four times and then reads the good body from the 403; Pune's look-up
// then sees 403 on all five tries, giving 10 calls.
void TestJustdialEngine::lookup_attempts_data()
{
    QTest::addColumn<QList<int>>("statuses"); // 0: the connection closes without a reply
    QTest::addColumn<QByteArray>("last_body");
    QTest::addColumn<bool>("found");
    // Look-ups of the run: the second pair's repeats the last reply.
    QTest::addColumn<int>("total_calls");

    const QByteArray good = lookup_json(10379, "Plumbers");
    QTest::newRow("success on the fifth attempt") << QList<int>{500, 0, 503, 429, 200} << good << true << 6;
    QTest::newRow("five failed replies") << QList<int>{500, 500, 500, 500, 500} << QByteArray("blocked") << false
                                         << 5;
    QTest::newRow("five without reply") << QList<int>{0, 0, 0, 0, 0} << QByteArray() << false << 5;
    QTest::newRow("last failed reply still readable") << QList<int>{500, 500, 500, 500, 403} << good << true << 10;
    QTest::newRow("200 that is not JSON") << QList<int>{200} << QByteArray("<html>") << false << 1;
    QTest::newRow("200 with empty results") << QList<int>{200} << QByteArray(R"({"results":[]})") << false << 1;
    QTest::newRow("200 without value") << QList<int>{200} << QByteArray(R"({"results":[{"id":1}]})") << false << 1;
    QTest::newRow("200 without id") << QList<int>{200} << QByteArray(R"({"results":[{"value":"P"}]})") << false << 1;
}

void TestJustdialEngine::lookup_attempts()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, last_body);
    QFETCH(bool, found);
    QFETCH(int, total_calls);

    FakeServer server;
    FakeHost host;
    std::atomic<int> calls{0};
    server.route(LOOKUP, [&](const Request &) {
        // Clamping makes every call past the list repeat the last status, and only that last
        // status carries `last_body`. A status of 0 makes the server drop the connection.
        const int index = std::min<int>(calls++, statuses.size() - 1);
        Reply reply = Reply::json(index == statuses.size() - 1 ? last_body : QByteArray("blocked"), statuses[index]);
        reply.close_without_reply = statuses[index] == 0;
        return reply;
    });
    server.route(SEARCH, [](const Request &) { return Reply::json(EMPTY_PAGE); });

    const auto unit = 20ms;
    FastJustdial engine({"plumber"}, {"Mumbai", "Pune"}, server.base_url(), unit);
    engine.parent = &host;
    Events events(engine);
    QElapsedTimer timer;
    timer.start();
    engine.start();
    QVERIFY(engine.wait(QDeadlineTimer(10000)));
    const qint64 elapsed = timer.elapsed();
    QVERIFY(wait_until([&] { return events.finished == 1; }));

    const int failed_attempts = int(std::count_if(statuses.begin(), statuses.end(), [](int s) { return s != 200; }));
    // One second between attempts, the fifth failure included.
    QVERIFY(elapsed >= failed_attempts * unit.count());
    // ip_blocked is emitted exactly once, and only when the look-up finally fails.
    QCOMPARE(events.ip_blocked, found ? 0 : 1);
    QCOMPARE(calls.load(), total_calls);
    // Found: both pairs are walked. Not found: no page search and no further pair.
    QCOMPARE(requests_to(server, SEARCH).size(), size_t(found ? 2 : 0));
    // Look-up failures never count towards the blocking warning.
    QCOMPARE(failed_requests_of(engine), 0);
    QCOMPARE(events.blocked_for_justdial, 0);
}

// Mumbai's look-up succeeds and starts a slow listing worker. Pune's five look-ups all get 403,
// which ends the run: 1 + 5 = 6 look-ups. The run must finish without waiting for the worker.
void TestJustdialEngine::second_lookup_failure_ends_run_at_once()
{
    FakeServer server;
    FakeHost host;
    std::atomic<int> lookups{0};
    server.route(LOOKUP, [&](const Request &) {
        return ++lookups == 1 ? Reply::json(lookup_json(1, "Plumbers")) : Reply::json("blocked", 403);
    });
    std::atomic<int> searches{0};
    const QString listing_url = server.base_url() + "/listing/slow";
    server.route(SEARCH, [&](const Request &) {
        return Reply::json(++searches == 1 ? page_of_addresses({listing_url}) : EMPTY_PAGE);
    });
    server.fallback([](const Request &) {
        Reply reply = Reply::html(listing_html("Slow"));
        reply.delay = 2000ms;
        return reply;
    });

    // With a 100 ms unit the end wait would outlast the slow listing; it must be skipped.
    FastJustdial engine({"plumber"}, {"Mumbai", "Pune"}, server.base_url(), 100ms);
    engine.parent = &host;
    std::atomic<int> alive_at_end{0};
    // A direct connection runs the lambda on the engine thread as finished is emitted, so the
    // count is taken before any worker could end.
    connect(&engine, &QThread::finished, &engine, [&] { alive_at_end = LiveThreads::count(); },
            Qt::DirectConnection);
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.finished == 1; }));
    QCOMPARE(events.ip_blocked, 1);
    QCOMPARE(lookups.load(), 6);
    // The main thread and the listing worker (the engine thread no longer counts once it ends).
    QCOMPARE(alive_at_end.load(), 2);
    // The first pair's worker still delivers its record after the end.
    QVERIFY(wait_until([&] { return events.records.size() == 1; }));
    QCOMPARE(events.order, QStringList({"finished", "record"}));
    QCOMPARE(events.records.first().location, QStringLiteral("Mumbai"));
}

// check_failed_requests is called directly on an engine that is never started, and the base URL is
// never contacted. Fifty consecutive failures emit one warning, pause the engine, ask the host for
// a resume button and reset the count to 0. Later failures count up again without a second warning
// until resume() or a success clears the warning state. resume() also unpauses and clears a
// partial count; a success does neither to the pause.
void TestJustdialEngine::failure_counter_data()
{
    // F<n>: n replies of status 500; Z<n>: n requests without reply; S: a 200; R: resume.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<int>("count_after");

    QTest::newRow("49 failures") << "F49" << 0 << false << 49;
    QTest::newRow("50 failures") << "F50" << 1 << true << 0;
    QTest::newRow("no reply counts as a failure") << "F30 Z20" << 1 << true << 0;
    QTest::newRow("49, a success, 49") << "F49 S F49" << 0 << false << 49;
    QTest::newRow("warned: 50 more give no second warning") << "F50 F55" << 1 << true << 55;
    QTest::newRow("resume starts the count again") << "F50 R F50" << 2 << true << 0;
    QTest::newRow("resume clears a partial count") << "F50 F30 R F49" << 1 << false << 49;
    QTest::newRow("a success clears the warning, not the pause") << "F50 S F50" << 2 << true << 0;
}

void TestJustdialEngine::failure_counter()
{
    QFETCH(QString, script);
    QFETCH(int, warnings);
    QFETCH(bool, paused);
    QFETCH(int, count_after);

    FakeHost host;
    FastJustdial engine({}, {}, QStringLiteral("http://127.0.0.1:9"));
    engine.parent = &host;
    Events events(engine);
    // Each step is a letter followed by a repeat count read with mid(1).toInt(); "S" and "R" stand
    // alone.
    for (const QString &step : script.split(u' ')) {
        if (step == u"R") {
            engine.resume();
        } else if (step == u"S") {
            engine.check_failed_requests(200);
        } else {
            const int status = step.startsWith(u'Z') ? 0 : 500;
            for (int i = 0; i < step.mid(1).toInt(); ++i)
                engine.check_failed_requests(status);
        }
    }
    QCOMPARE(events.blocked_for_justdial, warnings);
    QCOMPARE(int(events.statuses.count(QStringLiteral("Paused"))), warnings);
    // Every warning asks the host for exactly one resume button, for this engine's run id.
    QCOMPARE(host.resume_calls(), std::vector<quint64>(size_t(warnings), engine.run_id()));
    QCOMPARE(engine.is_paused(), paused);
    QCOMPARE(failed_requests_of(engine), count_after);
}

void TestJustdialEngine::page_search_failures_pause_until_resume()
{
    FakeServer server;
    FakeHost host;
    std::atomic<int> searches{0};
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    server.route(SEARCH, [&](const Request &) {
        const int n = ++searches;
        if (n > 50)
            return Reply::json(EMPTY_PAGE);
        Reply reply = Reply::json("busy", 503);
        // Every tenth failure drops the connection, so 5 of the 50 failures are no-reply failures
        // counted alongside the 503s.
        reply.close_without_reply = n % 10 == 0;
        return reply;
    });

    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] {
        return events.blocked_for_justdial == 1 && events.statuses.contains(QStringLiteral("Paused"))
               && !host.resume_calls().empty();
    }));
    // The wait condition requires all three signs of the warning before the state is checked.
    QCOMPARE(host.resume_calls(), std::vector<quint64>{engine.run_id()});
    // The engine waits at its gate: no 51st request, still paused, the run goes on.
    QCOMPARE(searches.load(), 50);
    QVERIFY(engine.isRunning());
    QVERIFY(engine.is_paused());

    engine.resume();
    QVERIFY(wait_until([&] { return events.finished == 1; }));
    QCOMPARE(searches.load(), 51);
    QCOMPARE(events.blocked_for_justdial, 1);
    QCOMPARE(failed_requests_of(engine), 0);
}

// Each city gets 49 failures and then the empty page: 98 failures and 100 searches in all, but the
// success between the cities breaks the run, so the count never reaches 50.
void TestJustdialEngine::failures_broken_by_a_success_give_no_warning()
{
    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    std::mutex mutex;
    QMap<QString, int> per_city;
    server.route(SEARCH, [&](const Request &request) {
        std::lock_guard lock(mutex);
        if (++per_city[request.query_value("city")] <= 49)
            return Reply::json("busy", 500);
        return Reply::json(EMPTY_PAGE);
    });

    FastJustdial engine({"plumber"}, {"Mumbai", "Pune"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.finished == 1; }));
    QCOMPARE(requests_to(server, SEARCH).size(), size_t(100));
    QCOMPARE(events.blocked_for_justdial, 0);
    QVERIFY(host.resume_calls().empty());
    QVERIFY(!events.statuses.contains(QStringLiteral("Paused")));
}

// Two keywords times two cities give four pairs. Only page 1 has rows: six per pair, two of them
// with a usable address, so 8 listings. The slow first pair shows that its workers do not hold
// back the later pairs.
void TestJustdialEngine::rows_pairs_and_records()
{
    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &request) {
        return request.query_value("search") == u"plumber" ? Reply::json(lookup_json(100, "Plumbing Contractors"))
                                                          : Reply::json(lookup_json(200, "Electricians"));
    });
    const QString base = server.base_url();
    server.route(SEARCH, [base](const Request &request) {
        if (request.query_value("pg_no") != u"1")
            return Reply::json(EMPTY_PAGE);
        // The look-up id tells the keywords apart (100 for "plumber", 200 otherwise). The pair
        // label becomes part of each listing path and so of each record name.
        const QString pair = request.query_value("national_catid") + u'-' + request.query_value("city");
        QJsonArray rows{row_with(base + "/listing/" + pair + "-a"),
                        row_with(QString()),                 // no address
                        QStringLiteral("not a row"),         // malformed
                        QJsonArray{1, 2, 3},                 // too short
                        row_with(32),                        // not text
                        row_with(base + "/listing/" + pair + "-b")};
        return Reply::json(page_json(rows));
    });
    server.fallback([](const Request &request) {
        // mid(9) drops the 9-character "/listing/" prefix, so a record is named after its own
        // path, for example "100-Mumbai-a".
        Reply reply = Reply::html(listing_html(request.path.mid(9)));
        // The first pair's listings arrive after the later pairs have begun.
        if (request.path.startsWith("/listing/100-Mumbai"))
            reply.delay = 600ms;
        return reply;
    });

    FastJustdial engine({"plumber", "electrician"}, {"Mumbai", "Pune"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.finished == 1 && events.records.size() == 8; }));

    // Keyword-major order of the pairs, the user's keyword in each look-up.
    QStringList looked_up;
    for (const Request &request : requests_to(server, LOOKUP))
        looked_up.append(request.query_value("search") + u'/' + request.query_value("city"));
    QCOMPARE(looked_up, QStringList({"plumber/Mumbai", "plumber/Pune", "electrician/Mumbai", "electrician/Pune"}));

    // Only the rows with an address got a worker.
    int listing_requests = 0;
    for (const Request &request : server.requests())
        listing_requests += request.path.startsWith("/listing/") ? 1 : 0;
    QCOMPARE(listing_requests, 8);

    // Each record carries its own pair's canonical name and location.
    QSet<QString> names;
    for (const ListingRecord &record : std::as_const(events.records)) {
        names.insert(record.name);
        const QStringList parts = record.name.split(u'-');
        QCOMPARE(parts.size(), 3);
        // A category id of 100 must carry the canonical name from the first look-up; any other id
        // must carry the second.
        QCOMPARE(record.keyword, parts[0] == u"100" ? QStringLiteral("Plumbing Contractors") : QStringLiteral("Electricians"));
        QCOMPARE(record.location, parts[1]);
    }
    QCOMPARE(names.size(), 8);
    // The delayed first-pair records came after later pairs' records.
    QVERIFY(!events.records.first().name.startsWith(QLatin1String("100-Mumbai")));
}

void TestJustdialEngine::unreadable_page_ends_its_pair_data()
{
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("not JSON") << QByteArray("<html>busy</html>");
    QTest::newRow("no results") << QByteArray(R"({"status":"ok"})");
    QTest::newRow("no data") << QByteArray(R"({"results":{}})");
    QTest::newRow("null data") << QByteArray(R"({"results":{"data":null}})");
    QTest::newRow("data not an array") << QByteArray(R"({"results":{"data":{"0":[]}}})");
    QTest::newRow("no rows") << QByteArray(R"({"results":{"data":[]}})");
}

// Whatever the first page for Mumbai holds, Mumbai gets no second page and no retry, Pune is still
// searched, and nothing counts as an IP block.
void TestJustdialEngine::unreadable_page_ends_its_pair()
{
    QFETCH(QByteArray, body);

    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    server.route(SEARCH, [&](const Request &request) {
        return Reply::json(request.query_value("city") == u"Mumbai" ? body : EMPTY_PAGE);
    });
    FastJustdial engine({"plumber"}, {"Mumbai", "Pune"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.finished == 1; }));

    QStringList searched;
    for (const Request &request : requests_to(server, SEARCH))
        searched.append(request.query_value("city") + u'/' + request.query_value("pg_no"));
    QCOMPARE(searched, QStringList({"Mumbai/1", "Pune/1"}));
    QCOMPARE(events.ip_blocked, 0);
}

void TestJustdialEngine::listing_replies_data()
{
    QTest::addColumn<QList<int>>("statuses"); // 0: the connection closes without a reply
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("record");

    // 404 and 410 end the listing after one request; every other failure, including a dropped
    // connection, is retried until a 200 arrives.
    QTest::newRow("404 gives the listing up") << QList<int>{404} << 1 << false;
    QTest::newRow("410 gives the listing up") << QList<int>{410} << 1 << false;
    QTest::newRow("other failures are retried") << QList<int>{503, 500, 403, 200} << 4 << true;
    QTest::newRow("no reply is retried") << QList<int>{0, 200} << 2 << true;
}

void TestJustdialEngine::listing_replies()
{
    QFETCH(QList<int>, statuses);
    QFETCH(int, attempts);
    QFETCH(bool, record);

    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    const QString listing_url = server.base_url() + "/listing/one";
    server.route(SEARCH, [&](const Request &request) {
        return Reply::json(request.query_value("pg_no") == u"1" ? page_of_addresses({listing_url}) : EMPTY_PAGE);
    });
    std::atomic<int> calls{0};
    server.fallback([&](const Request &) {
        const int status = statuses[std::min<int>(calls++, statuses.size() - 1)];
        Reply reply = Reply::html(listing_html("One"), status);
        reply.close_without_reply = status == 0;
        return reply;
    });

    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    // Once only the main thread is alive the worker has ended. processEvents then delivers any
    // record it queued before the count is checked.
    QVERIFY(wait_until([&] { return events.finished == 1 && LiveThreads::count() == 1; }));
    QCoreApplication::processEvents();
    QCOMPARE(calls.load(), attempts);
    QCOMPARE(events.records.size(), record ? 1 : 0);
}

void TestJustdialEngine::listing_page_charset_data()
{
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("name_bytes");

    // The declared charset decodes the page, so Latin-1 byte E9 and UTF-8 bytes C3 A9 both yield
    // é; with no charset declared, UTF-8 is assumed.
    QTest::newRow("declared latin-1") << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("Caf\xe9 Kerala");
    QTest::newRow("declared utf-8") << QByteArray("text/html; charset=utf-8") << QByteArray("Caf\xc3\xa9 Kerala");
    QTest::newRow("none declared: utf-8") << QByteArray("text/html") << QByteArray("Caf\xc3\xa9 Kerala");
}

void TestJustdialEngine::listing_page_charset()
{
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, name_bytes);

    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Restaurants")); });
    const QString listing_url = server.base_url() + "/listing/cafe";
    server.route(SEARCH, [&](const Request &request) {
        return Reply::json(request.query_value("pg_no") == u"1" ? page_of_addresses({listing_url}) : EMPTY_PAGE);
    });
    server.fallback([&](const Request &) {
        Reply reply;
        reply.body = listing_html(name_bytes);
        // The reply's headers are set outright, so Content-Type is exactly the row's value.
        reply.headers = {{"Content-Type", content_type}};
        return reply;
    });

    FastJustdial engine({"restaurant"}, {"Kochi"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.records.size() == 1; }));
    QCOMPARE(events.records.first().name, QStringLiteral("Caf\u00e9 Kerala"));
}

void TestJustdialEngine::listing_workers_are_throttled()
{
    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    QStringList addresses;
    for (int i = 0; i < 30; ++i)
        addresses.append(server.base_url() + "/listing/" + QString::number(i));
    server.route(SEARCH, [&](const Request &request) {
        return Reply::json(request.query_value("pg_no") == u"1" ? page_of_addresses(addresses) : EMPTY_PAGE);
    });
    // Listing replies are held until the test lets them go.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    int in_flight = 0;
    int most_alive = 0;
    // Each listing request records the largest live-thread count seen, then blocks for up to 10 s
    // until the test releases all requests together.
    server.fallback([&](const Request &request) {
        std::unique_lock lock(mutex);
        ++in_flight;
        most_alive = std::max(most_alive, LiveThreads::count());
        released_cv.wait_for(lock, 10s, [&] { return released; });
        return Reply::html(listing_html(request.path));
    });

    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    // 18 workers fetch at once: with the main and the engine thread that is the limit of 20.
    QVERIFY(wait_until([&] {
        std::lock_guard lock(mutex);
        return in_flight == 18;
    }));
    QCOMPARE(LiveThreads::count(), justdial::LIVE_THREAD_LIMIT);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    // After the release the remaining 12 workers start only as earlier ones end, and all 30
    // records must arrive.
    QVERIFY(wait_until([&] { return events.records.size() == 30; }, 20000));
    // No worker beyond the limit was ever alive, before or after the release.
    std::lock_guard lock(mutex);
    QCOMPARE(most_alive, justdial::LIVE_THREAD_LIMIT);
}

// The single listing takes 1500 ms, so the run's bounded end wait expires first; the record still
// arrives from the worker after finished.
void TestJustdialEngine::end_wait_is_bounded_and_workers_outlive_the_run()
{
    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    const QString listing_url = server.base_url() + "/listing/slow";
    server.route(SEARCH, [&](const Request &request) {
        return Reply::json(request.query_value("pg_no") == u"1" ? page_of_addresses({listing_url}) : EMPTY_PAGE);
    });
    server.fallback([](const Request &) {
        Reply reply = Reply::html(listing_html("Slow"));
        reply.delay = 1500ms;
        return reply;
    });

    // 16 steps of 25 ms end well before the slow listing.
    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url(), 25ms);
    engine.parent = &host;
    std::atomic<int> alive_at_end{0};
    connect(&engine, &QThread::finished, &engine, [&] { alive_at_end = LiveThreads::count(); },
            Qt::DirectConnection);
    Events events(engine);
    engine.start();
    QVERIFY(wait_until([&] { return events.records.size() == 1; }));
    QCOMPARE(events.order, QStringList({"finished", "record"}));
    // The main thread and the listing worker (the engine thread no longer counts once it ends).
    QCOMPARE(alive_at_end.load(), 2);
}

// Every listing request fails with 500, and the workers' retries reach the failure threshold and
// pause the engine. The delayed second page keeps the engine thread busy meanwhile.
void TestJustdialEngine::paused_workers_end_after_the_run()
{
    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    QStringList addresses;
    for (int i = 0; i < 5; ++i)
        addresses.append(server.base_url() + "/listing/" + QString::number(i));
    server.route(SEARCH, [&](const Request &request) {
        if (request.query_value("pg_no") == u"1")
            return Reply::json(page_of_addresses(addresses));
        // The engine thread is inside this request while the workers' failures pause the engine.
        Reply reply = Reply::json(EMPTY_PAGE);
        reply.delay = 500ms;
        return reply;
    });
    server.fallback([](const Request &) { return Reply::html("busy", 500); });

    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url(), 25ms);
    engine.parent = &host;
    Events events(engine);
    engine.start();
    // Nobody resumes: once the run is over the workers at the gate end without a record.
    QVERIFY(wait_until([&] { return events.finished == 1 && LiveThreads::count() == 1; }));
    // The warning fired at least once, the engine is still paused, and no worker produced a
    // record.
    QVERIFY(events.blocked_for_justdial >= 1);
    QVERIFY(engine.is_paused());
    QCOMPARE(events.records.size(), 0);
}

void TestJustdialEngine::shutdown_is_prompt_data()
{
    QTest::addColumn<bool>("workers_fetching");
    QTest::newRow("workers waiting at the gate") << false;
    QTest::newRow("workers inside a request") << true;
}

// Page 2 is never answered, so the engine thread stays inside that request. The six workers are
// either stuck in requests that are never answered, or failing fast until the warning parks them
// at the pause gate. In either case shutdown() must return within 2 s with the engine finished and
// all workers gone.
void TestJustdialEngine::shutdown_is_prompt()
{
    QFETCH(bool, workers_fetching);

    FakeServer server;
    FakeHost host;
    server.route(LOOKUP, [](const Request &) { return Reply::json(lookup_json(1, "Plumbers")); });
    QStringList addresses;
    for (int i = 0; i < 6; ++i)
        addresses.append(server.base_url() + "/listing/" + QString::number(i));
    server.route(SEARCH, [&](const Request &request) {
        if (request.query_value("pg_no") == u"1")
            return Reply::json(page_of_addresses(addresses));
        Reply reply;
        reply.never_answer = true;
        return reply;
    });
    std::atomic<int> listing_calls{0};
    server.fallback([&](const Request &) {
        ++listing_calls;
        Reply reply = Reply::html("busy", 500);
        // Without never_answer the quick 500s drive the failure count to the warning and pause,
        // giving the "waiting at the gate" case.
        reply.never_answer = workers_fetching;
        return reply;
    });

    FastJustdial engine({"plumber"}, {"Mumbai"}, server.base_url());
    engine.parent = &host;
    Events events(engine);
    engine.start();
    if (workers_fetching)
        QVERIFY(wait_until([&] { return listing_calls.load() == 6; }));
    else
        QVERIFY(wait_until([&] { return events.blocked_for_justdial == 1; }));
    // Counts the main thread, the engine thread and the six listing workers.
    QCOMPARE(LiveThreads::count(), 2 + 6);

    QElapsedTimer timer;
    timer.start();
    engine.shutdown();
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(engine.isFinished());
    QCOMPARE(LiveThreads::count(), 1);
    // Delivers any record signal still queued, so the final check also covers records sent just
    // before shutdown.
    QCoreApplication::processEvents();
    QCOMPARE(events.records.size(), 0);
}

QTEST_GUILESS_MAIN(TestJustdialEngine)
#include "tst_justdial_engine.moc"
