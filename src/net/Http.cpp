/*
 * Provides blocking one-shot requests, each on its own CurlTransfer, with nothing kept between
 * calls. download opens the target file before any transfer starts, so a path that cannot be
 * written fails without network traffic.
 */
#include "net/Http.h"

#include "net/CurlTransfer.h"

#include <QFile>

namespace http {

HttpResponse send(const HttpRequest &request)
{
    CurlTransfer transfer(request);
    return transfer.perform();
}

HttpResponse download(const HttpRequest &request, const QString &path, const DownloadLimits &limits)
{
    CurlTransfer transfer(request);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return transfer.fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    transfer.stream_to(&file, limits);
    HttpResponse response = transfer.perform();
    // A flush error replaces the response only when a reply arrived, so an earlier transport error
    // is the one reported.
    if (!file.flush() && response.has_reply()) {
        response = transfer.fail(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
    file.close();
    return response;
}

} // namespace http
