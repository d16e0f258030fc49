#include "app/AppGlobals.h"
#include "app/MainWindow.h"
#include "engines/LiveThreads.h"
#include "net/Http.h"
#include "proxies/ProxyTab.h"
#include "proxies/ProxyTester.h"
#include "publisher/PublisherClient.h"

#include "FakePlatform.h"
#include "FakeServer.h"
#include "LocalProxy.h"
#include "MessageBoxAnswerer.h"
#include "StdoutCapture.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port on which nothing listens.
quint16 dead_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quint16 port = 1; // privileged and unused: refused as well
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd); // bound but never listening, and now closed: connections are refused
    return port;
}

} // namespace

class TestProxyTester : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<ScopedPlatform> m_scope;
    FakeServer m_ip_service;
    FakeServer m_publisher; // answers the window's own publisher calls with 404
    LocalProxy m_http_proxy{LocalProxy::Kind::Http, QStringLiteral("alice"), QStringLiteral("s3cret-pw")};
    LocalProxy m_socks_proxy{LocalProxy::Kind::Socks5, QStringLiteral("alice"), QStringLiteral("socks-pw")};

    // The entries a row names: "http", "http-wrong-password", "socks5", "socks5h", "dead",
    // "garbage".
    QString entry(const QString &name) const
    {
        if (name == QLatin1String("http"))
            return m_http_proxy.url();
        if (name == QLatin1String("http-wrong-password"))
            return m_http_proxy.url_with(QStringLiteral("alice"), QStringLiteral("wrong-pw"));
        if (name == QLatin1String("socks5") || name == QLatin1String("socks5h"))
            return m_socks_proxy.url(name);
        if (name == QLatin1String("garbage"))
            return QStringLiteral("no proxy here");
        return QStringLiteral("http://127.0.0.1:%1").arg(dead_port());
    }

    QString proxies_file() const { return QDir(get_app_data_dir()).filePath(QStringLiteral("proxies.txt")); }

