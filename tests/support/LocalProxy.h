#pragma once

#include <QString>

#include <memory>

// A real proxy on 127.0.0.1 for tests: Debian's tinyproxy (HTTP, optional Basic credentials) or
// microsocks (SOCKS5, optional user name and password), on a free port, stopped at destruction.
//
//     LocalProxy proxy(LocalProxy::Kind::Http, "user", "pass");
//     QVERIFY2(proxy.start(), qPrintable(proxy.error()));
//     request.proxy = ProxyMapping::both(proxy.url());
class LocalProxy
{
public:
    enum class Kind { Http, Socks5 };

    // Empty credentials: the proxy accepts everyone from 127.0.0.1.
    explicit LocalProxy(Kind kind, QString user = {}, QString password = {});
    ~LocalProxy();

    LocalProxy(const LocalProxy &) = delete;
    LocalProxy &operator=(const LocalProxy &) = delete;

    // Starts the proxy and waits until it accepts connections. False, with error(), when the
    // program is missing or does not come up.
    bool start();
    QString error() const;

    quint16 port() const;
    // "http://user:pass@127.0.0.1:PORT" (credentials percent-encoded, left out when there are
    // none); `scheme` replaces the kind's own ("socks5" for microsocks).
    QString url(const QString &scheme = {}) const;
    // The same with other credentials, to try a wrong password.
    QString url_with(const QString &user, const QString &password, const QString &scheme = {}) const;
    // What the proxy wrote to its log so far (tinyproxy only).
    QString log() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
