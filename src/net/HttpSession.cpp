/*
 * Runs a session's requests on one I/O thread that drives a libcurl multi handle; a share handle
 * shares cookies, DNS and TLS sessions across the session's transfers. send wraps the request in a
 * Job, queues it under the mutex, wakes the thread and waits on the job until it is completed.
 * Each round, the thread takes the whole queue, starts the new transfers, completes the finished
 * and cancelled ones, then polls. abort and the destructor set flags that the thread reads on its
 * next round.
 */
#include "net/HttpSession.h"

#include "net/CurlTransfer.h"
#include "net/Http.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

const char *const CLOSED_TEXT = "Session closed";
// The I/O thread looks at the cancel tokens of running transfers at least this often.
constexpr int CANCEL_POLL_MS = 50;
// The poll wait while nothing runs; curl_multi_wakeup from send, abort or the destructor cuts it
// short.
constexpr int IDLE_POLL_MS = 1000;
// Beyond its own time-out, how long a caller waits for the I/O thread to hand back a reply.
constexpr auto REPLY_GRACE = std::chrono::seconds(10);

// One request handed from a caller to the I/O thread.
struct Job
{
    HttpRequest request;
    std::mutex mutex;
    std::condition_variable ready_cv;
    std::optional<HttpResponse> reply; // guarded by mutex

    // The first reply wins and later ones are dropped. send's time-out path sets the reply under
    // the same mutex, so a late completion from the I/O thread changes nothing.
    void complete(HttpResponse response)
    {
        {
            std::lock_guard lock(mutex);
            if (reply)
                return;
            reply = std::move(response);
        }
        ready_cv.notify_all();
    }
};

// A job whose transfer runs on the multi handle.
struct Running
{
    // Shared with the waiting caller, so the Job outlives whichever side finishes first.
    std::shared_ptr<Job> job;
    std::unique_ptr<CurlTransfer> transfer;
};

