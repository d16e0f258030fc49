#pragma once

#include <QMetaType>
#include <QString>

// One business listing. Every field always holds text; what the site does not give is empty.
struct ListingRecord
{
    QString name;
    QString email;
    QString phone;
    QString address;
    QString category;
    QString keyword;
    QString location;
    QString website;

    bool operator==(const ListingRecord &) const = default;
};

Q_DECLARE_METATYPE(ListingRecord)
