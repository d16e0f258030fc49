/*
 * Keeps the table's column titles and a record's cell texts in one place, so both lists keep the
 * same order for the view and its exports.
 */
#include "views/ResultColumns.h"

namespace ResultColumns {

const QStringList &titles()
{
    // A function-local static is built once on first call and then returned by reference.
    static const QStringList names{QStringLiteral("Business Name"), QStringLiteral("Category"),
                                   QStringLiteral("Address"),       QStringLiteral("Phone"),
                                   QStringLiteral("Email"),         QStringLiteral("Website")};
    return names;
}

QStringList cells(const ListingRecord &record)
{
    return {record.name, record.category, record.address, record.phone, record.email, record.website};
}

} // namespace ResultColumns
