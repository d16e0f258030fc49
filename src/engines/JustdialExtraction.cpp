/*
 * Pulls a listing's fields out of a page's embedded JSON-like text with shared regular
 * expressions. convert_unicode turns each captured value into plain text. It decodes backslash
 * escapes as in string literals, through decode_escapes and DecodedText, then replaces five HTML
 * entities, strips tags and trims. If the escapes are malformed, the value is returned raw.
 * extract_justdial_listing fills every field and falls back to a second category block when the
 * first is absent. Both entry points give up on allocation failure instead of throwing.
 */
#include "engines/JustdialExtraction.h"

#include <QRegularExpression>
#include <QStringList>

#include <unicode/uchar.h>

#include <new>

namespace {

// The page patterns, compiled once and shared by every listing worker (matching a const
// QRegularExpression from several threads at once is safe).
struct PagePatterns
{
    // Lazy, and anchored on the "email" key that follows, so the name ends at the first
    // `","email"`.
    QRegularExpression name{QStringLiteral(R"re("name":"(.+?)","email")re")};
    // `.*?` allows an empty email, unlike the other keys, whose `.+?` needs at least one
    // character.
    QRegularExpression email{QStringLiteral(R"re("email":"(.*?)")re")};
    QRegularExpression phone{QStringLiteral(R"re("VNumber":"(.+?)")re")};
    QRegularExpression address{QStringLiteral(R"re("address":"(.+?)")re")};
    QRegularExpression website{QStringLiteral(R"re("website":"(.+?)")re")};
    // The block runs only up to the first "]" after the key.
    QRegularExpression catarray{QStringLiteral(R"re("catarray":(.+?)])re")};
    QRegularExpression catname{QStringLiteral(R"re("catname":"(.+?)")re")};
    QRegularExpression pop_cat{QStringLiteral(R"re("pop_cat":(.+?)])re")};
    QRegularExpression pop_category{QStringLiteral(R"re("category":"(.+?)")re")};
    // Matches any HTML tag, which convert_unicode strips out.
    QRegularExpression tag{QStringLiteral("<[^>]+>")};

    PagePatterns()
    {
        for (QRegularExpression *re : {&name, &email, &phone, &address, &website, &catarray, &catname, &pop_cat,
                                       &pop_category, &tag})
            re->optimize();
    }
};

const PagePatterns &patterns()
{
    // A function-local static is built once, even with concurrent first callers.
    static const PagePatterns instance;
    return instance;
}

int hex_value(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_octal(char16_t c)
{
    return c >= '0' && c <= '7';
}

// A character by its Unicode name or name alias, without regard to case; -1 when unknown.
char32_t lookup_character_name(QStringView name)
{
    QByteArray ascii;
    ascii.reserve(name.size());
    for (const QChar ch : name) {
        // Only printable ASCII can form a character name; anything else counts as unknown.
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7E)
            return char32_t(-1);
        ascii.append(char(ch.unicode()));
    }
    // Upper-casing makes the look-up ignore case, so "latin small letter a" finds "a".
    ascii = ascii.toUpper();
    // ICU's formal names are tried first, then the name aliases.
    for (const UCharNameChoice choice : {U_UNICODE_CHAR_NAME, U_CHAR_NAME_ALIAS}) {
        UErrorCode error = U_ZERO_ERROR;
        const UChar32 code = u_charFromName(choice, ascii.constData(), &error);
        if (U_SUCCESS(error) && code >= 0 && code <= 0x10FFFF)
            return char32_t(code);
    }
    return char32_t(-1);
}

// Collects the decoded text. Code points written by escapes that form a surrogate pair become
// the one character they encode; a surrogate left alone becomes U+FFFD. Characters of the
// input are copied as they are.
class DecodedText
{
public:
    explicit DecodedText(qsizetype capacity) { m_text.reserve(capacity); }

    // A high surrogate still waiting is closed off as U+FFFD before the literal character.
    void literal(QChar ch)
    {
        flush();
        m_text.append(ch);
    }

    void code_point(char32_t code)
    {
        // For example, escapes for D83D and then DE00 append both units as one pair. D83D followed
        // by "A" gives U+FFFD then "A".
        if (m_pending_high != 0) {
            if (QChar::isLowSurrogate(code)) {
                m_text.append(QChar(m_pending_high));
                m_text.append(QChar(char16_t(code)));
                m_pending_high = 0;
                return;
            }
            flush();
        }
        if (QChar::isHighSurrogate(code)) {
            // The high surrogate is held until the next code point shows whether a low surrogate
            // completes it.
            m_pending_high = char16_t(code);
        } else if (QChar::isLowSurrogate(code)) {
            m_text.append(QChar(QChar::ReplacementCharacter));
        } else if (QChar::requiresSurrogates(code)) {
            m_text.append(QChar(QChar::highSurrogate(code)));
            m_text.append(QChar(QChar::lowSurrogate(code)));
        } else {
            m_text.append(QChar(char16_t(code)));
        }
    }

    QString take()
    {
        // A high surrogate left at the end becomes U+FFFD.
        flush();
        return std::move(m_text);
    }

private:
    void flush()
    {
        if (m_pending_high != 0)
            m_text.append(QChar(QChar::ReplacementCharacter));
        m_pending_high = 0;
    }

