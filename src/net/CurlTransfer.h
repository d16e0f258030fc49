#pragma once

#include "net/Http.h"
#include "net/HttpTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QFile;

// One request prepared on its own libcurl easy handle, and the reply it collects. Used by the
// one-shot calls of Http.h and by HttpSession's I/O thread; the owner drives the transfer.
class CurlTransfer
{
public:
    explicit CurlTransfer(const HttpRequest &request);
    ~CurlTransfer();

    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // Streams the body into `file` instead of keeping it, under the download limits (the
    // request's own time-out does not apply then).
    void stream_to(QFile *file, const http::DownloadLimits &limits);

    // The easy handle (CURL *) and an optional share handle (CURLSH *) it should use.
    void *easy() const;
    void use_share(void *share);

    bool is_cancelled() const;

    // The reply after the transfer ended with this CURLcode.
    HttpResponse finish(int curl_code);
    // A reply for a transfer that was stopped from outside.
    HttpResponse fail(const QString &error) const;
    // The error text of a transfer ended by its cancel token.
    static QString cancelled_error();

    // Runs the transfer on the calling thread, alone, honouring the cancel token.
    HttpResponse perform();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
