/*
 * Wraps libzip to read an update package straight from a memory buffer. open builds a read-only
 * archive over the caller's bytes. member_names and first_executable list what it holds, and
 * extract_to streams each member to disk under the relative name that confine_member_name gives.
 * The archive handle lives in the private struct and is discarded in the destructor without
 * writing back. On a package that was never opened, listing and extraction find no members.
 */
#include "publisher/UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <array>

struct UpdatePackage::Private
{
    zip_t *archive = nullptr;
};

UpdatePackage::UpdatePackage()
    : d(std::make_unique<Private>())
{
}

UpdatePackage::~UpdatePackage()
{
    // zip_discard closes the archive without writing anything back, matching the read-only open.
    if (d->archive)
        zip_discard(d->archive);
}

bool UpdatePackage::open(const char *data, qint64 size, QString *error)
{
    // libzip takes an empty buffer for an empty archive; an empty download is none.
    if (size <= 0) {
        *error = QStringLiteral("The update package is not a valid zip archive: the file is empty");
        return false;
    }
    zip_error_t zip_error;
    zip_error_init(&zip_error);
    // The final 0 tells libzip not to free the buffer, so the caller keeps ownership of data.
    zip_source_t *source = zip_source_buffer_create(data, zip_uint64_t(size), 0, &zip_error);
    if (source) {
        d->archive = zip_open_from_source(source, ZIP_RDONLY, &zip_error);
        // When opening fails the source still belongs to this code and is freed here; on success
        // the archive owns it.
        if (!d->archive)
            zip_source_free(source);
    }
    // zip_error holds the error of whichever step failed, so one message covers both.
    if (!d->archive)
        *error = QStringLiteral("The update package is not a valid zip archive: ")
            + QString::fromUtf8(zip_error_strerror(&zip_error));
    zip_error_fini(&zip_error);
    return d->archive != nullptr;
}

QStringList UpdatePackage::member_names() const
{
    QStringList names;
    if (!d->archive)
        return names;
    const zip_int64_t count = zip_get_num_entries(d->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // ZIP_FL_ENC_GUESS has libzip convert names to UTF-8. A null name becomes an empty entry,
        // so list positions stay equal to archive indexes.
        const char *name = zip_get_name(d->archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        names.append(name ? QString::fromUtf8(name) : QString());
    }
    return names;
}

QString UpdatePackage::first_executable() const
{
    for (const QString &name : member_names()) {
        // The test ignores case: "Setup.EXE" matches and "setup.exe.txt" does not.
        if (name.toLower().endsWith(QLatin1String(".exe")))
            return name;
    }
    return {};
}

bool UpdatePackage::extract_to(const QString &dir, QString *error) const
{
    const QDir base(dir);
    const QStringList names = member_names();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString &name = names[i];
        // Names that confine to nothing, such as "../" or "/", are skipped; i still indexes the
        // same archive member.
        const QString relative = confine_member_name(name);
        if (relative.isEmpty())
            continue;
        const QString target = base.filePath(relative);
        // The raw name decides whether a member is a folder, because confinement removes trailing
        // separators.
        const bool is_folder = name.endsWith(u'/') || name.endsWith(u'\\');
        // For a file, its parent folder is created first: for "a/b/c.txt" that is "dir/a/b".
        const QString folder = is_folder ? target : QFileInfo(target).path();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
            return false;
        }
        if (is_folder)
            continue;

        zip_file_t *member = zip_fopen_index(d->archive, zip_uint64_t(i), 0);
        if (!member) {
            *error = QStringLiteral("Cannot read %1 from the update package: %2")
                         .arg(name, QString::fromUtf8(zip_strerror(d->archive)));
            return false;
        }
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), out.errorString());
            zip_fclose(member);
            return false;
        }
        std::array<char, 8192> buffer;
        bool ok = true;
        for (;;) {
            // zip_fread returns 0 at the end of the member and a negative value on error.
            const zip_int64_t got = zip_fread(member, buffer.data(), buffer.size());
            if (got == 0)
                break;
            if (got < 0) {
                *error = QStringLiteral("Cannot read %1 from the update package: %2")
                             .arg(name, QString::fromUtf8(zip_file_strerror(member)));
                ok = false;
                break;
            }
            if (out.write(buffer.data(), got) != got) {
                *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), out.errorString());
                ok = false;
                break;
            }
        }
        // The member is closed before the flush check, so it is released on every path out of the
        // read loop.
        zip_fclose(member);
        if (ok && !out.flush()) {
            *error = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(target), out.errorString());
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

QString confine_member_name(const QString &name)
{
    QString path = name;
    path.replace(u'\\', u'/');
    // Only an ASCII letter followed by a colon counts as a drive prefix: "C:/x" becomes "/x", and
    // the leading separator then drops out as an empty component.
    if (path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 0x80)
        path.remove(0, 2);
    QStringList parts;
    // Example: "C:\..\a\.\b" becomes "/../a/./b" and then "a/b".
    for (const QString &part : path.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        parts.append(part);
    }
    return parts.join(u'/');
}
