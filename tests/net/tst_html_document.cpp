/*
 * Tests HtmlDocument::parse and the HtmlElement queries built on it, against one fixed page and
 * several data-driven inputs. Each test parses bytes, optionally with a charset, into a document
 * and takes root(). It searches with first, all and first_exact by tag and class, then reads tag,
 * text, stripped_strings, attr and has_attr. PAGE packs in the traps these queries must handle: a
 * class string inside script text, tab- and newline-separated class lists, nested matches, an
 * upper-case tag, entities and a comment. Other tests feed malformed bytes that must still yield a
 * document, and read one document from eight threads at once.
 */
#include "net/HtmlDocument.h"
#include "net/Http.h"

#include <QRandomGenerator>
#include <QTest>

#include <thread>

namespace {

// Each div has an id so results compare as id lists. "exact" and "spaced" carry the same three
// classes with different white space, while "fewer" and "reordered" differ in count and order. The
// script holds a class="result" div that is only text.
const QByteArray PAGE = R"(<!DOCTYPE html>
<html><head><title>Results</title><script>var x = "<div class='result'>";</script></head><body>
<div class="result" id="one">  <a class="business-name" href="/biz/1?a=1&amp;b=2">Joe's  Plumbing</a>
  <div class="street-address">1 Main St</div><div class="locality">Springfield, IL</div>
  <p class="adr">  <span>12 Elm</span>
      <span> Springfield&nbsp;</span> <!-- note --> </p>
  <input type="checkbox" disabled>
</div>
<div class="organic result	srp-listing" id="two">second
  <div class="result" id="nested">nested <b>bold</b></div>
</div>
<div class="resultList jsResultsList jsMLRContainer" id="exact">
  <div class="listing listing--bottomcta">A</div>
  <div class="listing__content
     listing">B</div>
  <div class="listingx">C</div>
  <span class="listing">not a div</span>
</div>
<div class="resultList jsResultsList" id="fewer"></div>
<div class="jsResultsList resultList jsMLRContainer" id="reordered"></div>
<div class="resultList  jsResultsList
  jsMLRContainer" id="spaced"></div>
<DIV CLASS="Result" id="upper">case</DIV>
</body></html>)";

// Collects the id attribute of each element in order; an element without an id contributes an
// empty string, which the input row relies on.
QStringList ids(const std::vector<HtmlElement> &elements)
{
    QStringList out;
    for (const HtmlElement &element : elements)
        out << element.attr("id");
    return out;
}

} // namespace

class HtmlDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { http::global_init(); }

    void find_by_tag_and_class_data();
    void find_by_tag_and_class();
    void exact_class_list_data();
    void exact_class_list();
    void searches_stay_below_the_element();
    void text_and_stripped_strings();
    void attributes();
    void encodings_data();
    void encodings();
    void garbage_never_crashes_data();
    void garbage_never_crashes();
    void many_threads_read_one_document();
};

// Each row gives a tag, a class (empty for none) and the ids that all() must return in document
// order; first() is checked against the same list.
void HtmlDocumentTest::find_by_tag_and_class_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("cls");
    QTest::addColumn<QStringList>("expected_ids");
    QTest::newRow("one class among several, nested, in document order")
        << QByteArray("div") << QByteArray("result") << QStringList{"one", "two", "nested"};
    // A class is matched as a whole token, so "resultList" does not match "result" and vice versa.
    // The four resultList divs match whatever their class order or white space.
    QTest::newRow("class matched whole, not as a prefix")
        << QByteArray("div") << QByteArray("resultList") << QStringList{"exact", "fewer", "reordered", "spaced"};
    QTest::newRow("class is case-sensitive") << QByteArray("div") << QByteArray("Result") << QStringList{"upper"};
    QTest::newRow("tag must match too") << QByteArray("span") << QByteArray("result") << QStringList{};
    // With cls empty, no class filter is passed, so the single input is found; having no id, it
    // appears as "".
    QTest::newRow("no class: every element of the tag")
        << QByteArray("input") << QByteArray() << QStringList{""};
}

