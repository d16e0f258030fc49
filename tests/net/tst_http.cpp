/*
 * Tests the http namespace against FakeServer, a local server whose routes return canned Reply
 * values and which records every request it receives. Each test fills an HttpRequest (url, query,
 * headers, method, body, timeout, cancel) and passes it to http::send or http::download. It then
 * checks the HttpResponse and what the server saw. Failures are expected as status 0 with a
 * non-empty error, never as a thrown exception. download writes the body to a file instead of the
 * response and takes DownloadLimits for size and stall.
 */
#include "FakeServer.h"

#include "net/Http.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

class HttpTest : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs initTestCase once before the first test, so every request below follows
    // http::global_init.
    void initTestCase() { http::global_init(); }

    void form_encoding_data();
    void form_encoding();
    void query_and_headers_go_out_in_order();
    void post_sends_its_body();
    void address_is_sent_safely_data();
    void address_is_sent_safely();
    void final_reply_after_redirects();
    void redirect_to_a_local_file_is_refused();
    void other_protocols_are_refused();
    void dropped_connection_is_no_reply();
    void silent_server_is_cut_off_by_the_timeout();
    void cancel_aborts_promptly();
    void one_shot_requests_from_many_threads();
    void charset_and_text_data();
    void charset_and_text();
    void download_streams_the_body_to_the_file_data();
    void download_streams_the_body_to_the_file();
    void download_refuses_an_oversized_body_data();
    void download_refuses_an_oversized_body();
    void download_to_an_unwritable_path_fails();
    void download_gives_up_on_a_stalled_server();
};

// Each row gives one pair and its expected form encoding. Spaces become "+", letters, digits and
// "_.-~" stay, and everything else becomes upper-case %XX of its UTF-8 bytes. For example, "ü" is
// C3 BC, so "Zürich" gives "Z%C3%BCrich".
void HttpTest::form_encoding_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << "what" << "plumbers" << QByteArray("what=plumbers");
    QTest::newRow("space as plus") << "where" << "New York, NY" << QByteArray("where=New+York%2C+NY");
    QTest::newRow("unreserved kept") << "k" << "a_b.c-d~e" << QByteArray("k=a_b.c-d~e");
    QTest::newRow("utf-8 bytes upper case") << "city" << QStringLiteral("Zürich €") << QByteArray("city=Z%C3%BCrich+%E2%82%AC");
    QTest::newRow("reserved escaped") << "q" << "a+b&c=d/e?" << QByteArray("q=a%2Bb%26c%3Dd%2Fe%3F");
    QTest::newRow("empty value") << "k" << "" << QByteArray("k=");
    QTest::newRow("key escaped too") << "a key" << "v" << QByteArray("a+key=v");
}

void HttpTest::form_encoding()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(http::form_encode({{key, value}}), expected);
    // Pairs keep their order and are joined by "&".
    QCOMPARE(http::form_encode({{"z", "1"}, {key, value}, {"a", "2"}}), "z=1&" + expected + "&a=2");
}

void HttpTest::query_and_headers_go_out_in_order()
{
    FakeServer server;
    server.route("/search", [](const FakeServer::Request &) { return FakeServer::Reply::text("found"); });

    HttpRequest request;
    request.url = server.base_url() + "/search";
    // The query is form-encoded after "?", as got.query confirms: "hot dogs" gives "hot+dogs", "é"
    // gives %C3%A9, and the empty page still sends "page=".
    request.query = {{"search_terms", "hot dogs"}, {"geo_location_terms", QStringLiteral("Montréal")}, {"page", ""}};
    const QByteArray host = "www.example.test";
    // Header names mix cases on purpose and include Host; the loop below checks they reach the
    // server unchanged and in this order.
    request.headers = {{"Host", host},
                       {"user-agent", "Kestrune-Test/1"},
                       {"wert", "abc=="},
                       {"content-type", "application/json"},
                       {"accept", "*/*"},
                       {"X-Mixed-Case", "kept as given"}};
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("found"));
    QVERIFY(response.error.isEmpty());

    const auto received = server.requests();
    QCOMPARE(received.size(), size_t(1));
    const FakeServer::Request &got = received.front();
    QCOMPARE(got.path, QByteArray("/search"));
    QCOMPARE(got.query, QByteArray("search_terms=hot+dogs&geo_location_terms=Montr%C3%A9al&page="));
    QCOMPARE(got.query_value("search_terms"), QStringLiteral("hot dogs"));

    // Our headers arrive once each, in our order and with our spelling; a given Host replaces
    // the client's own.
    FakeServer::HeaderList ours;
    int hosts = 0;
    // Received headers are kept when their name matches a given one regardless of case. Comparing
    // ours with request.headers then checks value, spelling and order, and a duplicate would
    // lengthen the list. hosts counts every Host line, so a client-added Host next to the given
    // one gives 2.
    for (const auto &header : got.headers) {
        if (header.first.compare("Host", Qt::CaseInsensitive) == 0)
            ++hosts;
        for (const auto &given : request.headers) {
            if (given.first.compare(header.first, Qt::CaseInsensitive) == 0)
                ours.push_back(header);
        }
    }
    QCOMPARE(hosts, 1);
    QCOMPARE(ours, request.headers);
}

