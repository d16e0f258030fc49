/*
 * Parses an HTML page into a node table that HtmlDocument owns and that HtmlElement handles read.
 * parse first brings the bytes to valid UTF-8. It then gives libxml2 a SAX handler whose callbacks
 * reach a stack Builder through the context's _private pointer; the Builder appends nodes,
 * attributes and tag names to the Tree. Builder::finish closes any elements still open, so every
 * element's range is set before parse returns. Each HtmlElement keeps untyped pointers to the Tree
 * and to one Node, and its queries cast them back and scan the range [index + 1, end).
 */
#include "net/HtmlDocument.h"

#include "net/Http.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

// libxml2's HTML parser reads the page and reports its elements and text through SAX callbacks;
// they fill a flat table of nodes in document order, so that the descendants of an element are
// the entries between it and its `end`. Searches are linear scans over that table comparing tag
// numbers and raw class bytes; nothing is built or converted until a caller asks for a value.

namespace {

// Script is text that comes through the parser's cdataBlock callback, kept apart from Text so that
// for_each_string can leave it out of the text of enclosing elements.
enum class Kind : std::uint8_t { Element, Text, Script };

// A slice of Tree::bytes kept as offset and size rather than a view, because bytes grows and may
// reallocate while the page is built, which would leave earlier views dangling.
struct Span
{
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct Node
{
    Kind kind = Kind::Element;
    // The node's own position in Tree::nodes, so a handle can find its descendant range [index +
    // 1, end) from the Node alone.
    std::uint32_t index = 0;
    // UINT32_MAX for a node with no open element around it; root() looks for that value.
    std::uint32_t parent = 0;
    std::uint32_t end = 0;       // one past the last descendant
    std::uint32_t tag = 0;       // elements: number of the tag name
    Span text;                   // text: the characters; elements: the class attribute's value
    bool has_class = false;
    // The element's attributes are one contiguous run in Tree::attrs, because start pushes them
    // all before it pushes any other node.
    std::uint32_t first_attr = 0;
    std::uint32_t attr_count = 0;
};

struct Attr
{
    Span name;
    Span value;
};

// Returned by tag_number when no element of the page had the tag; valid tag numbers are indices
// into tag_names.
constexpr std::uint32_t NO_TAG = UINT32_MAX;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Calls `each` with every white-space separated token until it returns false.
template <typename Each>
void for_each_token(std::string_view text, Each each)
{
    // Runs of white space are skipped, so empty or all-blank text gives no call; for example "  a
    // \n b" calls each with "a" and then "b".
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

// Checks the size first, then compares the bytes ignoring ASCII case; used for attribute names.
bool same_ascii_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && QByteArrayView(a.data(), qsizetype(a.size())).compare(QByteArrayView(b.data(), qsizetype(b.size())),
                                                                 Qt::CaseInsensitive)
                  == 0;
}

} // namespace

struct HtmlDocument::Tree
{
    std::vector<Node> nodes;
    std::vector<Attr> attrs;
    std::string bytes;                 // every name, value and text, UTF-8
    std::vector<std::string> tag_names; // by tag number

    std::string_view view(Span span) const { return std::string_view(bytes).substr(span.offset, span.size); }

    // Only the query is lowered, and only ASCII letters, so "DIV" finds a stored "div". Stored
    // names are compared as the parser gave them, and a null tag searches for the empty name.
    std::uint32_t tag_number(const char *tag) const
    {
        std::string lower;
        for (const char *c = tag ? tag : ""; *c; ++c)
            lower += char((*c >= 'A' && *c <= 'Z') ? *c - 'A' + 'a' : *c);
        for (std::size_t i = 0; i < tag_names.size(); ++i) {
            if (tag_names[i] == lower)
                return std::uint32_t(i);
        }
        return NO_TAG;
    }

    // Returns the first attribute in source order whose name matches ignoring case, so a repeated
    // attribute after it is never found.
    const Attr *find_attr(const Node &node, std::string_view name) const
    {
        for (std::uint32_t i = 0; i < node.attr_count; ++i) {
            const Attr &attr = attrs[node.first_attr + i];
            if (same_ascii_nocase(view(attr.name), name))
                return &attr;
        }
        return nullptr;
    }

    // The text pieces below `top`: text nodes, and script or style text only when `top` is that
    // script or style element itself.
    template <typename Each>
    void for_each_string(const Node &top, Each each) const
    {
        // Script text has the script element as its parent, so it passes only when top is that
        // element. For <div>a<script>x</script>b</div>, the div yields "a" and "b", and the script
        // yields "x".
        for (std::uint32_t i = top.index + 1; i < top.end; ++i) {
            const Node &node = nodes[i];
            if (node.kind == Kind::Text || (node.kind == Kind::Script && node.parent == top.index))
                each(view(node.text));
        }
    }
};

namespace {

using Tree = HtmlDocument::Tree;

// Receives the parser's callbacks and fills a Tree.
struct Builder
{
    // Deeper nesting than this ends the page, as libxml2's own tree builder does.
    static constexpr std::size_t MAX_DEPTH = 256;

