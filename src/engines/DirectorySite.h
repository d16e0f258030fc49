#pragma once

#include <QMetaType>

// The selectable directory sites, in the order the site selector lists them.
enum class DirectorySite { UsYellowPages, CanadianYellowPages, Justdial };

Q_DECLARE_METATYPE(DirectorySite)
