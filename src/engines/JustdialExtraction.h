#pragma once

#include <QString>

#include <optional>

// The values of one Justdial listing, taken from the data the site embeds in the listing's page.
struct JustdialDetails
{
    QString name;
    QString email;
    QString phone;
    QString address;
    QString website;
    // Several categories are joined by ", ".
    QString categories;

    bool operator==(const JustdialDetails &) const = default;
};

// Takes the listing's values out of the page text with regular expressions (no HTML or JSON
// parsing). A value that is not found is empty. Nothing when the extraction as a whole fails.
// Keeps no state: safe to call from many threads at once.
std::optional<JustdialDetails> extract_justdial_listing(const QString &page);

// Cleans one embedded value: decodes string-literal escapes (\n, \x41, \u20b9, \N{name}, octal...),
// then the entities &amp; &quot; &lt; &gt; &nbsp;, deletes tags and trims white space. A value with a
// malformed escape (a lone trailing backslash, a truncated \x, \u or \U, an unknown or missing
// \N{name}, a code point above U+10FFFF) comes back exactly as given. A null text gives "".
QString convert_unicode(const QString &text);