private slots:
    void initTestCase()
    {
        http::global_init();
        QVERIFY(m_tmp.isValid());
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = m_tmp.path();
        m_scope = std::make_unique<ScopedPlatform>(fake);
        QVERIFY(QDir().mkpath(get_app_data_dir()));

        m_ip_service.route("/json", [](const FakeServer::Request &) {
            return FakeServer::Reply::json(R"({"ip": "127.0.0.1"})");
        });
        // Nothing in these tests may reach a real host.
        ProxyTester::set_default_host(QStringLiteral("127.0.0.1:%1").arg(m_ip_service.port()));
        PublisherClient::set_default_endpoints({m_publisher.base_url(), m_publisher.base_url()});

        QVERIFY2(m_http_proxy.start(), qPrintable(m_http_proxy.error()));
        QVERIFY2(m_socks_proxy.start(), qPrintable(m_socks_proxy.error()));
    }

    void built_in_host()
    {
        QCOMPARE(ProxyTester::built_in_host(), QStringLiteral("ipinfo.io"));
    }

    void counts_working_entries_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("result");

        QTest::newRow("right and wrong password") << QStringList{"http", "http-wrong-password"} << "Working proxies: 1/2";
        QTest::newRow("dead port first") << QStringList{"dead", "http"} << "Working proxies: 1/2";
        QTest::newRow("socks with credentials") << QStringList{"socks5", "socks5h"} << "Working proxies: 2/2";
        QTest::newRow("none answers") << QStringList{"dead", "dead", "dead"} << "Working proxies: 0/3";
        QTest::newRow("not a proxy address") << QStringList{"garbage", "http"} << "Working proxies: 1/2";
    }

    void counts_working_entries()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, result);
        QFile::remove(proxies_file());
        const int requests_before = m_ip_service.request_count();

        QStringList lines;
        for (const QString &name : entries)
            lines << QStringLiteral("  ") + entry(name) + QStringLiteral("  \n");

        ProxyTab tab;
        tab.proxy_input->setPlainText(lines.join(QString()));
        MessageBoxAnswerer answerer;
        tab.test_btn->click();
        QVERIFY(!tab.test_btn->isEnabled());
        QCOMPARE(tab.status_label->text(), QStringLiteral("Testing proxies..."));
        QVERIFY(tab.save_btn->isEnabled());

        QTRY_COMPARE_WITH_TIMEOUT(tab.status_label->text(), result, 30000);
        QVERIFY(tab.test_btn->isEnabled());
        QVERIFY(answerer.boxes.empty());

        // Only the working entries reached the IP service, each with one plain GET of "/json".
        const std::vector<FakeServer::Request> requests = m_ip_service.requests();
        const int working = result.section(QLatin1Char(' '), 2).section(QLatin1Char('/'), 0, 0).toInt();
        QCOMPARE(int(requests.size()) - requests_before, working);
        for (size_t i = size_t(requests_before); i < requests.size(); ++i) {
            QCOMPARE(requests[i].method, QByteArray("GET"));
            QCOMPARE(requests[i].path, QByteArray("/json"));
        }
        // A test neither saves nor changes the saved list.
        QVERIFY(!QFile::exists(proxies_file()));
        QVERIFY(tab.proxies().isEmpty());
    }

    // Entries may carry credentials; no line of the program's output shows them.
    void credentials_never_printed()
    {
        const bool debug_before = DEBUG_MODE;
        DEBUG_MODE = true;
        ProxyTab tab;
        tab.proxy_input->setPlainText(entry("http-wrong-password") + QStringLiteral("\nhttp://alice:pw-on-a-dead-port@127.0.0.1:")
                                      + QString::number(dead_port()));
        QByteArray printed;
        {
            StdoutCapture capture;
            tab.test_proxies();
            const bool done = wait_until([&] { return tab.test_btn->isEnabled(); }, 30000);
            printed = capture.text();
            QVERIFY(done);
        }
        DEBUG_MODE = debug_before;
        QCOMPARE(tab.status_label->text(), QStringLiteral("Working proxies: 0/2"));
        QVERIFY2(printed.contains("[DEBUG] "), printed.constData());
        for (const char *secret : {"wrong-pw", "pw-on-a-dead-port", "s3cr", "alice"})
            QVERIFY2(!printed.contains(secret), printed.constData());
    }

    // A test still waiting on its proxy when the window goes: the worker is stopped and
    // joined at once, and its result never reaches the destroyed widgets.
    void window_closed_during_test()
    {
        FakeServer silent_proxy;
        silent_proxy.fallback([](const FakeServer::Request &) {
            FakeServer::Reply reply;
            reply.never_answer = true;
            return reply;
        });
        const int threads_before = LiveThreads::count();

        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY(window->proxy_tab);
        ProxyTab *tab = window->proxy_tab;
        tab->proxy_input->setPlainText(silent_proxy.base_url() + QStringLiteral("\n") + entry("http"));
        tab->test_proxies();
        QVERIFY(wait_until([&] { return silent_proxy.request_count() > 0; }));
        QCOMPARE(LiveThreads::count(), threads_before + 1);

        // The window's own publisher calls reach the same fake server; count the IP look-ups only.
        auto ip_lookups = [this] {
            const std::vector<FakeServer::Request> requests = m_ip_service.requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [](const FakeServer::Request &r) { return r.path == "/json"; });
        };
        const auto requests_before = ip_lookups();
        QElapsedTimer clock;
        clock.start();
        window->close();
        window.reset();
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(LiveThreads::count(), threads_before);
        // The worker has ended without going on to the second entry, and whatever was queued
        // for the widgets went with them.
        QCOMPARE(ip_lookups(), requests_before);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void main_window_draws_from_the_saved_list()
    {
        QFile file(proxies_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("socks5h://10.1.2.3:1080");
        file.close();

        MainWindow window;
        QVERIFY(!window.get_random_proxy()); // no tab yet
        QTRY_VERIFY(window.proxy_tab);
        QCOMPARE(window.get_random_proxy(), ProxyMapping::both(QStringLiteral("socks5h://10.1.2.3:1080")));
        QFile::remove(proxies_file());
    }
};

QTEST_MAIN(TestProxyTester)
#include "tst_proxy_tester.moc"
