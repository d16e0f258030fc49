/*
 * Runs a loopback HTTP/1.1 server for tests. An acceptor thread polls the listening socket and
 * starts one thread per connection; that thread parses each request, logs it, picks a handler from
 * the routes or the fallback, and writes the reply, keeping the connection open for more requests.
 * Shared state lives in Private under one mutex. Socket waits poll in short slices so that the
 * destructor's stop flag ends every thread promptly. Connection threads mark themselves done for
 * the acceptor to join and close, and the destructor joins the rest.
 */
#include "FakeServer.h"

#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// Every blocking wait of the server looks at the stop flag at least this often.
constexpr int POLL_MS = 50;
// Limit on buffered bytes while no blank line has ended the request head; past it the connection
// is dropped without a reply.
constexpr qsizetype MAX_HEAD_BYTES = 64 * 1024;

// Gives only the phrase for the status line; a code not listed still goes out with its number and
// the generic phrase "Status".
QByteArray reason_phrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Linear scan, first match wins, names compared case-insensitively; an absent header and an empty
// one both give an empty array.
QByteArray header_in(const FakeServer::HeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Unlike header_in, tells an absent header from one with an empty value, which decides whether
// serve adds its own Content-Length.
bool has_header(const FakeServer::HeaderList &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Form decoding: '+' becomes a space before percent-decoding, so "a+b%2B" becomes "a b+" and an
// encoded plus survives.
QString form_decode(const QByteArray &text)
{
    QByteArray plus_as_space = text;
    plus_as_space.replace('+', ' ');
    return QUrl::fromPercentEncoding(plus_as_space);
}

} // namespace

QByteArray FakeServer::Request::header(const QByteArray &name) const
{
    return header_in(headers, name);
}

// Splits on '&' and compares decoded keys; the first matching pair wins. A key without '=' gives
// an empty string, the same as an absent key. Example: for query "q=a+b&x", q gives "a b" and x
// gives "".
QString FakeServer::Request::query_value(const QString &key) const
{
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray raw_key = eq < 0 ? pair : pair.left(eq);
        if (form_decode(raw_key) == key)
            return eq < 0 ? QString() : form_decode(pair.mid(eq + 1));
    }
    return {};
}

FakeServer::Reply FakeServer::Reply::html(QByteArray body, int status)
{
    return Reply{status, std::move(body), {{"Content-Type", "text/html; charset=utf-8"}}, {}, false, false};
}

FakeServer::Reply FakeServer::Reply::json(QByteArray body, int status)
{
    return Reply{status, std::move(body), {{"Content-Type", "application/json"}}, {}, false, false};
}

FakeServer::Reply FakeServer::Reply::text(QByteArray body, int status)
{
    return Reply{status, std::move(body), {{"Content-Type", "text/plain; charset=utf-8"}}, {}, false, false};
}

// Redirects carry no body, so serve sends them with Content-Length: 0.
FakeServer::Reply FakeServer::Reply::redirect(const QByteArray &location, int status)
{
    return Reply{status, {}, {{"Location", location}}, {}, false, false};
}

// State shared by the constructor, the acceptor thread, the connection threads and the public
// accessors; routes, fallback, log, counters and the connection list are only touched under mutex.
struct FakeServer::Private
{
    // One accepted socket and the thread serving it; the thread sets done after serve returns, so
    // reap_finished can join it without waiting for long.
    struct Connection
    {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    int listen_fd = -1;
    quint16 port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable stop_cv;
    bool stopping = false; // guarded by mutex
    // Lock-free copy of stopping for the polling loops, which don't hold the mutex; stopping with
    // stop_cv serves wait_stop_until.
    std::atomic<bool> stop_flag{false};
    std::vector<std::pair<QByteArray, Handler>> routes;
    Handler fallback;
    std::vector<Request> log;
    int connections_accepted = 0;
    // A list because each connection thread holds a reference to its own element, and list
    // elements keep their address while others are added or spliced out.
    std::list<Connection> connections; // guarded by mutex; fds closed only after their thread ended

    void accept_loop();
    void serve(int fd);
    void reap_finished();

