/*
 * Starts a real proxy as a child process for tests: tinyproxy for HTTP or microsocks for SOCKS5,
 * on a loopback port, optionally with a user and password. start finds the program, then up to
 * three times picks a free port, writes the configuration or arguments, spawns the process with
 * its output sent to a temporary directory, and polls until the port accepts connections. The
 * destructor stops the child with SIGTERM, then SIGKILL. url and url_with build proxy URLs with
 * percent-encoded credentials.
 */
#include "LocalProxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

// Passed to posix_spawn so the proxy inherits the test's environment.
extern char **environ;

namespace {

// How long launch waits, in milliseconds, for the spawned proxy to accept connections.
constexpr int START_DEADLINE_MS = 10000;
constexpr int ATTEMPTS = 3;

// A port that was free a moment ago (the proxy binds it right after).
quint16 free_port()
{
    // Binds port 0 on loopback so the kernel picks a port, reads it back and closes the socket; 0
    // means failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// A successful TCP connect counts as the proxy being ready; the probe connection is closed at
// once.
bool accepts_connections(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Percent-encodes credentials so characters such as '@' or ':' cannot break the URL's user-info
// part.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

struct LocalProxy::Private
{
    Kind kind;
    QString user;
    QString password;
    QTemporaryDir dir;
    pid_t pid = -1; // the running proxy, -1 when none
    quint16 port = 0;
    QString error;

    // posix_spawn rather than fork: the test process already runs threads (ThreadSanitizer
    // refuses a fork then).
    bool spawn(const QString &program, const QStringList &arguments);
    // True when the proxy has ended (and is reaped).
    bool ended()
    {
        if (pid < 0)
            return true;
        int status = 0;
        // WNOHANG checks without blocking; reaping here keeps the child from lingering as a
        // zombie, and resetting pid makes later stop() and ended() calls do nothing.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
        return false;
    }
    bool wait_end(int timeout_ms)
    {
        const QDeadlineTimer deadline(timeout_ms);
        while (!ended()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }
    // Waits up to 3 s for the proxy to end on SIGTERM, then sends SIGKILL and waits up to 3 s
    // more.
    void stop()
    {
        if (pid < 0)
            return;
        ::kill(pid, SIGTERM);
        if (!wait_end(3000)) {
            ::kill(pid, SIGKILL);
            wait_end(3000);
        }
    }
    bool launch(const QString &program);
    QString output() const
    {
        QFile file(dir.filePath(QStringLiteral("output.txt")));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).trimmed() : QString();
    }
};

// storage owns the bytes that argv points into, so it must outlive the posix_spawn call. stdin
// comes from /dev/null, and stdout and stderr both go to output.txt, which output() reads when the
// start fails.
bool LocalProxy::Private::spawn(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    const QByteArray output_path = dir.filePath(QStringLiteral("output.txt")).toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns its error number rather than setting errno, so that number is what
    // strerror is given.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid = -1;
        error = QStringLiteral("%1 did not start: %2").arg(program, QString::fromLocal8Bit(strerror(failed)));
        return false;
    }
    return true;
}

LocalProxy::LocalProxy(Kind kind, QString user, QString password) : d(std::make_unique<Private>())
{
    d->kind = kind;
    d->user = std::move(user);
    d->password = std::move(password);
}

LocalProxy::~LocalProxy()
{
    d->stop();
}

bool LocalProxy::Private::launch(const QString &program)
{
    // The port is only probed; another process can take it before the proxy binds, which start
    // answers with another attempt.
    port = free_port();
    if (port == 0) {
        error = QStringLiteral("no free port on 127.0.0.1");
        return false;
    }
    QStringList arguments;
    if (kind == Kind::Http) {
        const QString config_path = dir.filePath(QStringLiteral("tinyproxy.conf"));
        QFile config(config_path);
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = QStringLiteral("cannot write %1").arg(config_path);
            return false;
        }
        QByteArray text = "Port " + QByteArray::number(port) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                          "MaxClients 50\nSyslog Off\nLogLevel Info\nLogFile \""
                          + dir.filePath(QStringLiteral("tinyproxy.log")).toUtf8() + "\"\n";
        if (!user.isEmpty())
            text += "BasicAuth " + user.toUtf8() + ' ' + password.toUtf8() + '\n';
        config.write(text);
        config.close();
        // -d keeps tinyproxy in the foreground, so the spawned pid is the proxy itself and waitpid
        // and kill reach it.
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), config_path};
    } else {
        arguments = {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)};
        if (!user.isEmpty())
            arguments += {QStringLiteral("-u"), user, QStringLiteral("-P"), password};
    }
    if (!spawn(program, arguments))
        return false;
    const QDeadlineTimer deadline(START_DEADLINE_MS);
    // Each pass checks first whether the child has ended, so an early exit reports its output
    // instead of waiting out the full deadline.
    while (!deadline.hasExpired()) {
        if (ended()) {
            error = QStringLiteral("%1 ended at once: %2").arg(program, output());
            return false;
        }
        if (accepts_connections(port))
            return true;
        QThread::msleep(20);
    }
    error = QStringLiteral("%1 does not listen on port %2").arg(program).arg(port);
    // A proxy that runs but never listens is stopped before the next attempt.
    stop();
    return false;
}

bool LocalProxy::start()
{
    const QString name = d->kind == Kind::Http ? QStringLiteral("tinyproxy") : QStringLiteral("microsocks");
    const QString program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin"), QStringLiteral("/usr/sbin"),
                                                                  QStringLiteral("/usr/local/bin")});
    if (program.isEmpty()) {
        d->error = QStringLiteral("%1 is not installed (scripts/deps.sh --tests installs it)").arg(name);
        return false;
    }
    if (!d->dir.isValid()) {
        d->error = QStringLiteral("no temporary directory");
        return false;
    }
    // The free port can be taken between the probe and the proxy's bind: try again then.
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // Ends any proxy left from an earlier start or a failed attempt before launching again.
        d->stop();
        if (d->launch(program))
            return true;
    }
    return false;
}

QString LocalProxy::error() const
{
    return d->error;
}

quint16 LocalProxy::port() const
{
    return d->port;
}

QString LocalProxy::url(const QString &scheme) const
{
    return url_with(d->user, d->password, scheme);
}

QString LocalProxy::url_with(const QString &user, const QString &password, const QString &scheme) const
{
    // An empty scheme picks the default for the kind; url passes the proxy's own credentials,
    // while url_with lets a test pass others.
    QString out = scheme.isEmpty() ? (d->kind == Kind::Http ? QStringLiteral("http") : QStringLiteral("socks5")) : scheme;
    out += QStringLiteral("://");
    if (!user.isEmpty())
        out += encoded(user) + ':' + encoded(password) + '@';
    return out + QStringLiteral("127.0.0.1:%1").arg(d->port);
}

// Only the HTTP proxy's configuration names this file, so for SOCKS the result is empty.
QString LocalProxy::log() const
{
    QFile file(d->dir.filePath(QStringLiteral("tinyproxy.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
