/*
 * Carries out a self-update in a fixed order. It validates the download address and downloads the
 * package to a temporary file. It then maps the file into memory to verify its Ed25519 signature,
 * opens it as a zip and extracts it into the working directory. Finally it writes a clean-up
 * script describing the current process and starts the script and the new executable through the
 * launcher. run_steps returns the first error text, and install logs it and deletes both temporary
 * files. Nothing is extracted before the signature passes, and nothing is started before the
 * script is fully written.
 */
#include "publisher/UpdateInstaller.h"

#include "app/AppGlobals.h"
#include "app/Platform.h"
#include "net/Http.h"
#include "publisher/CleanupScript.h"
#include "publisher/UpdateLauncher.h"
#include "publisher/UpdatePackage.h"
#include "publisher/UpdateSignature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// `name` below `dir`, written with the system's separators.
QString join_path(const QString &dir, const QString &name)
{
    QString path = dir;
    // A separator is added only when missing: "C:\Temp" and "C:\Temp\" with "a.zip" both give
    // "C:\Temp\a.zip" on Windows. An empty dir leaves the name relative.
    if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(u'\\'))
        path += u'/';
    return QDir::toNativeSeparators(path + name);
}

// The last component of a path, with "/" and "\" both counting as separators.
QString last_component(const QString &path)
{
    // lastIndexOf gives -1 when neither separator occurs, so cut + 1 is 0 and the whole path is
    // kept; "C:\app\run.exe" gives "run.exe".
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

} // namespace

UpdateInstaller::UpdateInstaller(std::shared_ptr<UpdateLauncher> launcher, QByteArray public_key)
    : m_launcher(std::move(launcher))
    , m_public_key(std::move(public_key))
{
}

QString UpdateInstaller::temp_dir()
{
    const Platform &platform = Platform::instance();
    // TEMP wins over TMP, and an empty variable counts as unset.
    for (const char *name : {"TEMP", "TMP"}) {
        const QString value = platform.env(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("/tmp");
}

QString UpdateInstaller::package_path()
{
    return join_path(temp_dir(), QStringLiteral("kestrune_update.zip"));
}

QString UpdateInstaller::script_path()
{
    return join_path(temp_dir(), QStringLiteral("kestrune_cleanup.bat"));
}

std::optional<QString> UpdateInstaller::install(const QString &download_url, const QString &signature)
{
    // The paths are computed once here, so the clean-up after a failure removes exactly the files
    // run_steps used.
    const QString package = package_path();
    const QString script = script_path();
    const std::optional<QString> failure = run_steps(download_url, signature, package, script);
    if (failure) {
        debug_log(QStringLiteral("Error during update installation: ") + *failure);
        // Removing a file that was never created simply fails, and the result is ignored.
        QFile::remove(package);
        QFile::remove(script);
    }
    return failure;
}

std::optional<QString> UpdateInstaller::run_steps(const QString &download_url, const QString &signature,
                                                  const QString &package, const QString &script)
{
    const Platform &platform = Platform::instance();
    const QString working_dir = platform.working_dir();
    QString new_executable;

    {
        debug_log(QStringLiteral("Downloading update from: ") + download_url);
        const QUrl url(download_url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return QStringLiteral("The update address is not an http or https address: ") + download_url;
        HttpRequest request;
        request.url = download_url;
        const HttpResponse reply = http::download(request, package);
        if (!reply.has_reply())
            return reply.error.isEmpty() ? QStringLiteral("The update could not be downloaded") : reply.error;
        debug_log(QStringLiteral("Download completed, checking zip contents..."));

        // The package is read in place; it is released again before anything is started.
        QFile file(package);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot read %1: %2").arg(package, file.errorString());
        const qint64 size = file.size();
        const char *data = nullptr;
        // A zero-length file is not mapped: data stays null with size 0, which verify accepts and
        // open rejects with its own message.
        if (size > 0) {
            data = reinterpret_cast<const char *>(file.map(0, size));
            if (!data)
                return QStringLiteral("Cannot read %1: %2").arg(package, file.errorString());
        }
        // The signature covers the file exactly as downloaded, so it is checked before any byte is
        // parsed as a zip.
        if (!update_signature::verify(data, size, signature, m_public_key))
            return INVALID_SIGNATURE;

        UpdatePackage archive;
        QString error;
        if (!archive.open(data, size, &error))
            return error;
        // Only the first member ending in .exe becomes the program to start; other members are
        // extracted but not launched.
        const QString member = archive.first_executable();
        if (member.isEmpty())
            return NO_EXECUTABLE;
        debug_log(QStringLiteral("Found new executable: ") + member);
        if (!archive.extract_to(working_dir, &error))
            return error;
        debug_log(QStringLiteral("Extraction completed, launching new version..."));
        // The name as it was extracted, not as the archive spells it.
        new_executable = join_path(working_dir, confine_member_name(member));
    }

    CleanupScript cleanup;
    cleanup.process_id = platform.process_id();
    // The old executable's path is rebuilt from this last component and the working directory; it
    // is not taken from the first argument as given.
    cleanup.executable_name = last_component(platform.first_argument());
    cleanup.executable_path = join_path(working_dir, cleanup.executable_name);
    cleanup.marker_path = join_path(working_dir, QStringLiteral("keepold"));
    cleanup.package_path = package;
    debug_log(QStringLiteral("Current directory: ") + QDir::toNativeSeparators(working_dir));
    debug_log(QStringLiteral("Current executable: ") + cleanup.executable_name);
    debug_log(QStringLiteral("New executable: ") + new_executable);
    debug_log(QStringLiteral("Keepold file: ") + cleanup.marker_path);

    // Checked on disk rather than trusting the archive listing, because extraction writes under
    // confined names.
    if (!QFileInfo::exists(new_executable)) {
        debug_log(QStringLiteral("New executable not found at: ") + new_executable);
        return EXECUTABLE_MISSING;
    }
    // Every path that goes into the script text must pass can_carry; the first one rejected ends
    // the installation before the script exists.
    for (const QString &piece : {cleanup.marker_path, cleanup.executable_name, cleanup.executable_path, package}) {
        if (!CleanupScript::can_carry(piece))
            return QStringLiteral("The clean-up script cannot name this path safely: ") + piece;
    }

    debug_log(QStringLiteral("Starting new version and cleaning up..."));
    // An empty result means the text cannot be represented, so the installation stops here rather
    // than writing a garbled script.
    const std::optional<QByteArray> text = cleanup.encoded();
    if (!text)
        return QStringLiteral("The clean-up script cannot be written in the system's code page");
    QFile out(script);
    // A short write or a failed flush counts as failure, so a partly written script is never
    // started.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(*text) != text->size() || !out.flush())
        return QStringLiteral("Cannot write %1: %2").arg(script, out.errorString());
    out.close();

    // The script starts before the new version. If either start fails, its error text is returned
    // and this program keeps running.
    if (const auto error = m_launcher->start_cleanup_script(script))
        return *error;
    if (const auto error = m_launcher->start_new_version(new_executable))
        return *error;
    m_launcher->exit_program();
    return std::nullopt;
}
