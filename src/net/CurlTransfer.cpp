#include "net/CurlTransfer.h"

#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr long MAX_REDIRECTS = 10;
constexpr long DOWNLOAD_CHUNK = 8192;
// How often a lone transfer looks at its cancel token while it waits for the network.
constexpr int CANCEL_POLL_MS = 50;

// A proxy entry split for libcurl: the address without credentials, and the credentials decoded.
struct ProxyTarget
{
    QByteArray url;
    QByteArray user;
    QByteArray password;
    bool has_credentials = false;
    bool speaks_http = true; // an HTTP(S) proxy, as opposed to SOCKS
    QString error;
};

ProxyTarget split_proxy(const QString &entry)
{
    ProxyTarget target;
    QByteArray text = entry.trimmed().toUtf8();
    QByteArray scheme = "http";
    const qsizetype sep = text.indexOf("://");
    if (sep >= 0) {
        scheme = text.left(sep).toLower();
        text = text.mid(sep + 3);
    }
    // The credentials run up to the last "@": a password may hold a raw "@" or "/".
    const qsizetype at = text.lastIndexOf('@');
    QByteArray host_port = at >= 0 ? text.mid(at + 1) : text;
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype cut = host_port.indexOf(stop);
        if (cut >= 0)
            host_port.truncate(cut);
    }
    static const QByteArrayList known = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (!known.contains(scheme)) {
        target.error = QStringLiteral("Unsupported proxy type");
        return target;
    }
    if (host_port.isEmpty()) {
        target.error = QStringLiteral("Invalid proxy address");
        return target;
    }
    if (at >= 0) {
        const QByteArray info = text.left(at);
        const qsizetype colon = info.indexOf(':');
        target.user = QByteArray::fromPercentEncoding(colon >= 0 ? info.left(colon) : info);
        target.password = colon >= 0 ? QByteArray::fromPercentEncoding(info.mid(colon + 1)) : QByteArray();
        target.has_credentials = true;
    }
    target.speaks_http = scheme.startsWith("http");
    target.url = scheme + "://" + host_port;
    return target;
}

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The address with every byte that an address cannot carry as it is (white space, control
// characters, non-ASCII UTF-8 bytes, a "%" that starts no escape, and the like) percent-encoded;
// existing escapes and the address's own delimiters stay as they are.
QByteArray requote(const QByteArray &url)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(url.size());
    for (qsizetype i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        const bool escape_start = c == '%' && i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2]);
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) || (c == '%' && !escape_start)) {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        } else {
            out.append(char(c));
        }
    }
    return out;
}

QString curl_text(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

} // namespace

struct CurlTransfer::Private
{
    CURL *easy = nullptr;
    curl_slist *header_list = nullptr;
    CancelToken cancel;
    QString setup_error;
    char error_buffer[CURL_ERROR_SIZE] = {};
    ProxyTarget proxy;

    HttpResponse response;
    QFile *sink = nullptr;
    std::int64_t max_bytes = -1;
    std::int64_t received = 0;
    bool too_large = false;
    bool write_failed = false;

    static size_t on_body(char *data, size_t size, size_t count, void *self);
    static size_t on_header(char *data, size_t size, size_t count, void *self);
    static int on_progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    // Removes the proxy credentials from a text meant for the caller.
    QString scrub(QString text) const;
};

size_t CurlTransfer::Private::on_body(char *data, size_t size, size_t count, void *self)
{
    auto *p = static_cast<Private *>(self);
    const size_t bytes = size * count;
    if (bytes == 0)
        return 0;
    p->received += std::int64_t(bytes);
    if (p->max_bytes >= 0 && p->received > p->max_bytes) {
        p->too_large = true;
        return 0; // makes libcurl stop with a write error
    }
    if (p->sink) {
        if (p->sink->write(data, qint64(bytes)) != qint64(bytes)) {
            p->write_failed = true;
            return 0;
        }
    } else {
        p->response.body.append(data, qsizetype(bytes));
    }
    return bytes;
}

size_t CurlTransfer::Private::on_header(char *data, size_t size, size_t count, void *self)
{
    auto *p = static_cast<Private *>(self);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new reply begins (a redirect, an interim reply or a proxy's CONNECT answer came
        // first): only the headers of the last one are kept.
        p->response.headers.clear();
    } else if (!line.isEmpty()) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            p->response.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return bytes;
}

int CurlTransfer::Private::on_progress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Private *>(self)->cancel.is_cancelled() ? 1 : 0;
}

QString CurlTransfer::Private::scrub(QString text) const
{
    if (!proxy.has_credentials)
        return text;
    for (const QByteArray &secret : {proxy.user, proxy.password}) {
        if (secret.isEmpty())
            continue;
        text.replace(QString::fromUtf8(secret), QStringLiteral("***"));
        text.replace(QString::fromLatin1(secret.toPercentEncoding()), QStringLiteral("***"));
    }
    return text;
}

