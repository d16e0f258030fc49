#pragma once

#include <QString>

// The proxy for one request: the entry used for "http" addresses and the one used for "https"
// addresses (the proxy list maps both schemes to the same entry). A proxy URL may carry
// percent-encoded credentials ("http://user:pass@host:port"); it may also name a SOCKS proxy
// ("socks5://", "socks5h://").
struct ProxyMapping
{
    QString http;
    QString https;

    static ProxyMapping both(const QString &url) { return {url, url}; }
    bool operator==(const ProxyMapping &) const = default;
};
