#include "FakeServer.h"
#include "LocalProxy.h"

#include "net/Http.h"
#include "net/HttpSession.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString USER = QStringLiteral("kestrune");
const QString PASSWORD = QStringLiteral("s3cret-Pw_9");

HttpRequest through(const QString &url, const ProxyMapping &proxy)
{
    HttpRequest request;
    request.url = url;
    request.proxy = proxy;
    request.timeout = 10s;
    return request;
}

// tinyproxy refuses with 407 or, for a plain request, 401; no reply at all is a refusal too.
bool refused_by_proxy(int status)
{
    return status == 0 || status == 401 || status == 407;
}

// A loopback address where nothing listens.
QString dead_proxy(const QString &credentials = {})
{
    FakeServer gone;
    const quint16 port = gone.port();
    return QStringLiteral("http://%1127.0.0.1:%2").arg(credentials).arg(port);
}

void verify_secret_free(const HttpResponse &response, const QStringList &secrets)
{
    for (const QString &secret : secrets) {
        if (secret.isEmpty())
            continue;
        QVERIFY2(!response.error.contains(secret), qPrintable(response.error));
        QVERIFY(!response.error.contains(QString::fromLatin1(QUrl::toPercentEncoding(secret))));
    }
}

} // namespace

class ProxyTransportTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void http_proxy_with_credentials_data();
    void http_proxy_with_credentials();
    void session_goes_through_the_proxy();
    void https_is_tunnelled_data();
    void https_is_tunnelled();
    void socks5_proxy_data();
    void socks5_proxy();
    void entry_is_chosen_by_the_request_scheme();
    void unreachable_proxy_error_holds_no_credentials();

private:
    FakeServer m_server;
};

void ProxyTransportTest::initTestCase()
{
    http::global_init();
    m_server.fallback([](const FakeServer::Request &r) {
        return FakeServer::Reply::text("via " + r.header("Via") + " for " + r.path);
    });
}

void ProxyTransportTest::http_proxy_with_credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right credentials") << USER << PASSWORD << true;
    QTest::newRow("wrong password") << USER << QStringLiteral("not-the-Pw_1") << false;
    QTest::newRow("no credentials") << QString() << QString() << false;
}

void ProxyTransportTest::http_proxy_with_credentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    LocalProxy proxy(LocalProxy::Kind::Http, USER, PASSWORD);
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    const int before = m_server.request_count();

    const HttpResponse response =
        http::send(through(m_server.base_url() + "/page", ProxyMapping::both(proxy.url_with(user, password))));
    if (accepted) {
        QCOMPARE(response.status, 200);
        // tinyproxy names itself in "Via": the request did pass through it.
        QVERIFY2(response.body.startsWith("via ") && response.body.contains("tinyproxy"), response.body.constData());
        QCOMPARE(m_server.request_count(), before + 1);
    } else {
        QVERIFY2(refused_by_proxy(response.status), qPrintable(QString::number(response.status)));
        QCOMPARE(m_server.request_count(), before);
        verify_secret_free(response, {password, USER, PASSWORD});
    }
}

void ProxyTransportTest::session_goes_through_the_proxy()
{
    LocalProxy proxy(LocalProxy::Kind::Http, USER, PASSWORD);
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    HttpSession session;
    const HttpResponse good = session.get(m_server.base_url() + "/s", {}, 10s, ProxyMapping::both(proxy.url()));
    QCOMPARE(good.status, 200);
    QVERIFY(good.body.contains("tinyproxy"));
    // The next request of the same session may go out directly or through another entry.
    const HttpResponse direct = session.get(m_server.base_url() + "/d", {}, 10s, std::nullopt);
    QCOMPARE(direct.body, QByteArray("via  for /d"));
    const HttpResponse refused =
        session.get(m_server.base_url() + "/s", {}, 10s, ProxyMapping::both(proxy.url_with(USER, "wrong-Pw_0")));
    QVERIFY2(refused_by_proxy(refused.status), qPrintable(QString::number(refused.status)));
    verify_secret_free(refused, {USER, PASSWORD, QStringLiteral("wrong-Pw_0")});
}

