#include "cli/InterruptWatcher.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipe_fds[2] = {-1, -1};
std::atomic<int> signals_seen{0};
struct sigaction previous_int;
struct sigaction previous_term;

extern "C" void on_signal(int number)
{
    // Only async-signal-safe calls here.
    if (signals_seen.fetch_add(1) > 0)
        _exit(130);
    const int saved_errno = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = write(pipe_fds[1], &byte, 1);
    errno = saved_errno;
}

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent)
    : QObject(parent)
{
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signals_seen.store(0);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &action, &previous_int) != 0 || sigaction(SIGTERM, &action, &previous_term) != 0) {
        sigaction(SIGINT, &previous_int, nullptr);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        pipe_fds[0] = pipe_fds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::read_pipe);
}

InterruptWatcher::~InterruptWatcher()
{
    if (!m_notifier)
        return;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    delete m_notifier;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}

void InterruptWatcher::read_pipe()
{
    char byte = 0;
    while (read(pipe_fds[0], &byte, 1) == 1)
        emit interrupted(int(static_cast<unsigned char>(byte)));
}
