#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Tests proxy entries one after another on a plain worker thread (counted among the live
// threads): each entry, used for both schemes, carries a plain "http" GET of "/json" on the
// IP-information service with a 10 s time-out; a reply with status 200 means it works.
// The owner may cancel a test at any time; after cancel() returns the result callback is
// neither running nor ever called.
class ProxyTester
{
public:
    // Called once on the worker thread when every entry is done: working entries, entries tested.
    // It runs under the tester's lock, so it must only hand the result on (post it), never block.
    using Done = std::function<void(int working, int tested)>;

    static constexpr std::chrono::seconds REQUEST_TIMEOUT{10};

    // "ipinfo.io", unless a test replaced it with set_default_host.
    static QString default_host();
    static QString built_in_host();
    // For tests: the host ("name" or "name:port") every later default-made tester asks.
    static void set_default_host(const QString &host);

    explicit ProxyTester(QStringList entries, QString host = default_host());
    ~ProxyTester(); // cancel() then join()

    ProxyTester(const ProxyTester &) = delete;
    ProxyTester &operator=(const ProxyTester &) = delete;

    // Starts the worker; returns at once. Throws std::system_error when no thread can be started.
    void start(Done on_done);

    // Aborts the request in flight and skips the rest; the result is never reported.
    void cancel();

    // Waits until the worker has ended, at most `deadline`. Returns whether it ended; a worker
    // still running then is left to finish on its own (it holds nothing of this object).
    bool join(std::chrono::milliseconds deadline = REQUEST_TIMEOUT + std::chrono::seconds(1));

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
