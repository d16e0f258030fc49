#pragma once

#include "net/HttpTypes.h"

#include <QString>

#include <cstdint>

namespace http {

// Once, on the main thread, before any other thread exists (curl and libxml2 global set-up).
void global_init();

// Form encoding: ASCII letters, digits and "_.-~" stay, a space becomes "+", every other UTF-8
// byte becomes "%XX" (upper case); pairs "key=value" joined by "&" in the given order.
QByteArray form_encode(const QueryItems &items);

// One request with no shared state: no cookies or connections kept. Redirects are followed.
// Never throws; transport failures come back as status 0 with an error text.
HttpResponse send(const HttpRequest &request);

struct DownloadLimits
{
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(15)};
    // Abort when less than low_speed_bytes per second arrive for low_speed_time.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
    // Refuse a body larger than this.
    std::int64_t max_bytes = std::int64_t(512) * 1024 * 1024;
};

// Streams the body to `path` (replacing it) in chunks of at most 8192 bytes. The limits below
// bound the transfer instead of the request's own time-out. The returned response has an empty
// body; a transport failure, a refused size or a write error gives status 0 and an error, and
// the caller removes the partial file.
HttpResponse download(const HttpRequest &request, const QString &path, const DownloadLimits &limits = {});

} // namespace http