    QString m_text;
    // 0 means nothing is pending; 0 is never a surrogate.
    char16_t m_pending_high = 0;
};

// Decodes backslash escapes by the rules of string literals. Nothing when an escape is malformed.
std::optional<QString> decode_escapes(const QString &text)
{
    const QChar *s = text.constData();
    const qsizetype n = text.size();
    DecodedText out(n);
    qsizetype i = 0;
    while (i < n) {
        if (s[i] != u'\\') {
            out.literal(s[i++]);
            continue;
        }
        // Returns nothing for a trailing lone backslash, so the caller keeps the raw text.
        if (++i >= n)
            return std::nullopt; // a lone backslash at the end
        const char16_t c = s[i++].unicode();
        switch (c) {
        // A backslash before a newline removes both.
        case u'\n':
            break;
        case u'\\':
        case u'\'':
        case u'"':
            out.code_point(c);
            break;
        case u'a':
            out.code_point(0x07);
            break;
        case u'b':
            out.code_point(0x08);
            break;
        case u'f':
            out.code_point(0x0C);
            break;
        case u'n':
            out.code_point(0x0A);
            break;
        case u'r':
            out.code_point(0x0D);
            break;
        case u't':
            out.code_point(0x09);
            break;
        case u'v':
            out.code_point(0x0B);
            break;
        case u'0':
        case u'1':
        case u'2':
        case u'3':
        case u'4':
        case u'5':
        case u'6':
        case u'7': {
            // Up to three octal digits in total. For example, "\101" gives "A" and "\0" gives
            // U+0000; "\8" goes to the default case.
            char32_t code = c - u'0';
            for (int k = 0; k < 2 && i < n && is_octal(s[i].unicode()); ++k)
                code = code * 8 + (s[i++].unicode() - u'0');
            out.code_point(code);
            break;
        }
        case u'x':
        case u'u':
        case u'U': {
            // Exactly 2, 4 or 8 hex digits; "\x4" followed by a non-hex character is malformed.
            const int digits = c == u'x' ? 2 : c == u'u' ? 4 : 8;
            quint32 code = 0;
            for (int k = 0; k < digits; ++k) {
                if (i >= n)
                    return std::nullopt;
                const int value = hex_value(s[i++].unicode());
                if (value < 0)
                    return std::nullopt;
                code = code * 16 + quint32(value);
            }
            // Values beyond the Unicode range make the whole value malformed.
            if (code > 0x10FFFF)
                return std::nullopt;
            out.code_point(code);
            break;
        }
        case u'N': {
            if (i >= n || s[i] != u'{')
                return std::nullopt;
            // The name runs to the first "}"; an empty name or a missing "}" is malformed.
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0 || close == i + 1)
                return std::nullopt;
            const char32_t code = lookup_character_name(QStringView(text).sliced(i + 1, close - i - 1));
            if (code == char32_t(-1))
                return std::nullopt;
            out.code_point(code);
            i = close + 1;
            break;
        }
        default:
            // Any other escape stays as written.
            out.literal(u'\\');
            out.literal(QChar(c));
            break;
        }
    }
    return out.take();
}

QString first_value(const QRegularExpression &pattern, const QString &page)
{
    const QRegularExpressionMatch match = pattern.match(page);
    // Returns empty when the pattern finds nothing.
    return match.hasMatch() ? convert_unicode(match.captured(1)) : QString();
}

// Every category name inside the first match of `block`, cleaned and joined by ", ".
// Nothing when `block` does not match.
std::optional<QString> categories_in(const QRegularExpression &block, const QRegularExpression &item,
                                     const QString &page)
{
    const QRegularExpressionMatch match = block.match(page);
    if (!match.hasMatch())
        return std::nullopt;
    QStringList names;
    // The item pattern searches only the block's text, so categories elsewhere on the page are
    // ignored.
    QRegularExpressionMatchIterator it = item.globalMatch(match.captured(0));
    while (it.hasNext())
        names.append(convert_unicode(it.next().captured(1)));
    return names.join(QStringLiteral(", "));
}

// What the lazy patterns capture from an empty value followed by a further member.
QString without_empty_capture(QString value)
{
    // For example, `"VNumber":"","address"` makes the lazy capture take `",`, which this turns
    // back into empty.
    if (value == QStringLiteral("\","))
        return QString();
    return value;
}

} // namespace

QString convert_unicode(const QString &text)
{
    if (text.isEmpty())
        return QString();
    try {
        std::optional<QString> decoded = decode_escapes(text);
        // On malformed escapes the raw capture is returned, without the entity and tag steps.
        if (!decoded)
            return text;
        QString value = std::move(*decoded);
        // Because "&amp;" is replaced first, "&amp;lt;" ends up as "<".
        value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        value.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        value.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        value.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        value.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
        // Tags are stripped after the entities are replaced, so text encoded as "&lt;b&gt;" is
        // removed too.
        value.remove(patterns().tag);
        return value.trimmed();
    } catch (const std::bad_alloc &) {
        return text;
    }
}

std::optional<JustdialDetails> extract_justdial_listing(const QString &page)
{
    try {
        const PagePatterns &p = patterns();
        JustdialDetails details;
        details.name = first_value(p.name, page);
        details.email = first_value(p.email, page);
        details.phone = without_empty_capture(first_value(p.phone, page));
        details.address = without_empty_capture(first_value(p.address, page));
        details.website = without_empty_capture(first_value(p.website, page));
        std::optional<QString> categories = categories_in(p.catarray, p.catname, page);
        // The "pop_cat" block is used only when there is no "catarray" block; with neither,
        // categories stay empty.
        if (!categories)
            categories = categories_in(p.pop_cat, p.pop_category, page);
        details.categories = categories.value_or(QString());
        return details;
    } catch (const std::bad_alloc &) {
        // Allocation failure gives no details at all rather than partial ones.
        return std::nullopt;
    }
}