    Tree *tree = nullptr;
    // Kept so that start can stop the parser when the depth limit is reached.
    xmlParserCtxtPtr context = nullptr;
    std::vector<std::uint32_t> open; // elements not yet ended, innermost last
    // Keys are the parser's name pointers, so a repeated tag costs one hash lookup. On a miss,
    // tag_of still compares the text, so two pointers with the same name share one number.
    std::unordered_map<const void *, std::uint32_t> tag_by_name; // the parser's names are interned
    bool may_merge = false;          // the last node is text that further characters extend

    // The offset is taken before the append. With 10 bytes already stored, storing "abc" gives
    // {10, 3}.
    Span store(const char *data, std::size_t size)
    {
        Span span{std::uint32_t(tree->bytes.size()), std::uint32_t(size)};
        tree->bytes.append(data, size);
        return span;
    }

    std::uint32_t tag_of(const xmlChar *name)
    {
        const auto found = tag_by_name.find(name);
        if (found != tag_by_name.end())
            return found->second;
        const std::string text(reinterpret_cast<const char *>(name));
        std::uint32_t number = 0;
        // A linear search keeps each distinct name once, so its number is its index in tag_names.
        while (number < tree->tag_names.size() && tree->tag_names[number] != text)
            ++number;
        if (number == tree->tag_names.size())
            tree->tag_names.push_back(text);
        tag_by_name.emplace(name, number);
        return number;
    }

    // UINT32_MAX when no element is open, which marks a top-level node.
    std::uint32_t parent() const { return open.empty() ? UINT32_MAX : open.back(); }

    void start(const xmlChar *name, const xmlChar **atts)
    {
        // An element beyond the limit is not recorded and not pushed onto open; stopping the
        // parser ends the page here.
        if (open.size() >= MAX_DEPTH) {
            xmlStopParser(context);
            return;
        }
        Node node;
        node.kind = Kind::Element;
        node.index = std::uint32_t(tree->nodes.size());
        node.parent = parent();
        node.tag = tag_of(name);
        node.first_attr = std::uint32_t(tree->attrs.size());
        // atts holds name and value pairs ending in a null name. A value-less attribute is stored
        // as the empty text. Only the first attribute named exactly "class" becomes the node's
        // class span.
        for (const xmlChar **a = atts; a && a[0]; a += 2) {
            const char *attr_name = reinterpret_cast<const char *>(a[0]);
            const char *value = a[1] ? reinterpret_cast<const char *>(a[1]) : "";
            Attr attr;
            attr.name = store(attr_name, std::strlen(attr_name));
            attr.value = store(value, std::strlen(value));
            if (!node.has_class && std::strcmp(attr_name, "class") == 0) {
                node.has_class = true;
                node.text = attr.value;
            }
            tree->attrs.push_back(attr);
            ++node.attr_count;
        }
        // end stays 0 until end() or finish() sets it, so ranges are only usable once parsing is
        // done.
        tree->nodes.push_back(node);
        open.push_back(node.index);
        may_merge = false;
    }

    void end()
    {
        if (open.empty())
            return;
        // Everything appended since this element started lies inside it. A div at index 3 with
        // children at 4 and 5 gets end 6.
        tree->nodes[open.back()].end = std::uint32_t(tree->nodes.size());
        open.pop_back();
        may_merge = false;
    }

    void characters(const xmlChar *data, int size, Kind kind)
    {
        if (size <= 0)
            return;
        // The parser can hand one run of text over in several calls. Appending in place is valid
        // because the merged node's span is the tail of bytes: start is the only other thing that
        // stores, and it clears may_merge.
        if (may_merge && tree->nodes.back().kind == kind) {
            tree->bytes.append(reinterpret_cast<const char *>(data), std::size_t(size));
            tree->nodes.back().text.size += std::uint32_t(size);
            return;
        }
        Node node;
        node.kind = kind;
        node.index = std::uint32_t(tree->nodes.size());
        node.parent = parent();
        // A text node has no descendants.
        node.end = node.index + 1;
        node.text = store(reinterpret_cast<const char *>(data), std::size_t(size));
        tree->nodes.push_back(node);
        may_merge = true;
    }

