#include "net/HtmlDocument.h"

#include "net/Http.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Node = xmlNode;

const Node *as_node(void *p)
{
    return static_cast<const Node *>(p);
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The next node after `current` in document order that lies below `top`, or null.
const Node *next_below(const Node *current, const Node *top)
{
    if (current->type == XML_ELEMENT_NODE && current->children)
        return current->children;
    while (current && current != top) {
        if (current->next)
            return current->next;
        current = current->parent;
    }
    return nullptr;
}

template <typename Visit>
void for_each_below(const Node *top, Visit visit)
{
    for (const Node *node = top->children; node; node = next_below(node, top)) {
        if (!visit(node))
            return;
    }
}

// The raw bytes of an attribute's value. Points into the tree when the value is one text node
// (as the HTML parser makes it); otherwise joined into `scratch`.
std::string_view attr_value(const xmlAttr *attr, std::string &scratch)
{
    const Node *child = attr->children;
    if (!child)
        return {};
    if (!child->next && child->content)
        return reinterpret_cast<const char *>(child->content);
    scratch.clear();
    for (; child; child = child->next) {
        if (child->content)
            scratch += reinterpret_cast<const char *>(child->content);
    }
    return scratch;
}

const xmlAttr *find_attr(const Node *node, std::string_view name)
{
    for (const xmlAttr *attr = node->properties; attr; attr = attr->next) {
        const char *attr_name = reinterpret_cast<const char *>(attr->name);
        if (attr_name && name.size() == std::strlen(attr_name)
            && QByteArrayView(attr_name).compare(QByteArrayView(name.data(), qsizetype(name.size())),
                                                 Qt::CaseInsensitive)
                   == 0)
            return attr;
    }
    return nullptr;
}

// Splits at ASCII white space, calling `each` with every token until it returns false.
template <typename Each>
void for_each_token(std::string_view text, Each each)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        while (i < n && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < n && !is_space(text[i]))
            ++i;
        if (i > start && !each(text.substr(start, i - start)))
            return;
    }
}

std::vector<std::string_view> tokens_of(std::string_view text)
{
    std::vector<std::string_view> tokens;
    for_each_token(text, [&](std::string_view token) {
        tokens.push_back(token);
        return true;
    });
    return tokens;
}

// What an element must be to match a search: its tag, and one class among its classes or its
// exact class list. Built once per search; the checks touch only raw bytes of the tree.
class Matcher
{
public:
    Matcher(const char *tag, const char *cls, bool exact)
    {
        for (const char *c = tag ? tag : ""; *c; ++c)
            m_tag += char((*c >= 'A' && *c <= 'Z') ? *c - 'A' + 'a' : *c);
        if (cls) {
            m_cls = cls;
            m_exact = exact;
            m_tokens = tokens_of(m_cls);
        }
    }

    bool operator()(const Node *node) const
    {
        if (node->type != XML_ELEMENT_NODE || !node->name
            || std::strcmp(reinterpret_cast<const char *>(node->name), m_tag.c_str()) != 0)
            return false;
        if (m_cls.empty() && !m_exact)
            return true;
        const xmlAttr *attr = find_attr(node, "class");
        if (!attr)
            return m_exact && m_tokens.empty();
        std::string scratch;
        const std::string_view value = attr_value(attr, scratch);
        if (m_exact) {
            std::size_t at = 0;
            bool same = true;
            for_each_token(value, [&](std::string_view token) {
                same = at < m_tokens.size() && token == m_tokens[at];
                ++at;
                return same;
            });
            return same && at == m_tokens.size();
        }
        bool found = false;
        for_each_token(value, [&](std::string_view token) {
            found = token == m_cls;
            return !found;
        });
        return found;
    }

private:
    std::string m_tag;
    std::string m_cls;
    std::vector<std::string_view> m_tokens; // into m_cls
    bool m_exact = false;
};

// The text nodes below `top` in document order. Character data of script and style elements
// counts only when asked of that element itself.
template <typename Each>
void for_each_string(const Node *top, Each each)
{
    for_each_below(top, [&](const Node *node) {
        if (node->content
            && (node->type == XML_TEXT_NODE || (node->type == XML_CDATA_SECTION_NODE && node->parent == top)))
            each(reinterpret_cast<const char *>(node->content));
        return true;
    });
}

