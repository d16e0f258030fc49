#include "LocalProxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int START_DEADLINE_MS = 10000;
constexpr int ATTEMPTS = 3;

// A port that was free a moment ago (the proxy binds it right after).
quint16 free_port()
{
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
    QProcess process;
    quint16 port = 0;
    QString error;

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool launch(const QString &program);
};

LocalProxy::LocalProxy(Kind kind, QString user, QString password) : d(std::make_unique<Private>())
{
    d->kind = kind;
    d->user = std::move(user);
    d->password = std::move(password);
    d->process.setProcessChannelMode(QProcess::MergedChannels);
}

LocalProxy::~LocalProxy()
{
    d->stop();
}

bool LocalProxy::Private::launch(const QString &program)
{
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
        arguments = {QStringLiteral("-d"), QStringLiteral("-c"), config_path};
    } else {
        arguments = {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(port)};
        if (!user.isEmpty())
            arguments += {QStringLiteral("-u"), user, QStringLiteral("-P"), password};
    }
    process.start(program, arguments);
    if (!process.waitForStarted(START_DEADLINE_MS)) {
        error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(START_DEADLINE_MS);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            error = QStringLiteral("%1 ended at once: %2").arg(program, QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        if (accepts_connections(port))
            return true;
        QThread::msleep(20);
    }
    error = QStringLiteral("%1 does not listen on port %2").arg(program).arg(port);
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
    QString out = scheme.isEmpty() ? (d->kind == Kind::Http ? QStringLiteral("http") : QStringLiteral("socks5")) : scheme;
    out += QStringLiteral("://");
    if (!user.isEmpty())
        out += encoded(user) + ':' + encoded(password) + '@';
    return out + QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString LocalProxy::log() const
{
    QFile file(d->dir.filePath(QStringLiteral("tinyproxy.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
