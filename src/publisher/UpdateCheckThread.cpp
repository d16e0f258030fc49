/*
 * Runs one update check on its own thread. It fetches the manifest with a cancel token and ends
 * with a log line on a transport error, a non-200 status, unparsable JSON or a document that is
 * not an object. When the manifest's version differs from VERSION, it emits update_available with
 * the whole manifest. abort only trips the shared token, which the fetch observes and run checks
 * again before emitting.
 */
#include "publisher/UpdateCheckThread.h"

#include "app/AppGlobals.h"
#include "publisher/Manifest.h"
#include "publisher/PublisherClient.h"

#include <QJsonDocument>
#include <QJsonParseError>

UpdateCheckThread::UpdateCheckThread(QObject *parent)
    : QThread(parent)
{
}

void UpdateCheckThread::abort()
{
    m_cancel.cancel();
}

void UpdateCheckThread::run()
{
    debug_log(QStringLiteral("Checking for updates..."));
    const HttpResponse reply = PublisherClient().fetch_manifest(m_cancel);
    // After an abort the response is dropped silently, without logging any failure.
    if (m_cancel.is_cancelled())
        return;
    if (!reply.has_reply()) {
        debug_log(QStringLiteral("Error checking for updates: ") + reply.error);
        return;
    }
    if (reply.status != 200) {
        debug_log(QStringLiteral("Update check failed with status code: ") + QString::number(reply.status));
        return;
    }

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        debug_log(QStringLiteral("Error checking for updates: ") + parse_error.errorString());
        return;
    }
    if (!document.isObject()) {
        debug_log(QStringLiteral("Error checking for updates: the manifest is not a JSON object"));
        return;
    }

    const QJsonObject update_data = document.object();
    const QJsonValue version = update_data.value(QStringLiteral("version"));
    debug_log(QStringLiteral("Current version: ") + VERSION);
    debug_log(QStringLiteral("Latest version: ") + manifest::text_of(version));
    // The token is checked again, so an abort that arrives while the manifest is parsed still
    // suppresses the signal.
    if (manifest::offers_update(version, VERSION) && !m_cancel.is_cancelled())
        emit update_available(update_data);
}
