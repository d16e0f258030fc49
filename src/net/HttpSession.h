#pragma once

#include "net/HttpTypes.h"

#include <memory>

// The client of one scrape run. Many worker threads send through it at once; it keeps one
// cookie store and one connection cache for the run. Its transfers run on its own I/O thread:
// a caller hands over a request and blocks until the reply (or failure) is there.
class HttpSession
{
public:
    explicit HttpSession(HeaderList default_headers = {});
    ~HttpSession(); // aborts transfers still running and joins the I/O thread

    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

    // Thread-safe; never throws. Redirects are followed.
    HttpResponse send(const HttpRequest &request);
    HttpResponse get(const QString &url, const QueryItems &query, std::chrono::milliseconds timeout,
                     const std::optional<ProxyMapping> &proxy, const CancelToken &cancel = {});

    // Aborts every transfer in flight and every later one.
    void abort();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
