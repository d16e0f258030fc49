#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class HtmlDocument;

// A read-only handle on one element of a parsed page. Valid while its document lives; documents
// are never modified after parsing, so handles may be read from many threads at once.
class HtmlElement
{
public:
    HtmlElement() = default;

    bool is_null() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }

    QString tag() const;
    // First descendant (document order) with this tag and with `cls` among its classes;
    // an empty `cls` matches any element of the tag.
    HtmlElement first(const char *tag, const char *cls = nullptr) const;
    // Every such descendant, in document order.
    std::vector<HtmlElement> all(const char *tag, const char *cls = nullptr) const;
    // First descendant whose class attribute is exactly these classes in this order
    // (white-space separated, nothing else).
    HtmlElement first_exact(const char *tag, const char *classes) const;

    // Text of all descendants joined, untrimmed. The contents of script and style elements are
    // no page text: they count only in the text of that script or style element itself.
    QString text() const;
    // The text pieces of the descendants, each stripped of surrounding white space, empty ones
    // dropped.
    QStringList stripped_strings() const;
    bool has_attr(const char *name) const;
    // The attribute's value, or the empty text.
    QString attr(const char *name) const;

private:
    friend class HtmlDocument;
    HtmlElement(const void *tree, const void *node) : m_tree(tree), m_node(node) {}
    const void *m_tree = nullptr; // the document's node table
    const void *m_node = nullptr; // one entry of it
};

class HtmlDocument
{
public:
    // Parses with recovery, no network access and no error output. `encoding` is the charset of
    // the bytes (for instance from the reply's Content-Type); UTF-8 when empty or unknown. It
    // overrides any charset the page declares; bytes invalid in it read as U+FFFD. Nesting
    // deeper than 256 elements ends the document there.
    static std::shared_ptr<const HtmlDocument> parse(const QByteArray &html, const QByteArray &encoding = {});
    ~HtmlDocument();

    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // The document's root element (null for an empty document).
    HtmlElement root() const;

    struct Tree;

private:
    HtmlDocument();
    std::unique_ptr<Tree> m_tree;
};