void HttpTest::post_sends_its_body()
{
    FakeServer server;
    // The route echoes method and body, so one reply proves both arrived unchanged.
    server.route("/api", [](const FakeServer::Request &r) { return FakeServer::Reply::json(r.method + ":" + r.body); });
    HttpRequest request;
    request.method = "POST";
    request.url = server.base_url() + "/api";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"user_id":"abc","version":"1.2"})";
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, "POST:" + request.body);
    // The header was sent as "Content-Type" and is looked up here in lower case.
    QCOMPARE(server.requests().front().header("content-type"), QByteArray("application/json"));
}

// Each row pairs a URL path with the request target the server must see. Spaces and non-ASCII are
// percent-encoded as UTF-8, with %20 rather than "+". Existing %XX escapes stay, while a "%"
// without two hex digits becomes "%25": "100%/" gives "100%25/" and "%zz" gives "%25zz". A
// fragment is never sent.
void HttpTest::address_is_sent_safely_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("plain") << "/search/si/1/plumbers/Toronto" << QByteArray("/search/si/1/plumbers/Toronto");
    QTest::newRow("space and non-ascii") << QStringLiteral("/search/si/1/hot dogs/Montréal")
                                         << QByteArray("/search/si/1/hot%20dogs/Montr%C3%A9al");
    QTest::newRow("escapes kept, stray percent escaped") << "/a%2Fb/100%/c%zz"
                                                         << QByteArray("/a%2Fb/100%25/c%25zz");
    QTest::newRow("query kept") << "/p?x=1&y=a b" << QByteArray("/p?x=1&y=a%20b");
    QTest::newRow("fragment dropped") << "/p#top" << QByteArray("/p");
}

void HttpTest::address_is_sent_safely()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, target);
    FakeServer server;
    // fallback answers any path, since each row asks for a different one.
    server.fallback([](const FakeServer::Request &) { return FakeServer::Reply::text("ok"); });
    HttpRequest request;
    request.url = server.base_url() + path;
    QCOMPARE(http::send(request).status, 200);
    QCOMPARE(server.requests().front().target, target);
}

void HttpTest::final_reply_after_redirects()
{
    FakeServer server;
    // /old redirects to /new, which answers 404. The response must describe the last hop only: its
    // status, body, X-Hop header and URL, not the redirect's.
    server.route("/old", [](const FakeServer::Request &) {
        auto reply = FakeServer::Reply::redirect("/new");
        reply.headers.emplace_back("X-Hop", "first");
        return reply;
    });
    server.route("/new", [](const FakeServer::Request &) {
        auto reply = FakeServer::Reply::html("<p>moved</p>", 404);
        reply.headers.emplace_back("X-Hop", "last");
        return reply;
    });
    HttpRequest request;
    request.url = server.base_url() + "/old";
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 404);
    QCOMPARE(response.body, QByteArray("<p>moved</p>"));
    QCOMPARE(response.header("x-hop"), QByteArray("last"));
    QCOMPARE(response.url, server.base_url() + "/new");
    // Headers of the final reply only, in the order sent.
    QCOMPARE(response.headers.front().first, QByteArray("Content-Type"));
}

void HttpTest::redirect_to_a_local_file_is_refused()
{
    FakeServer server;
    // The redirect points at the file scheme. It must not be followed, so the response has status
    // 0, an error, and none of the file's lines, which start with "root:".
    server.route("/evil", [](const FakeServer::Request &) { return FakeServer::Reply::redirect("file:///etc/passwd"); });
    HttpRequest request;
    request.url = server.base_url() + "/evil";
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY(!response.body.contains("root:"));
}