void HtmlDocumentTest::find_by_tag_and_class()
{
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, cls);
    QFETCH(QStringList, expected_ids);
    const auto document = HtmlDocument::parse(PAGE);
    const HtmlElement root = document->root();
    QVERIFY(!root.is_null());
    // An empty class column becomes nullptr, the form first and all take for no class filter.
    const char *wanted = cls.isEmpty() ? nullptr : cls.constData();
    QCOMPARE(ids(root.all(tag.constData(), wanted)), expected_ids);
    const HtmlElement first = root.first(tag.constData(), wanted);
    // first must agree with all: null exactly when all found nothing, otherwise carrying the first
    // id of all's list and the tag name as asked.
    QCOMPARE(first.is_null(), expected_ids.isEmpty());
    if (!first.is_null()) {
        QCOMPARE(first.attr("id"), expected_ids.front());
        QCOMPARE(first.tag(), QString::fromLatin1(tag));
    }
}

void HtmlDocumentTest::exact_class_list_data()
{
    QTest::addColumn<QByteArray>("classes");
    QTest::addColumn<QString>("expected_id");
    // first_exact compares the whole class list in order. Querying "result" skips "two" because
    // "two" has other classes too, and returns "one". The three-class query returns "exact" before
    // the equally classed "spaced". A subset or reordering picks the div that has exactly that
    // list.
    QTest::newRow("three in order, first of two equal lists")
        << QByteArray("resultList jsResultsList jsMLRContainer") << "exact";
    QTest::newRow("fewer classes") << QByteArray("resultList jsResultsList") << "fewer";
    QTest::newRow("other order") << QByteArray("jsResultsList resultList jsMLRContainer") << "reordered";
    QTest::newRow("one class of several is no exact list") << QByteArray("srp-listing") << "";
    QTest::newRow("single exact class") << QByteArray("result") << "one";
}

void HtmlDocumentTest::exact_class_list()
{
    QFETCH(QByteArray, classes);
    QFETCH(QString, expected_id);
    const auto document = HtmlDocument::parse(PAGE);
    const HtmlElement found = document->root().first_exact("div", classes.constData());
    QCOMPARE(found.is_null(), expected_id.isEmpty());
    // attr on a null element yields an empty string, so the no-match row compares equal to "".
    QCOMPARE(found.attr("id"), expected_id);
}

void HtmlDocumentTest::searches_stay_below_the_element()
{
    const auto document = HtmlDocument::parse(PAGE);
    // "two" is found by its third class, which follows a tab in the class attribute.
    const HtmlElement two = document->root().first("div", "srp-listing");
    QCOMPARE(two.attr("id"), QStringLiteral("two"));
    // Only descendants: not the element itself, not what follows it.
    QCOMPARE(ids(two.all("div", "result")), QStringList{"nested"});
    QVERIFY(two.first("div", "listing").is_null());

    const HtmlElement container = document->root().first_exact("div", "resultList jsResultsList jsMLRContainer");
    // Under the container, A and B have "listing" as one of their tokens. "listingx" is a
    // different class and the span is the wrong tag, leaving two.
    const auto listings = container.all("div", "listing");
    QCOMPARE(listings.size(), size_t(2));
    QCOMPARE(listings[0].text(), QStringLiteral("A"));
    QCOMPARE(listings[1].text(), QStringLiteral("B"));

    // A null element answers everything with nothing.
    const HtmlElement none = container.first("table");
    QVERIFY(none.is_null());
    QVERIFY(none.first("div").is_null());
    QVERIFY(none.all("div").empty());
    QVERIFY(none.text().isEmpty());
    QVERIFY(none.stripped_strings().isEmpty());
    QVERIFY(!none.has_attr("id"));
    QVERIFY(none.tag().isEmpty());
}

