#pragma once

#include "engines/ListingRecord.h"

#include <QStringList>

// The six columns of the results table, shared by the Results view and every export of it.
namespace ResultColumns {

// "Business Name", "Category", "Address", "Phone", "Email", "Website".
const QStringList &titles();

// A record's texts in column order: name, category, address, phone, email, website.
QStringList cells(const ListingRecord &record);

} // namespace ResultColumns