    // Reads until `buffer` holds `wanted` bytes; false when the peer left or the server stops.
    bool read_more(int fd, QByteArray &buffer);
    bool send_all(int fd, const QByteArray &data);
    // Waits until the server stops or `deadline` passes; true when stopping.
    bool wait_stop_until(std::chrono::steady_clock::time_point deadline);
    // Waits until the server stops or the peer closes its side.
    void wait_stop_or_hangup(int fd);
    Reply answer(const Request &request);
};

// Port 0 lets the kernel choose a free port, read back with getsockname. Failure to create or bind
// the socket throws. The acceptor thread starts last, once listen_fd and port are set.
FakeServer::FakeServer() : d(std::make_unique<Private>())
{
    d->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listen_fd < 0)
        throw std::runtime_error("FakeServer: socket() failed");
    const int one = 1;
    ::setsockopt(d->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(d->listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(d->listen_fd, 64) != 0) {
        ::close(d->listen_fd);
        throw std::runtime_error("FakeServer: cannot listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    ::getsockname(d->listen_fd, reinterpret_cast<sockaddr *>(&addr), &len);
    d->port = ntohs(addr.sin_port);
    d->acceptor = std::thread([this] { d->accept_loop(); });
}

FakeServer::~FakeServer()
{
    {
        // Setting both stop fields and shutting down every connection socket under one lock makes
        // any blocked poll or recv in those threads return at once.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->stop_flag = true;
        for (auto &connection : d->connections)
            ::shutdown(connection.fd, SHUT_RDWR);
    }
    d->stop_cv.notify_all();
    // The acceptor is joined first because it may still add a connection; since stopping is
    // already set under the mutex, it closes any socket accepted from now on instead of adding it.
    d->acceptor.join();
    // The acceptor has ended, so the list no longer grows.
    for (auto &connection : d->connections) {
        // Each descriptor is closed only after its thread has ended, so no running thread can use
        // a descriptor number that the system has already handed out again.
        connection.thread.join();
        ::close(connection.fd);
    }
    ::close(d->listen_fd);
}

// Routes are only appended, and answer searches from the back, so a later route for the same path
// shadows an earlier one.
void FakeServer::route(const QByteArray &path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->routes.emplace_back(path, std::move(handler));
}

void FakeServer::fallback(Handler handler)
{
    std::lock_guard lock(d->mutex);
    d->fallback = std::move(handler);
}

quint16 FakeServer::port() const
{
    return d->port;
}

QString FakeServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

// Returns a copy, so the caller can look at it while connection threads keep appending.
std::vector<FakeServer::Request> FakeServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->log;
}

int FakeServer::request_count() const
{
    std::lock_guard lock(d->mutex);
    return int(d->log.size());
}

int FakeServer::connection_count() const
{
    std::lock_guard lock(d->mutex);
    return d->connections_accepted;
}

void FakeServer::Private::accept_loop()
{
    // The poll timeout makes stop_flag be checked at least every POLL_MS; finished connections are
    // reaped on every turn, timeouts included.
    while (!stop_flag) {
        pollfd pfd{listen_fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, POLL_MS);
        reap_finished();
        if (ready <= 0)
            continue;
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard lock(mutex);
        // This check pairs with the destructor setting stopping under the same mutex, so no
        // connection is added after the destructor has shut the others down.
        if (stopping) {
            ::close(fd);
            break;
        }
        ++connections_accepted;
        Connection &connection = connections.emplace_back();
        connection.fd = fd;
        // The thread refers to its list element; the element stays valid because it is only
        // spliced away, never destroyed, before the thread is joined.
        connection.thread = std::thread([this, &connection] {
            serve(connection.fd);
            connection.done = true;
        });
    }
}

// Moves finished connections out under the lock, then joins and closes them after releasing it, so
// the mutex is never held across a join.
void FakeServer::Private::reap_finished()
{
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), connections, it);
            it = next;
        }
    }
    for (auto &connection : finished) {
        connection.thread.join();
        ::close(connection.fd);
    }
}

// Appends the bytes of a single recv, at most 16384, and returns true; callers loop until they
// have enough. A recv of 0 means the peer closed. EINTR and EAGAIN are retried, and stopping
// returns false.
bool FakeServer::Private::read_more(int fd, QByteArray &buffer)
{
    char chunk[16384];
    while (!stop_flag) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, POLL_MS);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        buffer.append(chunk, got);
        return true;
    }
    return false;
}

// MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. Gives false when stopping
// before all bytes are out.
bool FakeServer::Private::send_all(int fd, const QByteArray &data)
{
    qsizetype sent = 0;
    while (sent < data.size() && !stop_flag) {
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, POLL_MS);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return sent == data.size();
}

