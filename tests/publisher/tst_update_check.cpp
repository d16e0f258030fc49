#include "FakeServer.h"
#include "StdoutCapture.h"

#include "app/AppGlobals.h"
#include "publisher/Manifest.h"
#include "publisher/PublisherClient.h"
#include "publisher/UpdateCheckThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void compares_versions_data();
    void compares_versions();
    void offers_from_the_service_data();
    void offers_from_the_service();
    void stays_silent_without_a_connection();
    void abort_ends_a_hanging_check();
    void writes_its_lines_in_debug_mode_data();
    void writes_its_lines_in_debug_mode();

private:
    // Runs one check to its end and returns the offers it made.
    QList<QJsonObject> run_check(UpdateCheckThread &thread);

    std::unique_ptr<FakeServer> m_server;
};

void TestUpdateCheck::init()
{
    m_server = std::make_unique<FakeServer>();
    PublisherClient::set_default_endpoints({m_server->base_url(), m_server->base_url()});
}

void TestUpdateCheck::cleanup()
{
    m_server.reset();
}

QList<QJsonObject> TestUpdateCheck::run_check(UpdateCheckThread &thread)
{
    QList<QJsonObject> offers;
    connect(&thread, &UpdateCheckThread::update_available, this,
            [&offers](const QJsonObject &update_data) { offers.append(update_data); }, Qt::QueuedConnection);
    thread.start();
    if (!thread.wait(20000))
        qFatal("the update check did not end");
    // Delivers what the thread emitted.
    QCoreApplication::sendPostedEvents();
    return offers;
}

void TestUpdateCheck::compares_versions_data()
{
    QTest::addColumn<QJsonValue>("version");
    QTest::addColumn<bool>("offered");
    QTest::newRow("same text") << QJsonValue(QStringLiteral("1.2")) << false;
    QTest::newRow("older text") << QJsonValue(QStringLiteral("1.1")) << true;
    QTest::newRow("newer text") << QJsonValue(QStringLiteral("1.3")) << true;
    QTest::newRow("same with a blank") << QJsonValue(QStringLiteral("1.2 ")) << true;
    QTest::newRow("number equal in value") << QJsonValue(1.2) << true;
    QTest::newRow("newer number") << QJsonValue(1.3) << true;
    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("list") << QJsonValue(QJsonArray{QStringLiteral("1.2")}) << true;
    QTest::newRow("object") << QJsonValue(QJsonObject{{QStringLiteral("v"), 1}}) << true;
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false;
    QTest::newRow("empty text") << QJsonValue(QString()) << false;
    QTest::newRow("false") << QJsonValue(false) << false;
    QTest::newRow("zero") << QJsonValue(0) << false;
    QTest::newRow("empty list") << QJsonValue(QJsonArray()) << false;
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << false;
}

void TestUpdateCheck::compares_versions()
{
    QFETCH(QJsonValue, version);
    QFETCH(bool, offered);
    QCOMPARE(manifest::offers_update(version, VERSION), offered);
}

void TestUpdateCheck::offers_from_the_service_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    QTest::newRow("same version") << 200 << QByteArray(R"({"version": "1.2", "download_url": "u"})") << false;
    QTest::newRow("older version") << 200 << QByteArray(R"({"version": "1.1", "download_url": "u", "x": [1]})") << true;
    QTest::newRow("number") << 200 << QByteArray(R"({"version": 1.3})") << true;
    QTest::newRow("missing") << 200 << QByteArray(R"({"download_url": "u"})") << false;
    QTest::newRow("empty") << 200 << QByteArray(R"({"version": ""})") << false;
    QTest::newRow("null") << 200 << QByteArray(R"({"version": null})") << false;
    QTest::newRow("not found") << 404 << QByteArray(R"({"version": "1.3"})") << false;
    QTest::newRow("server error") << 500 << QByteArray(R"({"version": "1.3"})") << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>1.3</html>") << false;
    QTest::newRow("not an object") << 200 << QByteArray(R"(["1.3"])") << false;
    QTest::newRow("empty body") << 200 << QByteArray() << false;
}

void TestUpdateCheck::offers_from_the_service()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    m_server->route("/vem/", [=](const FakeServer::Request &) { return FakeServer::Reply::json(body, status); });

    UpdateCheckThread thread;
    const QList<QJsonObject> offers = run_check(thread);
    QCOMPARE(offers.size(), offered ? 1 : 0);
    if (offered)
        QCOMPARE(offers.first(), QJsonDocument::fromJson(body).object());
    const std::vector<FakeServer::Request> requests = m_server->requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].target, QByteArray("/vem/"));
}

void TestUpdateCheck::stays_silent_without_a_connection()
{
    QString closed;
    {
        FakeServer gone;
        closed = gone.base_url();
    }
    PublisherClient::set_default_endpoints({closed, closed});
    UpdateCheckThread thread;
    QVERIFY(run_check(thread).isEmpty());
}

void TestUpdateCheck::abort_ends_a_hanging_check()
{
    m_server->route("/vem/", [](const FakeServer::Request &) {
        FakeServer::Reply reply = FakeServer::Reply::json(R"({"version": "9.9"})");
        reply.never_answer = true;
        return reply;
    });
    UpdateCheckThread thread;
    QList<QJsonObject> offers;
    connect(&thread, &UpdateCheckThread::update_available, this,
            [&offers](const QJsonObject &update_data) { offers.append(update_data); }, Qt::QueuedConnection);
    thread.start();
    QTRY_COMPARE(m_server->request_count(), 1);
    QElapsedTimer timer;
    timer.start();
    thread.abort();
    QVERIFY(thread.wait(5000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCoreApplication::sendPostedEvents();
    QVERIFY(offers.isEmpty());
}

void TestUpdateCheck::writes_its_lines_in_debug_mode_data()
{
    QTest::addColumn<int>("status"); // 0: no connection
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("newer") << 200 << QByteArray(R"({"version": "1.3"})")
                           << QByteArray("[DEBUG] Checking for updates...\n[DEBUG] Current version: 1.2\n"
                                         "[DEBUG] Latest version: 1.3\n");
    QTest::newRow("number") << 200 << QByteArray(R"({"version": 1.3})")
                            << QByteArray("[DEBUG] Checking for updates...\n[DEBUG] Current version: 1.2\n"
                                          "[DEBUG] Latest version: 1.3\n");
    QTest::newRow("status") << 503 << QByteArray()
                            << QByteArray("[DEBUG] Checking for updates...\n"
                                          "[DEBUG] Update check failed with status code: 503\n");
    QTest::newRow("not JSON") << 200 << QByteArray("{")
                              << QByteArray("[DEBUG] Checking for updates...\n[DEBUG] Error checking for updates: ");
    QTest::newRow("no connection") << 0 << QByteArray()
                                   << QByteArray("[DEBUG] Checking for updates...\n[DEBUG] Error checking for updates: ");
}

void TestUpdateCheck::writes_its_lines_in_debug_mode()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, lines);
    if (status == 0) {
        const QString closed = m_server->base_url();
        m_server.reset();
        PublisherClient::set_default_endpoints({closed, closed});
    } else {
        m_server->route("/vem/", [=](const FakeServer::Request &) { return FakeServer::Reply::json(body, status); });
    }
    DEBUG_MODE = true;
    QByteArray output;
    {
        StdoutCapture capture;
        UpdateCheckThread thread;
        run_check(thread);
        output = capture.text();
    }
    DEBUG_MODE = false;
    QVERIFY2(output.startsWith(lines), output.constData());
    QCOMPARE(output.count('\n'), lines.count('\n') + (lines.endsWith('\n') ? 0 : 1));
}

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
