/*
 * Reads headers and decodes the body of an HttpResponse. header returns the first header whose
 * name matches ignoring case. charset takes the charset parameter of Content-Type, and text
 * decodes the body with it, falling back to UTF-8.
 */
#include "net/HttpTypes.h"

#include <QList>
#include <QStringDecoder>

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray HttpResponse::charset() const
{
    // Content-Type: type/subtype; param=value; charset="name"
    const QList<QByteArray> parts = header("Content-Type").split(';');
    // Starts at 1 because part 0 is the media type itself.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset")
            continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // Example: charset="UTF-8" becomes utf-8. Surrounding quotes are removed only when both
        // are present.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).trimmed();
        return value.toLower();
    }
    return {};
}

QString HttpResponse::text() const
{
    const QByteArray name = charset();
    if (!name.isEmpty()) {
        QStringDecoder decoder(name.constData());
        // An unknown charset name falls through to UTF-8.
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromUtf8(body);
}
