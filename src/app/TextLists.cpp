/*
 * Turns free text into a list of items by splitting at a separator, trimming each piece and
 * dropping the blank ones.
 */
#include "app/TextLists.h"

QStringList split_list(const QString &text, QChar separator)
{
    QStringList out;
    // The views point into `text`; only the kept pieces are copied. Empty input gives one empty
    // piece, which is dropped, so the result is an empty list.
    for (const QStringView piece : QStringView(text).split(separator)) {
        const QStringView trimmed = piece.trimmed();
        if (!trimmed.isEmpty())
            out.append(trimmed.toString());
    }
    return out;
}

QStringList split_lines(const QString &text)
{
    return split_list(text, QLatin1Char('\n'));
}