void HttpTest::other_protocols_are_refused()
{
    // Each of these non-HTTP URLs must fail with an error and leave the body empty.
    for (const char *url : {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
        HttpRequest request;
        request.url = QString::fromLatin1(url);
        const HttpResponse response = http::send(request);
        QCOMPARE(response.status, 0);
        QVERIFY2(!response.error.isEmpty(), url);
        QVERIFY(response.body.isEmpty());
    }
}

void HttpTest::dropped_connection_is_no_reply()
{
    FakeServer server;
    // close_without_reply makes the server drop the connection instead of answering, which must
    // read as no reply: status 0, has_reply false and an error.
    server.route("/drop", [](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.close_without_reply = true;
        return reply;
    });
    HttpRequest request;
    request.url = server.base_url() + "/drop";
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.has_reply());
    QVERIFY(!response.error.isEmpty());
}

void HttpTest::silent_server_is_cut_off_by_the_timeout()
{
    FakeServer server;
    // never_answer leaves the request unanswered, so only request.timeout can end send. The
    // 250–5000 ms window allows timer slack around the 300 ms limit while catching an ignored
    // timeout.
    server.route("/silent", [](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.never_answer = true;
        return reply;
    });
    HttpRequest request;
    request.url = server.base_url() + "/silent";
    request.timeout = 300ms;
    QElapsedTimer clock;
    clock.start();
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void HttpTest::cancel_aborts_promptly()
{
    FakeServer server;
    server.route("/slow", [](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.never_answer = true;
        return reply;
    });
    HttpRequest request;
    request.url = server.base_url() + "/slow";
    request.timeout = 60s;
    HttpResponse response;
    QElapsedTimer clock;
    clock.start();
    // send blocks, so it runs on its own thread while this thread waits for the server to record
    // the request and then cancels. With a 60 s timeout, finishing within 5 s shows that cancel
    // ended the call.
    std::thread sender([&] { response = http::send(request); });
    QTRY_COMPARE_WITH_TIMEOUT(server.request_count(), 1, 5000);
    request.cancel.cancel();
    sender.join();
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void HttpTest::one_shot_requests_from_many_threads()
{
    FakeServer server;
    server.route("/n", [](const FakeServer::Request &r) {
        // The route echoes the "i" query value and sets a cookie carrying it. Each thread must get
        // back its own number, so replies never cross between concurrent requests.
        auto reply = FakeServer::Reply::text(r.query_value("i").toUtf8());
        reply.headers.emplace_back("Set-Cookie", "seen=" + r.query_value("i").toUtf8());
        return reply;
    });
    constexpr int THREADS = 16;
    std::vector<HttpResponse> replies(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            HttpRequest request;
            request.url = server.base_url() + "/n";
            request.query = {{"i", QString::number(i)}};
            replies[i] = http::send(request);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < THREADS; ++i) {
        QCOMPARE(replies[i].status, 200);
        QCOMPARE(replies[i].body, QByteArray::number(i));
    }
    // Nothing is carried from one request to another.
    for (const auto &request : server.requests())
        QVERIFY(request.header("Cookie").isEmpty());
}

// content_type is sent as given, or omitted when empty. charset is what charset() must return: the
// parameter value lower-cased and unquoted, with spaces around "=" ignored, or empty when absent.
// text is the body decoded with it, falling back to UTF-8 for none or an unknown name.
void HttpTest::charset_and_text_data()
{
    QTest::addColumn<QByteArray>("content_type");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("text");
    const QString cafe = QStringLiteral("café");
    QTest::newRow("latin-1 declared") << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("caf\xE9")
                                      << QByteArray("iso-8859-1") << cafe;
    QTest::newRow("quoted and spaced") << QByteArray("text/html;  Charset = \"windows-1252\"")
                                       << QByteArray("caf\xE9") << QByteArray("windows-1252") << cafe;
    QTest::newRow("utf-8 declared") << QByteArray("text/html; charset=utf-8") << QByteArray("caf\xC3\xA9")
                                    << QByteArray("utf-8") << cafe;
    QTest::newRow("none is utf-8") << QByteArray("text/html") << QByteArray("caf\xC3\xA9") << QByteArray() << cafe;
    QTest::newRow("no content type") << QByteArray() << QByteArray("caf\xC3\xA9") << QByteArray() << cafe;
    QTest::newRow("unknown is utf-8") << QByteArray("text/html; charset=x-no-such-set") << QByteArray("caf\xC3\xA9")
                                      << QByteArray("x-no-such-set") << cafe;
}

void HttpTest::charset_and_text()
{
    QFETCH(QByteArray, content_type);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, charset);
    QFETCH(QString, text);
    FakeServer server;
    // The lambda captures the row data by reference; server is declared after those locals, so it
    // is destroyed before them.
    server.route("/page", [&](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.body = body;
        if (!content_type.isEmpty())
            reply.headers.emplace_back("content-type", content_type);
        return reply;
    });
    HttpRequest request;
    request.url = server.base_url() + "/page";
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, body);
    QCOMPARE(response.header("Content-Type"), content_type);
    QCOMPARE(response.charset(), charset);
    QCOMPARE(response.text(), text);
}