void HtmlDocumentTest::text_and_stripped_strings()
{
    const auto document = HtmlDocument::parse(PAGE);
    const HtmlElement root = document->root();
    // text() does not collapse white space, so the double space in the name survives.
    QCOMPARE(root.first("a", "business-name").text(), QStringLiteral("Joe's  Plumbing"));
    // Its text traces as follows: the two spaces before the first span, "12 Elm", a newline and
    // six spaces, " Springfield" with &nbsp; as U+00A0, then one space on each side of the
    // comment.
    const HtmlElement adr = root.first("p", "adr");
    // Untrimmed, entities decoded, comments left out.
    QCOMPARE(adr.text(), QStringLiteral("  12 Elm\n       Springfield\u00A0  "));
    // Stripping removes the no-break space too; empty pieces go.
    QCOMPARE(adr.stripped_strings(), (QStringList{"12 Elm", "Springfield"}));
    // Each text node is trimmed on its own. "second…", "nested " and "bold" give three pieces, and
    // the white-space-only nodes between them give none.
    QCOMPARE(root.first("div", "srp-listing").stripped_strings(), (QStringList{"second", "nested", "bold"}));
    // Script text is no page text, but is the text of the script itself.
    QVERIFY(!root.first("head").text().contains("var x"));
    // The script content stays literal, including its "<div", which is also why the "result"
    // queries find no div there.
    QCOMPARE(root.first("script").text(), QStringLiteral("var x = \"<div class='result'>\";"));
}

void HtmlDocumentTest::attributes()
{
    const auto document = HtmlDocument::parse(PAGE);
    const HtmlElement link = document->root().first("a");
    QVERIFY(link.has_attr("href"));
    // The &amp; entity inside the attribute value is decoded to "&".
    QCOMPARE(link.attr("href"), QStringLiteral("/biz/1?a=1&b=2"));
    QVERIFY(!link.has_attr("title"));
    QCOMPARE(link.attr("title"), QString());
    const HtmlElement box = document->root().first("input");
    // disabled has no value, yet counts as present.
    QVERIFY(box.has_attr("disabled"));
    QCOMPARE(box.attr("type"), QStringLiteral("checkbox"));
    // Attribute and tag names are case-insensitive in HTML.
    QCOMPARE(document->root().first("div", "Result").attr("ID"), QStringLiteral("upper"));
}

// Each row gives raw bytes, the charset passed to parse (empty for none) and the expected texts of
// all p elements. "é" is C3 A9 in UTF-8 and the single byte E9 in Latin-1; in windows-1252, bytes
// 93 and 94 are curly double quotes.
void HtmlDocumentTest::encodings_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QStringList>("paragraphs");
    const QString cafe = QStringLiteral("Café");
    QTest::newRow("utf-8 without any declaration") << QByteArray("<p>Caf\xC3\xA9</p>") << QByteArray()
                                                   << QStringList{cafe};
    QTest::newRow("latin-1 given") << QByteArray("<p>Caf\xE9</p>") << QByteArray("ISO-8859-1") << QStringList{cafe};
    QTest::newRow("windows-1252 given") << QByteArray("<p>\x93" "Caf\xE9\x94</p>") << QByteArray("windows-1252")
                                        << QStringList{QStringLiteral("“Café”")};
    // The meta tag claims Latin-1 but the bytes are UTF-8. Read as Latin-1, C3 A9 would give two
    // characters, so "Café" shows that the passed charset overrides the page.
    QTest::newRow("given charset wins over the page's own")
        << QByteArray("<head><meta charset=\"iso-8859-1\"></head><p>Caf\xC3\xA9</p>") << QByteArray("utf-8")
        << QStringList{cafe};
    // An unrecognised charset name falls back to UTF-8 rather than failing the parse.
    QTest::newRow("unknown charset read as utf-8") << QByteArray("<p>Caf\xC3\xA9</p>") << QByteArray("x-bogus")
                                                   << QStringList{cafe};
    // The UTF-8 byte order mark is consumed, not left at the front of the paragraph's text.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF<p>Caf\xC3\xA9</p>") << QByteArray()
                                     << QStringList{cafe};
    // E9 followed by "<" is no valid UTF-8 sequence. It becomes one U+FFFD and decoding resumes,
    // so the second paragraph survives.
    QTest::newRow("bad utf-8 does not cut the page short")
        << QByteArray("<p>Caf\xE9</p><p>after</p>") << QByteArray()
        << QStringList{QStringLiteral("Caf\uFFFD"), QStringLiteral("after")};
}

void HtmlDocumentTest::encodings()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, encoding);
    QFETCH(QStringList, paragraphs);
    const auto document = HtmlDocument::parse(html, encoding);
    QStringList texts;
    for (const HtmlElement &p : document->root().all("p"))
        texts << p.text();
    QCOMPARE(texts, paragraphs);
}