CurlTransfer::CurlTransfer(const HttpRequest &request) : d(std::make_unique<Private>())
{
    http::global_init();
    d->cancel = request.cancel;
    d->easy = curl_easy_init();
    if (!d->easy) {
        d->setup_error = QStringLiteral("Cannot start a transfer");
        return;
    }
    CURL *e = d->easy;

    QByteArray url = requote(request.url.trimmed().toUtf8());
    if (!request.query.empty()) {
        const qsizetype hash = url.indexOf('#');
        if (hash >= 0)
            url.truncate(hash);
        url += (url.contains('?') ? "&" : "?") + http::form_encode(request.query);
    }
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d->error_buffer);

    const long timeout_ms = std::max<long>(1, long(request.timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Private::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Private::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, d.get());
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Private::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, d.get());

    const QByteArray method = request.method.toUpper();
    if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        if (!request.body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
        }
    }

    for (const auto &[name, value] : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
        d->header_list = curl_slist_append(d->header_list, line.constData());
    }
    // No "Expect: 100-continue" round trip before a body.
    d->header_list = curl_slist_append(d->header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, d->header_list);

    if (request.proxy) {
        const bool secure = url.left(8).toLower() == "https://";
        const QString entry = secure ? request.proxy->https : request.proxy->http;
        if (!entry.trimmed().isEmpty()) {
            d->proxy = split_proxy(entry);
            if (!d->proxy.error.isEmpty()) {
                d->setup_error = d->proxy.error;
                return;
            }
            curl_easy_setopt(e, CURLOPT_PROXY, d->proxy.url.constData());
            // The list's proxy is used for every host, whatever the environment says.
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");
            if (d->proxy.has_credentials) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, d->proxy.user.constData());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, d->proxy.password.constData());
            }
            if (secure && d->proxy.speaks_http)
                curl_easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
        }
    }
}

CurlTransfer::~CurlTransfer()
{
    if (d->easy)
        curl_easy_cleanup(d->easy);
    curl_slist_free_all(d->header_list);
}

void CurlTransfer::stream_to(QFile *file, const http::DownloadLimits &limits)
{
    d->sink = file;
    d->max_bytes = limits.max_bytes;
    if (!d->easy)
        return;
    CURL *e = d->easy;
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, DOWNLOAD_CHUNK);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, long(limits.connect_timeout.count())));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max<long>(1, limits.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, long(limits.low_speed_time.count())));
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.max_bytes));
    // The size limit counts the bytes as they are stored.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, static_cast<const char *>(nullptr));
}

void *CurlTransfer::easy() const
{
    return d->easy;
}

void CurlTransfer::use_share(void *share)
{
    if (d->easy)
        curl_easy_setopt(d->easy, CURLOPT_SHARE, static_cast<CURLSH *>(share));
}

bool CurlTransfer::is_cancelled() const
{
    return d->cancel.is_cancelled();
}

HttpResponse CurlTransfer::finish(int curl_code)
{
    HttpResponse response;
    const auto code = CURLcode(curl_code);
    if (!d->setup_error.isEmpty())
        return fail(d->setup_error);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
        char *effective = nullptr;
        curl_easy_getinfo(d->easy, CURLINFO_EFFECTIVE_URL, &effective);
        response = std::move(d->response);
        response.status = int(status);
        response.url = QString::fromUtf8(effective);
        if (response.status == 0)
            response.error = QStringLiteral("No reply");
        return response;
    }
    if (d->too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail(QStringLiteral("Reply larger than %1 bytes").arg(d->max_bytes));
    if (d->write_failed)
        return fail(QStringLiteral("Cannot write the file: %1").arg(d->sink ? d->sink->errorString() : QString()));
    if (code == CURLE_ABORTED_BY_CALLBACK && d->cancel.is_cancelled())
        return fail(cancelled_error());
    QString text = curl_text(d->error_buffer);
    if (text.isEmpty())
        text = curl_text(curl_easy_strerror(code));
    return fail(text);
}

HttpResponse CurlTransfer::fail(const QString &error) const
{
    HttpResponse response;
    response.error = d->scrub(error);
    return response;
}

QString CurlTransfer::cancelled_error()
{
    return QStringLiteral("Request cancelled");
}

HttpResponse CurlTransfer::perform()
{
    if (!d->setup_error.isEmpty() || !d->easy)
        return fail(d->setup_error);
    CURLM *multi = curl_multi_init();
    if (!multi)
        return fail(QStringLiteral("Cannot start a transfer"));
    curl_multi_add_handle(multi, d->easy);
    int result = CURLE_OK;
    for (;;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        bool done = false;
        int left = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (d->cancel.is_cancelled()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, CANCEL_POLL_MS, nullptr);
    }
    curl_multi_remove_handle(multi, d->easy);
    curl_multi_cleanup(multi);
    return finish(result);
}
