/*
 * Turns SIGINT and SIGTERM, or console Ctrl-C and Ctrl-Break on Windows, into the `interrupted`
 * signal on the watcher's thread. On POSIX systems the handler writes the signal number as one
 * byte to a non-blocking pipe. A QSocketNotifier on the pipe's read end wakes the event loop, and
 * read_pipe emits once per byte. On Windows the console handler queues the signal through the
 * meta-object system instead. A counter, reset by each constructor, lets only the first signal
 * through.
 */
#include "cli/InterruptWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The exit status of a second interruption that does not wait for the orderly stop.
constexpr int FORCED_EXIT = 130;

// fetch_add returns the old value, so 0 marks the first signal since the watcher was made.
std::atomic<int> signals_seen{0};

#ifdef Q_OS_WIN

// The handler runs on another thread, so this is atomic; it is null while no watcher is active.
std::atomic<InterruptWatcher *> active_watcher{nullptr};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD type)
{
    // Returning FALSE passes other console events, such as close or shutdown, on to the next
    // handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    if (signals_seen.fetch_add(1) > 0)
        std::_Exit(FORCED_EXIT);
    if (InterruptWatcher *watcher = active_watcher.load())
        QMetaObject::invokeMethod(watcher, "interrupted", Qt::QueuedConnection, Q_ARG(int, 2));
    return TRUE;
}

#else

int pipe_fds[2] = {-1, -1};
struct sigaction previous_int;
struct sigaction previous_term;

extern "C" void on_signal(int number)
{
    // Only async-signal-safe calls here.
    if (signals_seen.fetch_add(1) > 0)
        _exit(FORCED_EXIT);
    // The write may change errno, and the code that the signal interrupted could be reading errno.
    const int saved_errno = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = write(pipe_fds[1], &byte, 1);
    errno = saved_errno;
}

bool make_pipe()
{
    if (pipe(pipe_fds) != 0)
        return false;
    for (const int fd : pipe_fds) {
        // Close-on-exec keeps the pipe out of child processes. Because the pipe is non-blocking, a
        // full pipe drops the byte instead of stalling the handler, and the loop in read_pipe ends
        // once the pipe is empty.
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            pipe_fds[0] = pipe_fds[1] = -1;
            return false;
        }
    }
    return true;
}

void close_pipe()
{
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}

#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
{
    signals_seen.store(0);
#ifdef Q_OS_WIN
    active_watcher.store(this);
    m_active = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    if (!m_active)
        active_watcher.store(nullptr);
#else
    if (!make_pipe())
        return;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls that the signal interrupts, instead of letting them fail
    // with EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &previous_int) != 0) {
        close_pipe();
        return;
    }
    if (sigaction(SIGTERM, &action, &previous_term) != 0) {
        // SIGINT's old handler goes back first, so no handler writes to the pipe that is about to
        // close.
        sigaction(SIGINT, &previous_int, nullptr);
        close_pipe();
        return;
    }
    m_notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::read_pipe);
    m_active = true;
#endif
}

InterruptWatcher::~InterruptWatcher()
{
    if (!m_active)
        return;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
    active_watcher.store(nullptr);
#else
    // The handlers go first, so no signal writes to a closed pipe.
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    // The notifier is deleted before its descriptor is closed.
    delete m_notifier;
    close_pipe();
#endif
}

void InterruptWatcher::read_pipe()
{
#ifndef Q_OS_WIN
    char byte = 0;
    while (read(pipe_fds[0], &byte, 1) == 1)
        emit interrupted(int(static_cast<unsigned char>(byte)));
#endif
}