void HttpTest::download_streams_the_body_to_the_file_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("content-length") << false;
    QTest::newRow("chunked") << true;
}

void HttpTest::download_streams_the_body_to_the_file()
{
    QFETCH(bool, chunked);
    QByteArray payload;
    // 100000 bytes of a repeating a–z pattern, so a dropped, repeated or reordered chunk changes
    // the file contents.
    for (int i = 0; i < 100000; ++i)
        payload.append(char('a' + i % 26));
    FakeServer server;
    server.route("/pkg.zip", [&](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.body = payload;
        reply.headers.emplace_back("Content-Type", "application/zip");
        if (chunked)
            reply.headers.emplace_back("Transfer-Encoding", "chunked");
        return reply;
    });
    QTemporaryDir dir;
    const QString path = dir.filePath("update.zip");
    {
        // At 200000 bytes the old file is twice the download, so writing in place without
        // truncating would leave 100000 trailing 'x' bytes and fail the comparison.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(200000, 'x')); // longer than the download: must be replaced
    }
    HttpRequest request;
    request.url = server.base_url() + "/pkg.zip";
    const HttpResponse response = http::download(request, path);
    QCOMPARE(response.status, 200);
    // download streams into the file, so response.body stays empty even on success.
    QVERIFY(response.body.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), payload);
}

void HttpTest::download_refuses_an_oversized_body_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::newRow("announced by content-length") << false;
    QTest::newRow("counted while streaming") << true;
}

void HttpTest::download_refuses_an_oversized_body()
{
    QFETCH(bool, chunked);
    FakeServer server;
    server.route("/big", [&](const FakeServer::Request &) {
        FakeServer::Reply reply;
        // 65536 bytes against a 20000-byte limit. Unchunked, the size is announced up front;
        // chunked, it is found only by counting. Either way the call must fail and leave at most
        // 20000 bytes on disk.
        reply.body = QByteArray(64 * 1024, 'z');
        if (chunked)
            reply.headers.emplace_back("Transfer-Encoding", "chunked");
        return reply;
    });
    QTemporaryDir dir;
    HttpRequest request;
    request.url = server.base_url() + "/big";
    http::DownloadLimits limits;
    limits.max_bytes = 20000;
    const HttpResponse response = http::download(request, dir.filePath("big.bin"), limits);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY(QFileInfo(dir.filePath("big.bin")).size() <= limits.max_bytes);
}

void HttpTest::download_to_an_unwritable_path_fails()
{
    FakeServer server;
    server.fallback([](const FakeServer::Request &) { return FakeServer::Reply::text("data"); });
    HttpRequest request;
    request.url = server.base_url() + "/x";
    QTemporaryDir dir;
    // The target's parent directories do not exist; request_count of 0 shows the file is opened
    // before any request goes out.
    const HttpResponse response = http::download(request, dir.filePath("no/such/dir/file.zip"));
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QCOMPARE(server.request_count(), 0);
}

void HttpTest::download_gives_up_on_a_stalled_server()
{
    FakeServer server;
    server.route("/stall", [](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.never_answer = true;
        return reply;
    });
    QTemporaryDir dir;
    HttpRequest request;
    request.url = server.base_url() + "/stall";
    http::DownloadLimits limits;
    // With a 1 s low-speed limit and a server that never sends a byte, download must give up with
    // an error well within 10 s.
    limits.low_speed_time = 1s;
    QElapsedTimer clock;
    clock.start();
    const HttpResponse response = http::download(request, dir.filePath("stalled.zip"), limits);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