    // Closes elements left open by a truncated page or a depth stop, so that every element has its
    // end set.
    void finish()
    {
        while (!open.empty())
            end();
    }
};

// parse puts the Builder's address in the context's _private field; every callback reaches it
// through here.
Builder *builder_of(void *context)
{
    return static_cast<Builder *>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void on_start(void *context, const xmlChar *name, const xmlChar **atts)
{
    builder_of(context)->start(name, atts);
}

void on_end(void *context, const xmlChar *)
{
    builder_of(context)->end();
}

void on_characters(void *context, const xmlChar *data, int size)
{
    builder_of(context)->characters(data, size, Kind::Text);
}

void on_script(void *context, const xmlChar *data, int size)
{
    builder_of(context)->characters(data, size, Kind::Script);
}

// Comments and processing instructions are no content, but they separate text pieces.
void on_comment(void *context, const xmlChar *)
{
    builder_of(context)->may_merge = false;
}

void on_instruction(void *context, const xmlChar *, const xmlChar *)
{
    builder_of(context)->may_merge = false;
}

// White space the parser calls ignorable gets no node and does not end a text run.
void ignore_blanks(void *, const xmlChar *, int) {}

// Installed as serror so that parse errors produce no output.
void ignore_error(void *, xmlErrorPtr) {}

// Turns HtmlElement's untyped pointers back into the table types.
const Tree *tree_of(const void *p)
{
    return static_cast<const Tree *>(p);
}

const Node *node_of(const void *p)
{
    return static_cast<const Node *>(p);
}

// What a searched element must be: the tag, and one class among its classes or exactly the
// class list. Built once per search.
class Matcher
{
public:
    // The tag is resolved to its number once per search. In exact mode the class list is split
    // once into views into m_cls.
    Matcher(const Tree &tree, const char *tag, const char *cls, bool exact)
        : m_tree(tree), m_tag(tree.tag_number(tag)), m_cls(cls ? cls : ""), m_exact(exact)
    {
        if (m_exact) {
            for_each_token(m_cls, [&](std::string_view token) {
                m_tokens.push_back(token);
                return true;
            });
        }
    }

    // No element of the document has the tag: nothing can match.
    bool hopeless() const { return m_tag == NO_TAG; }

    // With cls "b" (not exact), class "a b c" matches. Exact "a b" matches "a  b" but not "b a" or
    // "a b c". Exact with no classes matches only an element whose class list is empty or missing.
    // A non-exact empty cls matches any element of the tag.
    bool operator()(const Node &node) const
    {
        if (node.kind != Kind::Element || node.tag != m_tag)
            return false;
        if (!m_exact && m_cls.empty())
            return true;
        // A missing class attribute reads as an empty class list.
        const std::string_view value = node.has_class ? m_tree.view(node.text) : std::string_view();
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
    const Tree &m_tree;
    std::uint32_t m_tag;
    std::string m_cls;
    std::vector<std::string_view> m_tokens; // into m_cls
    bool m_exact;
};

const Node *find_first(const Tree &tree, const Node &top, const Matcher &match)
{
    // A tag absent from the page skips the scan entirely.
    if (match.hopeless())
        return nullptr;
    for (std::uint32_t i = top.index + 1; i < top.end; ++i) {
        if (match(tree.nodes[i]))
            return &tree.nodes[i];
    }
    return nullptr;
}

QString to_qstring(std::string_view text)
{
    // All stored text is UTF-8, because parse converts its input before parsing.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

QString HtmlElement::tag() const
{
    if (!m_node)
        return {};
    // The name is the one the parser reported, looked up by the node's tag number.
    return QString::fromStdString(tree_of(m_tree)->tag_names[node_of(m_node)->tag]);
}

HtmlElement HtmlElement::first(const char *tag, const char *cls) const
{
    if (!m_node)
        return {};
    const Tree &tree = *tree_of(m_tree);
    // A null result comes back as a null handle.
    return HtmlElement(m_tree, find_first(tree, *node_of(m_node), Matcher(tree, tag, cls, false)));
}

std::vector<HtmlElement> HtmlElement::all(const char *tag, const char *cls) const
{
    // An empty vector covers a null handle, an unknown tag and no matches alike.
    std::vector<HtmlElement> found;
    if (!m_node)
        return found;
    const Tree &tree = *tree_of(m_tree);
    const Matcher match(tree, tag, cls, false);
    if (match.hopeless())
        return found;
    const Node &top = *node_of(m_node);
    for (std::uint32_t i = top.index + 1; i < top.end; ++i) {
        if (match(tree.nodes[i]))
            found.push_back(HtmlElement(m_tree, &tree.nodes[i]));
    }
    return found;
}

HtmlElement HtmlElement::first_exact(const char *tag, const char *classes) const
{
    if (!m_node)
        return {};
    const Tree &tree = *tree_of(m_tree);
    // Same scan as first(), with the Matcher in exact mode.
    return HtmlElement(m_tree, find_first(tree, *node_of(m_node), Matcher(tree, tag, classes, true)));
}

QString HtmlElement::text() const
{
    if (!m_node)
        return {};
    std::string joined;
    // The pieces are joined as UTF-8 bytes and converted once at the end.
    tree_of(m_tree)->for_each_string(*node_of(m_node), [&](std::string_view piece) { joined += piece; });
    return to_qstring(joined);
}

QStringList HtmlElement::stripped_strings() const
{
    QStringList pieces;
    if (!m_node)
        return pieces;
    tree_of(m_tree)->for_each_string(*node_of(m_node), [&](std::string_view piece) {
        // Each text node (merged run) is trimmed on its own, so "a <b> b </b>" gives "a" and "b".
        const QString stripped = to_qstring(piece).trimmed();
        if (!stripped.isEmpty())
            pieces.append(stripped);
    });
    return pieces;
}

bool HtmlElement::has_attr(const char *name) const
{
    // The name is compared ignoring ASCII case; a null name or a null handle gives false.
    return m_node && name && tree_of(m_tree)->find_attr(*node_of(m_node), name);
}

QString HtmlElement::attr(const char *name) const
{
    if (!m_node || !name)
        return {};
    const Tree &tree = *tree_of(m_tree);
    const Attr *found = tree.find_attr(*node_of(m_node), name);
    // A missing attribute and an attribute with no value both give the empty text.
    return found ? to_qstring(tree.view(found->value)) : QString();
}

HtmlDocument::HtmlDocument() : m_tree(std::make_unique<Tree>()) {}

HtmlDocument::~HtmlDocument() = default;

std::shared_ptr<const HtmlDocument> HtmlDocument::parse(const QByteArray &html, const QByteArray &encoding)
{
    http::global_init();
    // An empty document comes back from every early return below; its root() is null.
    std::shared_ptr<HtmlDocument> document(new HtmlDocument);

    // The parser always gets valid UTF-8 and is told to ignore the page's own charset
    // declarations: other charsets are converted here, and bytes that are not valid in their
    // charset become U+FFFD instead of cutting the page short.
    const QByteArray charset = encoding.trimmed().toLower();
    QByteArray converted;
    QByteArrayView bytes(html);
    // A charset the decoder does not know leaves the bytes as they are, and they are then read as
    // UTF-8.
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) {
            converted = QString(decoder.decode(html)).toUtf8();
            bytes = converted;
        }
    }
    // A UTF-8 byte order mark is dropped so that it does not become text.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    if (!bytes.isValidUtf8()) {
        // Converting through QString replaces invalid sequences, so the parser always gets valid
        // UTF-8.
        converted = QString::fromUtf8(bytes).toUtf8();
        bytes = converted;
    }
    // Blank input is never handed to the parser.
    if (bytes.trimmed().isEmpty())
        return document;

    // libxml2 takes an int length, so input past INT_MAX bytes is cut at that size.
    const int size = int(std::min<qsizetype>(bytes.size(), INT_MAX));
    htmlParserCtxtPtr context = htmlCreateMemoryParserCtxt(bytes.data(), size);
    if (!context)
        return document;
    Builder builder;
    builder.tree = document->m_tree.get();
    builder.context = context;
    // These are only size estimates, one node per 40 input bytes and half the input as stored
    // text, to reduce reallocation.
    builder.tree->nodes.reserve(std::size_t(size / 40));
    builder.tree->bytes.reserve(std::size_t(size / 2));
    // The handler is cleared first, so only the callbacks set below run and libxml2 builds no tree
    // of its own.
    std::memset(context->sax, 0, sizeof(*context->sax));
    context->sax->startElement = &on_start;
    context->sax->endElement = &on_end;
    context->sax->characters = &on_characters;
    context->sax->cdataBlock = &on_script;
    context->sax->ignorableWhitespace = &ignore_blanks;
    context->sax->comment = &on_comment;
    context->sax->processingInstruction = &on_instruction;
    context->sax->serror = &ignore_error;
    // The Builder lives on this stack frame, so the pointer is only used while htmlParseDocument
    // runs.
    context->_private = &builder;
    htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                                    | HTML_PARSE_IGNORE_ENC);
    // The bytes are UTF-8 (libxml2 would otherwise guess Latin-1 for a page without a declaration).
    xmlSwitchEncoding(context, XML_CHAR_ENCODING_UTF8);
    htmlParseDocument(context);
    // Must follow the parse and come before the table is read, so that all element ranges are
    // closed.
    builder.finish();
    htmlFreeParserCtxt(context);
    return document;
}

HtmlElement HtmlDocument::root() const
{
    // The first element with no parent is returned; any later top-level element is reachable only
    // through other handles.
    for (const Node &node : m_tree->nodes) {
        if (node.kind == Kind::Element && node.parent == UINT32_MAX)
            return HtmlElement(m_tree.get(), &node);
    }
    return {};
}
