#include "net/Http.h"

#include <curl/curl.h>
#include <libxml/parser.h>

namespace http {

void global_init()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        xmlInitParser();
        return true;
    }();
    (void)done;
}

QByteArray form_encode(const QueryItems &items)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    auto append = [&out](const QString &text) {
        const QByteArray utf8 = text.toUtf8();
        for (const char ch : utf8) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'
                || c == '-' || c == '~') {
                out.append(char(c));
            } else if (c == ' ') {
                out.append('+');
            } else {
                out.append('%');
                out.append(hex[c >> 4]);
                out.append(hex[c & 0x0F]);
            }
        }
    };
    bool first = true;
    for (const auto &[key, value] : items) {
        if (!first)
            out.append('&');
        first = false;
        append(key);
        out.append('=');
        append(value);
    }
    return out;
}

} // namespace http
