#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// The list rules shared by the search form, the run controller, the proxy list and the
// command-line program.

// Splits at every line feed, trims each piece and drops the empty ones; order and duplicates kept.
QStringList split_lines(const QString &text);

// Splits at every `separator` (keywords at ",", locations at ";"), trims each piece and drops
// the empty ones; order and duplicates kept.
QStringList split_list(const QString &text, QChar separator);
