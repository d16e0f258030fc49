#pragma once

#include <functional>
#include <thread>

// The program-wide live-thread count: the GUI (main) thread, the running engine's thread and
// every live plain worker thread (page, listing and proxy-test workers). Other Qt threads and
// the HTTP clients' own I/O threads are not counted.
namespace LiveThreads {

// 1 for the main thread plus every registered thread that is alive.
int count();

// Registers the calling thread as alive until the guard ends (used for the engine thread).
class Scope
{
public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

// Starts a plain worker thread that counts as alive from before this returns until its body
// has ended. The body must not throw (an escaping exception is swallowed, never terminating the
// program). Throws std::system_error when the thread cannot be started.
std::thread spawn(std::function<void()> body);

} // namespace LiveThreads