// The predicate makes a stop that came before the call return at once and ignores spurious
// wakeups.
bool FakeServer::Private::wait_stop_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex);
    return stop_cv.wait_until(lock, deadline, [this] { return stopping; });
}

// Reads and discards whatever the client sends, returning on end of stream, on a read error, or
// once stop_flag is set.
void FakeServer::Private::wait_stop_or_hangup(int fd)
{
    char sink[4096];
    while (!stop_flag) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, POLL_MS);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0) {
            const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return; // the client gave up
        }
    }
}

// The handler is copied under the lock and called outside it, so a slow handler blocks no other
// connection, and a handler may call route() or requests() without deadlock.
FakeServer::Reply FakeServer::Private::answer(const Request &request)
{
    Handler handler;
    {
        std::lock_guard lock(mutex);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->first == request.path) {
                handler = it->second;
                break;
            }
        }
        if (!handler)
            handler = fallback;
    }
    if (!handler)
        return Reply{404, {}, {}, {}, false, false};
    return handler(request);
}

// Handles requests on one kept-alive connection in a loop; bytes past the current request stay in
// buffer, so pipelined requests are served in order.
void FakeServer::Private::serve(int fd)
{
    QByteArray buffer;
    for (;;) {
        // Head of the request.
        qsizetype head_end;
        while ((head_end = buffer.indexOf("\r\n\r\n")) < 0) {
            if (buffer.size() > MAX_HEAD_BYTES || !read_more(fd, buffer))
                return;
        }
        Request request;
        // Lines are split on '\n' only; the '\r' is trimmed from the request line and chopped from
        // each header line.
        const QList<QByteArray> lines = buffer.left(head_end).split('\n');
        buffer.remove(0, head_end + 4);
        const QList<QByteArray> request_line = lines.value(0).trimmed().split(' ');
        // A request line lacking method, target or version ends the connection without a reply.
        if (request_line.size() < 3)
            return;
        request.method = request_line[0];
        request.target = request_line[1];
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            // Lines with no colon, or a colon first, are skipped.
            if (colon <= 0)
                continue;
            request.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
        }

        // Body, by Content-Length.
        const qint64 length = request.header("Content-Length").toLongLong();
        // Only Content-Length frames a request body; toLongLong gives 0 for an absent or malformed
        // value, so such a request is read as having no body.
        if (length > 0) {
            // The interim 100 Continue goes out only when a body is expected and the client asked
            // for it.
            if (request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0
                && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
                return;
            while (buffer.size() < length) {
                if (!read_more(fd, buffer))
                    return;
            }
            request.body = buffer.left(length);
            buffer.remove(0, length);
        }

        {
            // Logged before the handler runs, so the request shows in requests() even if no reply
            // is ever sent.
            std::lock_guard lock(mutex);
            log.push_back(request);
        }
        const Reply reply = answer(request);

        if (reply.close_without_reply) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (reply.never_answer) {
            wait_stop_or_hangup(fd);
            return;
        }
        // A delay cut short by stopping ends the connection without replying.
        if (reply.delay.count() > 0 && wait_stop_until(std::chrono::steady_clock::now() + reply.delay))
            return;

        const bool chunked = header_in(reply.headers, "Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) == 0;
        const bool client_closes = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason_phrase(reply.status) + "\r\n";
        for (const auto &[name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        // Content-Length is the full body size even for HEAD, whose body is then left out.
        if (!chunked && !has_header(reply.headers, "Content-Length"))
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (client_closes)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (request.method != "HEAD") {
            if (chunked) {
                // Sent as a few chunks so that a client cannot learn the size in advance.
                constexpr qsizetype piece = 4096;
                // Example: a 10000-byte body goes out as chunks of 4096, 4096 and 1808 bytes,
                // sized in hex as 1000, 1000 and 710, then the zero-size end chunk.
                for (qsizetype at = 0; at < reply.body.size(); at += piece) {
                    const QByteArray part = reply.body.mid(at, piece);
                    out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
                }
                out += "0\r\n\r\n";
            } else {
                out += reply.body;
            }
        }
        // A failed send or the client's Connection: close ends the loop; otherwise the next
        // request is read from the same connection.
        if (!send_all(fd, out) || client_closes) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}