void ignore_error(void *, xmlErrorPtr) {}

} // namespace

QString HtmlElement::tag() const
{
    if (!m_node || !as_node(m_node)->name)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char *>(as_node(m_node)->name));
}

HtmlElement HtmlElement::first(const char *tag, const char *cls) const
{
    if (!m_node)
        return {};
    const Matcher match(tag, cls && *cls ? cls : nullptr, false);
    const Node *found = nullptr;
    for_each_below(as_node(m_node), [&](const Node *node) {
        if (match(node))
            found = node;
        return found == nullptr;
    });
    return HtmlElement(const_cast<Node *>(found));
}

std::vector<HtmlElement> HtmlElement::all(const char *tag, const char *cls) const
{
    std::vector<HtmlElement> found;
    if (!m_node)
        return found;
    const Matcher match(tag, cls && *cls ? cls : nullptr, false);
    for_each_below(as_node(m_node), [&](const Node *node) {
        if (match(node))
            found.push_back(HtmlElement(const_cast<Node *>(node)));
        return true;
    });
    return found;
}

HtmlElement HtmlElement::first_exact(const char *tag, const char *classes) const
{
    if (!m_node)
        return {};
    const Matcher match(tag, classes ? classes : "", true);
    const Node *found = nullptr;
    for_each_below(as_node(m_node), [&](const Node *node) {
        if (match(node))
            found = node;
        return found == nullptr;
    });
    return HtmlElement(const_cast<Node *>(found));
}

QString HtmlElement::text() const
{
    if (!m_node)
        return {};
    QByteArray joined;
    for_each_string(as_node(m_node), [&](const char *piece) { joined.append(piece); });
    return QString::fromUtf8(joined);
}

QStringList HtmlElement::stripped_strings() const
{
    QStringList pieces;
    if (!m_node)
        return pieces;
    for_each_string(as_node(m_node), [&](const char *piece) {
        const QString stripped = QString::fromUtf8(piece).trimmed();
        if (!stripped.isEmpty())
            pieces.append(stripped);
    });
    return pieces;
}

bool HtmlElement::has_attr(const char *name) const
{
    return m_node && name && find_attr(as_node(m_node), name);
}

QString HtmlElement::attr(const char *name) const
{
    if (!m_node || !name)
        return {};
    const xmlAttr *found = find_attr(as_node(m_node), name);
    if (!found)
        return {};
    std::string scratch;
    const std::string_view value = attr_value(found, scratch);
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

std::shared_ptr<const HtmlDocument> HtmlDocument::parse(const QByteArray &html, const QByteArray &encoding)
{
    http::global_init();
    std::shared_ptr<HtmlDocument> document(new HtmlDocument);

    // The parser always gets valid UTF-8: other charsets are converted here, and bytes that are
    // not valid in their charset become U+FFFD instead of cutting the page short.
    const QByteArray charset = encoding.trimmed().toLower();
    QByteArray converted;
    QByteArrayView bytes(html);
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            converted = QString(decoder.decode(html)).toUtf8();
            bytes = converted;
        }
    }
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (!bytes.isValidUtf8()) {
        converted = QString::fromUtf8(bytes).toUtf8();
        bytes = converted;
    }
    if (bytes.isEmpty())
        return document;

    htmlParserCtxtPtr context = htmlNewParserCtxt();
    if (!context)
        return document;
    if (context->sax)
        context->sax->serror = &ignore_error;
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                        | HTML_PARSE_COMPACT;
    const int size = int(std::min<qsizetype>(bytes.size(), INT_MAX));
    document->m_doc = htmlCtxtReadMemory(context, bytes.data(), size, nullptr, "UTF-8", options);
    htmlFreeParserCtxt(context);
    return document;
}

HtmlDocument::~HtmlDocument()
{
    if (m_doc)
        xmlFreeDoc(static_cast<htmlDocPtr>(m_doc));
}

HtmlElement HtmlDocument::root() const
{
    if (!m_doc)
        return {};
    return HtmlElement(xmlDocGetRootElement(static_cast<htmlDocPtr>(m_doc)));
}
