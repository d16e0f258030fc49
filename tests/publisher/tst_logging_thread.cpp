#include "FakeServer.h"
#include "StdoutCapture.h"

#include "app/AppGlobals.h"
#include "publisher/LoggingThread.h"
#include "publisher/PublisherClient.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

class TestLoggingThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reports_at_once_with_the_identifier_data();
    void reports_at_once_with_the_identifier();
    void stop_ends_the_wait_within_a_second();
    void repeats_after_the_waits_and_not_sooner_on_failure();
    void stop_waits_for_the_report_in_flight();
    void writes_its_lines_in_debug_mode_data();
    void writes_its_lines_in_debug_mode();

private:
    std::unique_ptr<FakeServer> m_server;
};

void TestLoggingThread::init()
{
    m_server = std::make_unique<FakeServer>();
    PublisherClient::set_default_endpoints({m_server->base_url(), m_server->base_url()});
    USER_ID = QStringLiteral("0b5c5e5a-1d2f-4a8e-9d7c-3f1e2a4b6c8d");
}

void TestLoggingThread::cleanup()
{
    m_server.reset();
}

void TestLoggingThread::reports_at_once_with_the_identifier_data()
{
    QTest::addColumn<QJsonValue>("user_id");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("text") << QJsonValue(QStringLiteral("not-a-uuid")) << QByteArray(R"({"user_id":"not-a-uuid"})");
    QTest::newRow("number") << QJsonValue(42) << QByteArray(R"({"user_id":42})");
    QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QByteArray(R"({"user_id":null})");
}

void TestLoggingThread::reports_at_once_with_the_identifier()
{
    QFETCH(QJsonValue, user_id);
    QFETCH(QByteArray, body);
    USER_ID = user_id;
    LoggingThread thread;
    QVERIFY(thread.running);
    thread.start();
    QTRY_COMPARE(m_server->request_count(), 1);
    thread.stop();
    QVERIFY(thread.wait(5000));

    const FakeServer::Request request = m_server->requests().at(0);
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/vem/log"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("user_id")), user_id);
    QCOMPARE(request.body, body);
    QCOMPARE(m_server->request_count(), 1);
}

void TestLoggingThread::stop_ends_the_wait_within_a_second()
{
    LoggingThread thread;
    thread.start();
    QTRY_COMPARE(m_server->request_count(), 1);
    // Let the report end, so that the thread is in its wait.
    QVERIFY(!thread.wait(200));
    QElapsedTimer timer;
    timer.start();
    thread.stop();
    QVERIFY(thread.wait(5000));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_server->request_count(), 1);
}

void TestLoggingThread::repeats_after_the_waits_and_not_sooner_on_failure()
{
    std::mutex mutex;
    std::vector<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    m_server->route("/vem/log", [&](const FakeServer::Request &) {
        {
            std::lock_guard lock(mutex);
            arrivals.push_back(clock.elapsed());
        }
        FakeServer::Reply reply;
        reply.close_without_reply = true;
        return reply;
    });
    const auto tick = 3ms;
    LoggingThread thread(nullptr, tick);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_server->request_count() >= 2, 20000);
    thread.stop();
    QVERIFY(thread.wait(5000));
    std::lock_guard lock(mutex);
    QVERIFY(arrivals.size() >= 2);
    QVERIFY2(arrivals[1] - arrivals[0] >= LoggingThread::WAITS_BETWEEN_REPORTS * tick.count(),
             qPrintable(QString::number(arrivals[1] - arrivals[0])));
}

void TestLoggingThread::stop_waits_for_the_report_in_flight()
{
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> arrival{-1};
    m_server->route("/vem/log", [&](const FakeServer::Request &) {
        arrival = clock.elapsed();
        FakeServer::Reply reply = FakeServer::Reply::text("ok");
        reply.delay = 800ms;
        return reply;
    });
    LoggingThread thread;
    thread.start();
    QTRY_VERIFY(arrival.load() >= 0);
    thread.stop();
    QVERIFY(thread.isRunning());
    QVERIFY(thread.wait(25000));
    QVERIFY2(clock.elapsed() - arrival.load() >= 750, qPrintable(QString::number(clock.elapsed() - arrival.load())));
    QCOMPARE(m_server->request_count(), 1);
}

void TestLoggingThread::writes_its_lines_in_debug_mode_data()
{
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("reply") << true << true << QByteArray("Logging request sent. Status code: 404\n");
    QTest::newRow("no connection") << true << false << QByteArray("[DEBUG] Error sending logging request: ");
    QTest::newRow("debug off") << false << true << QByteArray();
}

void TestLoggingThread::writes_its_lines_in_debug_mode()
{
    QFETCH(bool, debug);
    QFETCH(bool, reachable);
    QFETCH(QByteArray, line);
    if (!reachable) {
        const QString closed = m_server->base_url();
        m_server.reset();
        PublisherClient::set_default_endpoints({closed, closed});
    }
    DEBUG_MODE = debug;
    QByteArray output;
    {
        StdoutCapture capture;
        LoggingThread thread;
        thread.start();
        // The report has ended once the thread waits; stop it from there.
        QVERIFY(!thread.wait(300));
        thread.stop();
        QVERIFY(thread.wait(5000));
        output = capture.text();
    }
    DEBUG_MODE = false;
    QVERIFY2(output.startsWith(line), output.constData());
    QCOMPARE(output.count('\n'), line.isEmpty() ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestLoggingThread)
#include "tst_logging_thread.moc"