void ProxyTransportTest::https_is_tunnelled_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("tunnels");
    QTest::newRow("right credentials") << PASSWORD << 1;
    QTest::newRow("wrong password") << QStringLiteral("not-the-Pw_2") << 0;
}

void ProxyTransportTest::https_is_tunnelled()
{
    QFETCH(QString, password);
    QFETCH(int, tunnels);
    LocalProxy proxy(LocalProxy::Kind::Http, USER, PASSWORD);
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    // The peer speaks no TLS, so the request fails after the tunnel; the tunnel is what counts.
    FakeServer peer;
    HttpRequest request = through(QStringLiteral("https://127.0.0.1:%1/secure").arg(peer.port()),
                                  ProxyMapping{QString(), proxy.url_with(USER, password)});
    request.timeout = 2s;
    const HttpResponse response = http::send(request);
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    QCOMPARE(peer.connection_count(), tunnels);
    QCOMPARE(peer.request_count(), 0);
    QVERIFY(proxy.log().contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(peer.port())));
    verify_secret_free(response, {USER, PASSWORD, password});
}

void ProxyTransportTest::socks5_proxy_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("given_password");
    QTest::addColumn<bool>("accepted");
    // The password holds characters that must be percent-encoded in the entry.
    const QString odd = QStringLiteral("p@ss:w/rd%");
    QTest::newRow("socks5 with credentials") << "socks5" << USER << odd << odd << true;
    QTest::newRow("socks5h with credentials") << "socks5h" << USER << odd << odd << true;
    QTest::newRow("socks5h open") << "socks5h" << QString() << QString() << QString() << true;
    QTest::newRow("socks5 wrong password") << "socks5" << USER << odd << QStringLiteral("p@ss:w/rd") << false;
}

void ProxyTransportTest::socks5_proxy()
{
    QFETCH(QString, scheme);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, given_password);
    QFETCH(bool, accepted);
    LocalProxy proxy(LocalProxy::Kind::Socks5, user, password);
    QVERIFY2(proxy.start(), qPrintable(proxy.error()));
    const QString entry = proxy.url_with(user, given_password, scheme);
    const HttpResponse response = http::send(through(m_server.base_url() + "/sock", ProxyMapping::both(entry)));
    if (accepted) {
        QCOMPARE(response.status, 200);
        QCOMPARE(response.body, QByteArray("via  for /sock"));
    } else {
        QCOMPARE(response.status, 0);
        QVERIFY(!response.error.isEmpty());
        verify_secret_free(response, {USER, password, given_password});
    }
}

void ProxyTransportTest::entry_is_chosen_by_the_request_scheme()
{
    // An "http" address uses the "http" entry only.
    const HttpResponse blocked = http::send(through(m_server.base_url() + "/a", ProxyMapping{dead_proxy(), QString()}));
    QCOMPARE(blocked.status, 0);
    const HttpResponse direct = http::send(through(m_server.base_url() + "/a", ProxyMapping{QString(), dead_proxy()}));
    QCOMPARE(direct.status, 200);
}

void ProxyTransportTest::unreachable_proxy_error_holds_no_credentials()
{
    const QString user = QStringLiteral("someone.special");
    const QString password = QStringLiteral("Very$ecret!Pw");
    const QString entry = dead_proxy(QString::fromLatin1(QUrl::toPercentEncoding(user)) + ':'
                                     + QString::fromLatin1(QUrl::toPercentEncoding(password)) + '@');
    const HttpResponse response = http::send(through(m_server.base_url() + "/x", ProxyMapping::both(entry)));
    QCOMPARE(response.status, 0);
    QVERIFY(!response.error.isEmpty());
    verify_secret_free(response, {user, password});
}

QTEST_GUILESS_MAIN(ProxyTransportTest)
#include "tst_proxy_transport.moc"
