#include "app/AppGlobals.h"

#include "app/Platform.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <cstdio>

bool DEBUG_MODE = KESTRUNE_DEBUG_MODE_DEFAULT;
const QString VERSION = QStringLiteral("1.2");
QJsonValue USER_ID;

void debug_print(const QString &message)
{
    if (!DEBUG_MODE)
        return;
    const QByteArray line = message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void debug_log(const QString &message)
{
    debug_print(QStringLiteral("[DEBUG] ") + message);
}

QString get_app_data_dir()
{
    const Platform &platform = Platform::instance();
    QString base;
    switch (platform.system()) {
    case Platform::System::Windows:
        base = platform.env("LOCALAPPDATA");
        break;
    case Platform::System::MacOS:
        base = platform.home_dir() + QStringLiteral("/Library/Application Support");
        break;
    case Platform::System::Other:
        break;
    }
    if (base.isEmpty())
        base = platform.generic_data_dir();
    return QDir(base).filePath(QStringLiteral("Kestrune"));
}

QByteArray user_json_text(const QString &uuid)
{
    // QJsonDocument's compact form has no blank after the colon; the file carries one.
    return QByteArrayLiteral("{\"user_id\": \"") + uuid.toLatin1() + QByteArrayLiteral("\"}");
}

namespace {

QString new_uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

QJsonValue get_or_create_user_id()
{
    const QString dir = get_app_data_dir();
    const QString path = QDir(dir).filePath(QStringLiteral("user.json"));
    // A directory that cannot be created leaves the write below to fail, which falls back to an
    // identifier for this run only.
    QDir().mkpath(dir);

    QFile existing(path);
    if (existing.exists() && existing.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(existing.readAll());
        if (doc.isObject() && doc.object().contains(QStringLiteral("user_id")))
            return doc.object().value(QStringLiteral("user_id"));
    }

    const QString uuid = new_uuid();
    QSaveFile out(path);
    // Unbuffered: a buffered QSaveFile can report a short write as a successful commit.
    const QByteArray text = user_json_text(uuid);
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (out.write(text) != text.size())
            out.cancelWriting();
        if (out.commit())
            return uuid;
    }
    if (DEBUG_MODE)
        debug_print(QStringLiteral("Error managing user ID: ") + out.errorString());
    return new_uuid();
}
