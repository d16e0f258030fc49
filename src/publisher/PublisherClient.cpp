/*
 * Builds HTTP requests for the publisher service from a pair of base addresses and sends each
 * through http::send, returning the response unchanged. A process-wide override, guarded by a
 * mutex, lets set_default_endpoints replace the built-in host for every client the default
 * constructor makes afterwards. Clients built from explicit endpoints ignore the override.
 */
#include "publisher/PublisherClient.h"

#include "net/Http.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace {

// Guards endpoints_override, which tests may set while other threads are constructing clients.
std::mutex endpoints_mutex;
std::optional<PublisherClient::Endpoints> endpoints_override;

HttpResponse get(const QString &url, const CancelToken &cancel)
{
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(15);
    request.cancel = cancel;
    // No method is set here, so the request keeps its default method; only the address, the
    // timeout and the cancel token are filled in.
    return http::send(request);
}

} // namespace

PublisherClient::Endpoints PublisherClient::built_in_endpoints()
{
    const QString host = QStringLiteral(KESTRUNE_PUBLISHER_HOST);
    // The host comes from a build-time macro; the heartbeat uses the plain http form of the same
    // host.
    return {QStringLiteral("https://") + host, QStringLiteral("http://") + host};
}

void PublisherClient::set_default_endpoints(const Endpoints &endpoints)
{
    std::lock_guard lock(endpoints_mutex);
    endpoints_override = endpoints;
}

PublisherClient::PublisherClient()
{
    std::lock_guard lock(endpoints_mutex);
    // The endpoints are copied under the lock, so a later override does not change a client that
    // already exists.
    m_endpoints = endpoints_override.value_or(built_in_endpoints());
}

PublisherClient::PublisherClient(Endpoints endpoints)
    : m_endpoints(std::move(endpoints))
{
}

HttpResponse PublisherClient::fetch_manifest(const CancelToken &cancel) const
{
    return get(m_endpoints.https_base + QStringLiteral("/vem/"), cancel);
}

HttpResponse PublisherClient::fetch_base_address(const CancelToken &cancel) const
{
    return get(m_endpoints.https_base + QStringLiteral("/vem/yp_api"), cancel);
}

HttpResponse PublisherClient::send_heartbeat(const QJsonValue &user_id, const CancelToken &cancel) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_endpoints.http_base + QStringLiteral("/vem/log");
    request.headers = {{"Content-Type", "application/json"}};
    // The identifier is inserted as a JSON value, so a number stays a number and a string stays a
    // string in the body.
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("user_id"), user_id}}).toJson(QJsonDocument::Compact);
    request.timeout = std::chrono::seconds(20);
    request.cancel = cancel;
    return http::send(request);
}
