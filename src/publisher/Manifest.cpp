/*
 * Interprets members of the update manifest with loose, truth-like rules. is_present decides
 * whether a value counts as given, offers_update builds on it to compare a version with the
 * program's own, and text_of renders any value as text for logging.
 */
#include "publisher/Manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace manifest {

bool is_present(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return false;
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String:
        return !value.toString().isEmpty();
    case QJsonValue::Array:
        return !value.toArray().isEmpty();
    case QJsonValue::Object:
        return !value.toObject().isEmpty();
    }
    // Reached only for a type value outside the cases above.
    return false;
}

bool offers_update(const QJsonValue &version, const QString &current)
{
    if (!is_present(version))
        return false;
    // Example: a present number 2 offers an update even when current is "2", because only a string
    // is compared.
    return !version.isString() || version.toString() != current;
}

QString text_of(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined())
        return QStringLiteral("null");
    // Wrapped in an array so that scalars get their JSON spelling too; the brackets go again.
    const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // For the value 1.5 the compact array is "[1.5]"; mid(1, size - 2) keeps "1.5".
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

} // namespace manifest
