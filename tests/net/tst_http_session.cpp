#include "FakeServer.h"

#include "net/Http.h"
#include "net/HttpSession.h"

#include <QElapsedTimer>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

namespace {

FakeServer::Reply silent(const FakeServer::Request &)
{
    FakeServer::Reply reply;
    reply.never_answer = true;
    return reply;
}

// A server whose "/login" sets a cookie and whose "/check" echoes the cookie it was sent.
void serve_cookies(FakeServer &server)
{
    server.route("/login", [](const FakeServer::Request &) {
        auto reply = FakeServer::Reply::text("welcome");
        reply.headers.emplace_back("Set-Cookie", "sid=s3cr3t; Path=/");
        return reply;
    });
    server.route("/check", [](const FakeServer::Request &r) { return FakeServer::Reply::text(r.header("Cookie")); });
}

HttpRequest get(const QString &url)
{
    HttpRequest request;
    request.url = url;
    return request;
}

} // namespace

class HttpSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { http::global_init(); }

    void default_headers_come_first_unless_given();
    void cookies_are_shared_by_the_workers_of_one_session();
    void connections_are_reused();
    void many_workers_at_once_get_their_own_replies();
    void timeout_and_cancel_end_a_waiting_worker_data();
    void timeout_and_cancel_end_a_waiting_worker();
    void abort_ends_running_and_later_requests();
};

void HttpSessionTest::default_headers_come_first_unless_given()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &) { return FakeServer::Reply::text("ok"); });
    HttpSession session({{"user-agent", "Default-UA"}, {"accept", "text/html"}, {"x-default", "1"}});
    HttpRequest request = get(server.base_url() + "/");
    request.headers = {{"Accept", "*/*"}, {"x-own", "2"}};
    QCOMPARE(session.send(request).status, 200);

    const FakeServer::Request got = server.requests().front();
    FakeServer::HeaderList seen;
    for (const auto &header : got.headers) {
        if (header.first.startsWith("x-") || header.first.compare("accept", Qt::CaseInsensitive) == 0
            || header.first.compare("user-agent", Qt::CaseInsensitive) == 0)
            seen.push_back(header);
    }
    const FakeServer::HeaderList expected = {{"user-agent", "Default-UA"}, {"x-default", "1"}, {"Accept", "*/*"}, {"x-own", "2"}};
    QCOMPARE(seen, expected);
}

void HttpSessionTest::cookies_are_shared_by_the_workers_of_one_session()
{
    FakeServer server;
    serve_cookies(server);
    HttpSession session;
    HttpResponse login;
    HttpResponse check;
    std::thread first([&] { login = session.send(get(server.base_url() + "/login")); });
    first.join();
    std::thread second([&] { check = session.send(get(server.base_url() + "/check")); });
    second.join();
    QCOMPARE(login.status, 200);
    QCOMPARE(check.body, QByteArray("sid=s3cr3t"));

    // Another run's session and one-shot requests have their own (empty) cookie stores.
    HttpSession other;
    QCOMPARE(other.send(get(server.base_url() + "/check")).body, QByteArray());
    QCOMPARE(http::send(get(server.base_url() + "/check")).body, QByteArray());
}

void HttpSessionTest::connections_are_reused()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &r) { return FakeServer::Reply::text(r.path); });
    HttpSession session;
    for (int i = 0; i < 5; ++i) {
        const HttpResponse response = session.get(server.base_url() + "/p" + QString::number(i), {}, 5s, std::nullopt);
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, "/p" + QByteArray::number(i));
    }
    QCOMPARE(server.request_count(), 5);
    QCOMPARE(server.connection_count(), 1);

    // One-shot requests keep nothing.
    FakeServer plain;
    plain.fallback([](const FakeServer::Request &) { return FakeServer::Reply::text("x"); });
    for (int i = 0; i < 3; ++i)
        QCOMPARE(http::send(get(plain.base_url() + "/")).status, 200);
    QCOMPARE(plain.connection_count(), 3);
}

void HttpSessionTest::many_workers_at_once_get_their_own_replies()
{
    FakeServer server;
    server.route("/echo", [](const FakeServer::Request &r) {
        auto reply = FakeServer::Reply::text(r.query_value("n").toUtf8());
        reply.delay = std::chrono::milliseconds(r.query_value("n").toInt() % 7 * 10);
        return reply;
    });
    HttpSession session(HeaderList{{"user-agent", "Kestrune"}});
    constexpr int WORKERS = 24;
    std::vector<HttpResponse> replies(WORKERS);
    std::vector<std::thread> workers;
    for (int i = 0; i < WORKERS; ++i) {
        workers.emplace_back([&, i] {
            replies[i] = session.get(server.base_url() + "/echo", {{"n", QString::number(i)}}, 10s, std::nullopt);
        });
    }
    for (auto &worker : workers)
        worker.join();
    for (int i = 0; i < WORKERS; ++i) {
        QCOMPARE(replies[i].status, 200);
        QCOMPARE(replies[i].body, QByteArray::number(i));
    }
    QCOMPARE(server.request_count(), WORKERS);
}

void HttpSessionTest::timeout_and_cancel_end_a_waiting_worker_data()
{
    QTest::addColumn<bool>("by_cancel");
    QTest::newRow("time-out") << false;
    QTest::newRow("cancel") << true;
}

void HttpSessionTest::timeout_and_cancel_end_a_waiting_worker()
{
    QFETCH(bool, by_cancel);
    FakeServer server;
    server.route("/silent", silent);
    server.route("/fast", [](const FakeServer::Request &) { return FakeServer::Reply::text("fast"); });
    HttpSession session;
    HttpRequest request = get(server.base_url() + "/silent");
    request.timeout = by_cancel ? 60s : 300ms;
    HttpResponse response;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] { response = session.send(request); });
    if (by_cancel) {
        QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 5000);
        request.cancel.cancel();
    }
    worker.join();
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The session goes on serving other requests.
    QCOMPARE(session.send(get(server.base_url() + "/fast")).body, QByteArray("fast"));
}

void HttpSessionTest::abort_ends_running_and_later_requests()
{
    FakeServer server;
    server.route("/silent", silent);
    HttpSession session;
    constexpr int WORKERS = 4;
    std::vector<HttpResponse> replies(WORKERS);
    std::vector<std::thread> workers;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < WORKERS; ++i)
        workers.emplace_back([&, i] { replies[i] = session.get(server.base_url() + "/silent", {}, 60s, std::nullopt); });
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), WORKERS, 5000);
    session.abort();
    for (auto &worker : workers)
        worker.join();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    for (const HttpResponse &reply : replies) {
        QCOMPARE(reply.status, 0);
        QVERIFY(!reply.error.isEmpty());
    }
    const HttpResponse later = session.send(get(server.base_url() + "/silent"));
    QCOMPARE(later.status, 0);
    QVERIFY(!later.error.isEmpty());
    QCOMPARE(server.request_count(), WORKERS);
}

QTEST_GUILESS_MAIN(HttpSessionTest)
#include "tst_http_session.moc"