bool same_name(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

struct HttpSession::Private
{
    HeaderList default_headers;
    CURLM *multi = nullptr;
    CURLSH *share = nullptr; // used by the I/O thread only
    std::thread io;

    std::mutex mutex;
    std::deque<std::shared_ptr<Job>> queue; // guarded by mutex
    bool closed = false;                     // guarded by mutex
    // Only the destructor sets this, and it makes run() return. abort() sets closed alone, so the
    // thread stays alive and turns away new jobs.
    bool stopping = false;                   // guarded by mutex

    std::vector<Running> running; // I/O thread only

    void run();
    void start(const std::shared_ptr<Job> &job);
    void end(std::size_t index, HttpResponse response);
    void end_all(const QString &error);
};

// If the multi handle cannot be made, no thread starts and the session begins closed, so send
// answers "Session closed" at once.
HttpSession::HttpSession(HeaderList default_headers) : d(std::make_unique<Private>())
{
    http::global_init();
    d->default_headers = std::move(default_headers);
    d->multi = curl_multi_init();
    d->share = curl_share_init();
    if (d->share) {
        curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(d->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    if (d->multi)
        d->io = std::thread([this] { d->run(); });
    else
        d->closed = true;
}

// The flags are set and the thread is woken and joined before the handles are cleaned up, so the
// thread never touches freed handles.
HttpSession::~HttpSession()
{
    {
        std::lock_guard lock(d->mutex);
        d->closed = true;
        d->stopping = true;
    }
    if (d->multi)
        curl_multi_wakeup(d->multi);
    if (d->io.joinable())
        d->io.join();
    if (d->multi)
        curl_multi_cleanup(d->multi);
    if (d->share)
        curl_share_cleanup(d->share);
}

// Running transfers end with the closed text on the thread's next round; later calls to send are
// refused.
void HttpSession::abort()
{
    {
        std::lock_guard lock(d->mutex);
        d->closed = true;
    }
    if (d->multi)
        curl_multi_wakeup(d->multi);
}

HttpResponse HttpSession::get(const QString &url, const QueryItems &query, std::chrono::milliseconds timeout,
                              const std::optional<ProxyMapping> &proxy, const CancelToken &cancel)
{
    HttpRequest request;
    request.url = url;
    request.query = query;
    request.timeout = timeout;
    request.proxy = proxy;
    request.cancel = cancel;
    return send(request);
}

// Default headers come first unless the request names the same header ignoring case, and the
// request's headers follow in their order. For defaults {User-Agent, Accept} and a request
// {accept: x}, the result is User-Agent, accept: x.
HttpResponse HttpSession::send(const HttpRequest &request)
{
    auto job = std::make_shared<Job>();
    job->request = request;
    job->request.headers.clear();
    for (const auto &header : d->default_headers) {
        const bool overridden = std::any_of(request.headers.begin(), request.headers.end(),
                                            [&](const auto &given) { return same_name(given.first, header.first); });
        if (!overridden)
            job->request.headers.push_back(header);
    }
    job->request.headers.insert(job->request.headers.end(), request.headers.begin(), request.headers.end());

    {
        std::lock_guard lock(d->mutex);
        if (d->closed) {
            HttpResponse response;
            response.error = QString::fromLatin1(CLOSED_TEXT);
            return response;
        }
        d->queue.push_back(job);
    }
    // Called outside the lock; it interrupts curl_multi_poll so that the job starts without
    // waiting out the poll interval.
    curl_multi_wakeup(d->multi);

    // The I/O thread ends every transfer within its time-out; the deadline only guards against
    // a stall that must never happen.
    const auto limit = std::chrono::steady_clock::now() + std::max(request.timeout, std::chrono::milliseconds(0))
                       + REPLY_GRACE;
    std::unique_lock lock(job->mutex);
    // On the deadline the reply is written here while the lock is held, so a later complete() sees
    // it and does nothing.
    if (!job->ready_cv.wait_until(lock, limit, [&] { return job->reply.has_value(); })) {
        job->reply = HttpResponse{};
        job->reply->error = QStringLiteral("No reply in time");
    }
    return *job->reply;
}

void HttpSession::Private::start(const std::shared_ptr<Job> &job)
{
    // Every failure path completes the job right away, so its caller is never left waiting.
    auto transfer = std::make_unique<CurlTransfer>(job->request);
    if (!transfer->easy()) {
        job->complete(transfer->finish(CURLE_FAILED_INIT));
        return;
    }
    // The share handle is attached before the easy handle joins the multi handle.
    transfer->use_share(share);
    if (curl_multi_add_handle(multi, transfer->easy()) != CURLM_OK) {
        job->complete(transfer->fail(QStringLiteral("Cannot start a transfer")));
        return;
    }
    running.push_back(Running{job, std::move(transfer)});
}

void HttpSession::Private::end(std::size_t index, HttpResponse response)
{
    // The entry is moved out before it is erased, so the transfer lives until its easy handle
    // leaves the multi handle and the job is completed.
    Running item = std::move(running[index]);
    running.erase(running.begin() + std::ptrdiff_t(index));
    curl_multi_remove_handle(multi, item.transfer->easy());
    item.job->complete(std::move(response));
}

void HttpSession::Private::end_all(const QString &error)
{
    // Ending from the back keeps the remaining indices valid.
    while (!running.empty()) {
        HttpResponse response = running.back().transfer->fail(error);
        end(running.size() - 1, std::move(response));
    }
}

void HttpSession::Private::run()
{
    for (;;) {
        std::deque<std::shared_ptr<Job>> incoming;
        bool is_closed;
        bool is_stopping;
        {
            std::lock_guard lock(mutex);
            incoming.swap(queue);
            is_closed = closed;
            is_stopping = stopping;
        }
        // While closed, no new transfer starts; running transfers and incoming jobs are all
        // completed with the closed text.
        if (is_closed) {
            end_all(QString::fromLatin1(CLOSED_TEXT));
            for (const auto &job : incoming) {
                HttpResponse response;
                response.error = QString::fromLatin1(CLOSED_TEXT);
                job->complete(std::move(response));
            }
            if (is_stopping)
                return;
        } else {
            for (const auto &job : incoming)
                start(job);
        }

        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        // Finished messages are matched to their transfers by easy handle through a linear search.
        while (CURLMsg *message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            for (std::size_t i = 0; i < running.size(); ++i) {
                if (running[i].transfer->easy() == message->easy_handle) {
                    HttpResponse response = running[i].transfer->finish(message->data.result);
                    end(i, std::move(response));
                    break;
                }
            }
        }
        // The loop counts down because end() erases the entry at i.
        for (std::size_t i = running.size(); i-- > 0;) {
            if (running[i].transfer->is_cancelled()) {
                HttpResponse response = running[i].transfer->fail(CurlTransfer::cancelled_error());
                end(i, std::move(response));
            }
        }
        // While transfers run, the wait is at most 50 ms, which bounds how late a fired cancel
        // token is noticed.
        curl_multi_poll(multi, nullptr, 0, running.empty() ? IDLE_POLL_MS : CANCEL_POLL_MS, nullptr);
    }
}
