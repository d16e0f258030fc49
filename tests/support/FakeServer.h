#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests: scripted status codes, bodies, headers,
// delays, redirects, cookies and replies that never come. Runs on its own threads; handlers are
// called from them, so a handler that touches shared test state must guard it.
class FakeServer
{
public:
    using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target;  // as sent: path plus "?query"
        QByteArray path;    // without the query, still percent-encoded
        QByteArray query;   // raw, without "?"
        HeaderList headers; // in the order received, names as sent
        QByteArray body;

        QByteArray header(const QByteArray &name) const; // first match, case-insensitive
        // Decoded value of a query parameter ("+" as space); empty when absent.
        QString query_value(const QString &key) const;
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        HeaderList headers;                // sent as given; Content-Length is added unless given, or
                                           // unless "Transfer-Encoding: chunked" is given, which
                                           // sends the body in chunks
        std::chrono::milliseconds delay{0}; // wait before answering
        bool never_answer = false;          // keep the connection open without replying
        bool close_without_reply = false;   // drop the connection at once

        static Reply html(QByteArray body, int status = 200);
        static Reply json(QByteArray body, int status = 200);
        static Reply text(QByteArray body, int status = 200);
        static Reply redirect(const QByteArray &location, int status = 302);
    };

    using Handler = std::function<Reply(const Request &)>;

    FakeServer();
    ~FakeServer(); // stops accepting and ends every connection thread

    // Handler for requests whose path (without query) equals `path`; later routes win.
    void route(const QByteArray &path, Handler handler);
    // Handler for everything else (default: 404 with an empty body).
    void fallback(Handler handler);

    quint16 port() const;
    // "http://127.0.0.1:PORT"
    QString base_url() const;

    // Every request received so far, in order of arrival.
    std::vector<Request> requests() const;
    int request_count() const;
    // Number of TCP connections accepted so far (shows connection reuse).
    int connection_count() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
