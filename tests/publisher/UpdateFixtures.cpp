#include "UpdateFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sodium.h>
#include <sys/stat.h>
#include <zip.h>

namespace {

QByteArray read_key_file(const char *name)
{
    QFile file(QStringLiteral(KESTRUNE_TEST_KEYS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read test key %s", name);
    return QByteArray::fromBase64(file.readAll().trimmed());
}

} // namespace

QByteArray make_zip(const std::vector<ZipMember> &members)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath(QStringLiteral("package.zip")).toLocal8Bit();
    int error = 0;
    zip_t *archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        qFatal("zip_open failed: %d", error);
    // The sources read these buffers when the archive is closed.
    std::vector<QByteArray> keep;
    keep.reserve(members.size());
    for (const ZipMember &member : members) {
        const QByteArray name = member.name.toUtf8();
        zip_int64_t index = -1;
        if (member.folder) {
            index = zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            keep.push_back(member.data);
            zip_source_t *source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
            index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            qFatal("cannot add %s: %s", name.constData(), zip_strerror(archive));
        if (member.symlink)
            zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    if (zip_close(archive) != 0)
        qFatal("zip_close failed: %s", zip_strerror(archive));
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the zip back");
    return file.readAll();
}

QByteArray test_public_key()
{
    return read_key_file("update_test.pub");
}

QString test_signature(const QByteArray &package)
{
    if (sodium_init() < 0)
        qFatal("sodium_init failed");
    const QByteArray secret = read_key_file("update_test.key");
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(package.constData()),
                         static_cast<unsigned long long>(package.size()),
                         reinterpret_cast<const unsigned char *>(secret.constData()));
    return QString::fromLatin1(signature.toBase64());
}
