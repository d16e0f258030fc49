#pragma once

#include <QJsonValue>
#include <QString>

// How the program reads the members of the update manifest.
namespace manifest {

// A member counts as given unless it is missing, null, false, 0, or an empty text, array or
// object.
bool is_present(const QJsonValue &value);

// Whether a manifest "version" makes an offer: it is given and is not the text `current`.
// Only a text can equal the program's version: the number 1.2 differs from the text "1.2".
bool offers_update(const QJsonValue &version, const QString &current);

// A member as text: a text as it is, anything else in its compact JSON form ("null" when
// missing).
QString text_of(const QJsonValue &value);

} // namespace manifest