void HtmlDocumentTest::garbage_never_crashes_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("white space") << QByteArray(" \n\t ");
    // The explicit length keeps the embedded NUL bytes, where the char* constructor alone would
    // stop at the first.
    QTest::newRow("nul bytes") << QByteArray("<div class=\"a\0b\">\0\0x</div>", 24);
    QTest::newRow("unclosed attribute") << QByteArray("<div class=\"result");
    QTest::newRow("angle brackets") << QByteArray("<<<>>><</>><!--<![CDATA[<?xml?>");
    QTest::newRow("stray end tags") << QByteArray("</div></p></html><div class=result>x</td>");
    // 100000 unclosed divs, each with class result, nest as deep as the parser allows.
    QTest::newRow("deep nesting") << QByteArray("<div class=\"result\">").repeated(100000);
    // One attribute value of 1 << 20 = 1048576 bytes.
    QTest::newRow("huge attribute") << "<a href=\"" + QByteArray(1 << 20, 'h') + "\">x</a>";
    QByteArray noise(64 * 1024, '\0');
    // A fixed seed makes the random rows identical on every run, so a crash reproduces.
    QRandomGenerator generator(12345);
    for (char &c : noise)
        c = char(generator.bounded(256));
    QTest::newRow("random bytes") << noise;
    QByteArray tags;
    // The pieces mix unbalanced tags, a character reference beyond U+10FFFF, a lone UTF-8 lead
    // byte, the never-valid byte FF and unclosed script blocks; 20000 random picks form the soup.
    const char *pieces[] = {"<div class=\"result x\">", "</div>", "<p>", "&amp;", "&#xFFFFFF;", "<a href=x>", "\xC3", "\xFF", "<script>", "</script>", "text "};
    for (int i = 0; i < 20000; ++i)
        tags += pieces[generator.bounded(int(std::size(pieces)))];
    QTest::newRow("random tag soup") << tags;
}

void HtmlDocumentTest::garbage_never_crashes()
{
    QFETCH(QByteArray, html);
    // Each input is parsed three times, with no charset, as Latin-1 and as the multi-byte
    // Shift_JIS, so the same bytes take different decoding paths.
    for (const QByteArray &encoding : {QByteArray(), QByteArray("iso-8859-1"), QByteArray("shift_jis")}) {
        const auto document = HtmlDocument::parse(html, encoding);
        // parse must return a document for every row. The accessor results below are discarded,
        // since only completing without a crash matters.
        QVERIFY(document);
        const HtmlElement root = document->root();
        const auto results = root.all("div", "result");
        for (const HtmlElement &element : results) {
            (void)element.text();
            (void)element.stripped_strings();
            (void)element.attr("class");
            (void)element.first_exact("div", "result x");
        }
        (void)root.text();
        (void)root.first("a").attr("href");
    }
}

void HtmlDocumentTest::many_threads_read_one_document()
{
    QByteArray html = "<html><body>";
    // 300 divs with classes "result r<i>", each holding a span with i and a link to /l/<i>, so
    // every reader can check its own answer.
    for (int i = 0; i < 300; ++i)
        html += "<div class=\"result r" + QByteArray::number(i) + "\"><span class=\"n\">" + QByteArray::number(i)
                + "</span><a href=\"/l/" + QByteArray::number(i) + "\">link</a></div>";
    html += "</body></html>";
    const auto document = HtmlDocument::parse(html);
    const auto results = document->root().all("div", "result");
    QCOMPARE(results.size(), size_t(300));
    // Each thread counts into its own slot of good, so no int is written by two threads; all eight
    // must reach 300.
    std::vector<int> good(8, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        // All eight threads only read the shared document and results vector, walking every
        // element concurrently.
        readers.emplace_back([&, t] {
            for (std::size_t i = 0; i < results.size(); ++i) {
                const HtmlElement &result = results[i];
                if (result.first("span", "n").text() == QString::number(i)
                    && result.first("a").attr("href") == QStringLiteral("/l/%1").arg(i))
                    ++good[t];
            }
        });
    }
    for (auto &reader : readers)
        reader.join();
    QCOMPARE(good, std::vector<int>(8, 300));
}

QTEST_GUILESS_MAIN(HtmlDocumentTest)
#include "tst_html_document.moc"
