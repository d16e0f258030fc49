#pragma once

#include "net/CancelToken.h"
#include "net/ProxyMapping.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

// Header lines in the order they are sent (names as given, never re-cased).
using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;
// Query parameters in the order they are sent.
using QueryItems = std::vector<std::pair<QString, QString>>;

struct HttpRequest
{
    QByteArray method = "GET";
    // Absolute "http" or "https" address; the query below is appended to it.
    QString url;
    QueryItems query;
    // Sent in this order. For a request of an HttpSession, the session's default headers come
    // first, except those whose name (case-insensitively) is given here.
    HeaderList headers;
    QByteArray body;
    // No value: the request goes out without a proxy from the list.
    std::optional<ProxyMapping> proxy;
    // Bounds the whole request, connection included.
    std::chrono::milliseconds timeout{std::chrono::seconds(15)};
    // Aborts the transfer when cancelled.
    CancelToken cancel;
};

struct HttpResponse
{
    // Status of the final reply after redirects; 0 when no reply arrived.
    int status = 0;
    // Why no reply arrived (empty when one did). Never holds proxy credentials.
    QString error;
    // Header lines of the final reply, in order.
    HeaderList headers;
    QByteArray body;
    // The address of the final reply.
    QString url;

    bool has_reply() const { return status != 0; }
    // Value of the first header with this name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray &name) const;
    // The charset the reply declares in its Content-Type, lower-cased; empty when none.
    QByteArray charset() const;
    // The body decoded by the declared charset, UTF-8 when none is declared or it is unknown.
    QString text() const;
};
