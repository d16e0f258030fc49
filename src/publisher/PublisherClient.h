#pragma once

#include "net/HttpTypes.h"

#include <QJsonValue>
#include <QString>

// The three endpoints of the publisher service. These calls never use the proxy list and send
// no headers, cookies or query parameters of their own.
class PublisherClient
{
public:
    struct Endpoints
    {
        QString https_base; // manifest and base address: "https://HOST"
        QString http_base;  // heartbeat: "http://HOST"
    };

    // The built-in host, unless a test replaced it with set_default_endpoints.
    PublisherClient();
    explicit PublisherClient(Endpoints endpoints);

    // For tests: the endpoints every default-made client uses from now on.
    static void set_default_endpoints(const Endpoints &endpoints);
    static Endpoints built_in_endpoints();

    // GET "/vem/" (15 s): status 200 with the update manifest.
    HttpResponse fetch_manifest(const CancelToken &cancel = {}) const;
    // GET "/vem/yp_api" (15 s): status 200 with the US site's base address as the whole body.
    HttpResponse fetch_base_address(const CancelToken &cancel = {}) const;
    // POST "/vem/log" (20 s) with {"user_id": id}, the identifier keeping its JSON type.
    HttpResponse send_heartbeat(const QJsonValue &user_id, const CancelToken &cancel = {}) const;

    const Endpoints &endpoints() const { return m_endpoints; }

private:
    Endpoints m_endpoints;
};
