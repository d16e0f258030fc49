#include "proxies/ProxyFile.h"

#include "app/AppGlobals.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

#ifdef Q_OS_WIN
const QString LINE_END = QStringLiteral("\r\n");
#else
const QString LINE_END = QStringLiteral("\n");
#endif

#ifdef Q_OS_UNIX
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
#endif

// Makes sure the target exists and is private before the new content is written. Where the
// save goes through a named temporary file, Qt creates that file private only when the target
// already exists, and then copies the target's mode onto it; a private target therefore keeps
// the new content private at every moment. Sets `created` when the file was made here.
// (On Windows the file inherits the per-user folder's access list.)
bool prepare_target(const QString &path, bool *created, QString *error)
{
    *created = false;
#ifdef Q_OS_UNIX
    QFile target(path);
    if (!target.exists()) {
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly, OWNER_ONLY)) {
            *error = target.errorString();
            return false;
        }
        target.close();
        *created = true;
    } else if (!target.setPermissions(OWNER_ONLY)) {
        *error = target.errorString();
        return false;
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
#endif
    return true;
}

// Gives the open temporary file owner-only permissions before any byte goes into it.
bool make_private(QSaveFile &file)
{
#ifdef Q_OS_UNIX
    return file.setPermissions(OWNER_ONLY);
#else
    Q_UNUSED(file);
    return true;
#endif
}

// Writes everything, going on after a short write so that a failure comes back with the
// operating system's reason (a short write alone carries none).
bool write_all(QSaveFile &file, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

QString ProxyFile::default_path()
{
    return QDir(get_app_data_dir()).filePath(QStringLiteral("proxies.txt"));
}

std::optional<QString> ProxyFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;

    QStringDecoder decode(QStringDecoder::System);
    QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

bool ProxyFile::write(const QString &path, const QString &text, QString *error)
{
    bool created = false;
    if (!prepare_target(path, &created, error))
        return false;

    QString on_disk = text;
    if (LINE_END != QLatin1String("\n"))
        on_disk.replace(QLatin1Char('\n'), LINE_END);
    QStringEncoder encode(QStringEncoder::System);
    const QByteArray bytes = encode(on_disk);

    // Unbuffered, so a short write shows at once: a buffered QSaveFile can flush only part of
    // the text at commit() and still report success.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && make_private(file) && write_all(file, bytes) && file.commit())
        return true;

    *error = file.errorString();
    file.cancelWriting();
    if (created)
        QFile::remove(path);
    return false;
}
