/*
 * Tests the string cleaner convert_unicode and the listing-page extractor with Qt's data-driven
 * slots. Each *_data slot builds a table of named rows, and its partner slot fetches one row at a
 * time and compares. The cleaner rows fix an order of work: backslash escapes are decoded first,
 * entities next, tags are removed and the result is trimmed. A malformed escape makes the whole
 * input come back untouched and untrimmed. The extractor rows read fixture files or inline pages
 * and compare all six fields, and a last test runs the extractor from eight threads against one
 * reference result.
 */
#include "engines/JustdialExtraction.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// Registers the details struct with Qt's meta-type system, so it can be a column type in
// QTest::addColumn and be read back by QFETCH.
Q_DECLARE_METATYPE(JustdialDetails)

namespace {

// Reads a fixture as UTF-8 from the directory given by the KESTRUNE_ENGINE_FIXTURES string macro.
// A missing or unreadable file stops the whole test program through qFatal, not just one row.
QString fixture(const char *name)
{
    QFile file(QStringLiteral(KESTRUNE_ENGINE_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return QString::fromUtf8(file.readAll());
}

// Turns a UTF-16 literal into a QString, so rows can spell characters above U+00FF and surrogate
// pairs such as U+1F600 exactly; the const char* constructor cannot take these u"" literals.
QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

} // namespace

// Each x_data slot is matched to slot x by name, and QTest runs x once per row of the table.
class TestJustdialExtraction : public QObject
{
    Q_OBJECT

private slots:
    void convert_unicode_cases_data();
    void convert_unicode_cases();
    // Kept out of the table to pass a null QString rather than an empty one; isEmpty accepts
    // either a null or an empty result.
    void convert_unicode_null_gives_empty();

    void fixture_pages_data();
    void fixture_pages();
    void inline_pages_data();
    void inline_pages();
    void concurrent_extraction();
};

void TestJustdialExtraction::convert_unicode_cases_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // Plain text, trimming of every kind of white space.
    QTest::newRow("empty") << QString("") << QString("");
    QTest::newRow("plain") << QString("Plumbers") << QString("Plumbers");
    // Spaces, tabs, CR and LF go at both ends only; the next rows show that U+00A0 is trimmed too
    // and that inner runs of spaces are kept.
    QTest::newRow("trimmed") << QString(" \t Plumbers \r\n") << QString("Plumbers");
    QTest::newRow("no-break space trimmed") << u(u"\u00a0Plumbers\u00a0") << QString("Plumbers");
    QTest::newRow("inner space kept") << QString("  A  B  ") << QString("A  B");

    // Simple escapes.
    QTest::newRow("doubled backslash") << QString("a\\\\b") << QString("a\\b");
    QTest::newRow("quotes") << QString("\\'x\\\"") << QString("'x\"");
    QTest::newRow("controls") << QString("a\\ab\\bc\\fd\\ne\\rf\\tg\\vh")
                              << QString("a\ab\bc\fd\ne\rf\tg\vh");
    // A backslash followed by a real line feed is a line continuation, and both characters vanish.
    QTest::newRow("backslash newline removed") << QString("ab\\\ncd") << QString("abcd");
    // \/ is not a recognised escape, so the backslash and the slash both stay; the pop_cat
    // fixture's website keeps them the same way.
    QTest::newRow("slash escape stays") << QString("http:\\/\\/x.example\\/") << QString("http:\\/\\/x.example\\/");
    // \8 is not an octal digit, so it is handled like \q: an unknown escape left as written.
    QTest::newRow("unknown escape stays") << QString("\\q\\8\\ ok") << QString("\\q\\8\\ ok");

    // Numeric escapes.
    QTest::newRow("octal") << QString("\\101\\60x") << QString("A0x");
    // At most three octal digits are read: \101 gives A, and the fourth digit 1 stays literal.
    QTest::newRow("octal at most three digits") << QString("\\1011") << QString("A1");
    // \777 is 511, 0x1FF, and gives U+01FF; it is not cut down to one byte.
    QTest::newRow("octal above 0xff") << QString("\\777") << u(u"\u01ff");
    QTest::newRow("hex") << QString("\\x41\\x2d") << QString("A-");
    QTest::newRow("u escape") << QString("\\u20b9 500") << u(u"\u20b9 500");
    // \U takes eight hex digits; U+10FFFF, the last code point, is accepted, while U+110000 counts
    // as malformed in a later row.
    QTest::newRow("U escape") << QString("\\U0001F600") << u(u"\U0001F600");
    QTest::newRow("U escape at the limit") << QString("x\\U0010FFFF") << u(u"x\U0010FFFF");

    // Surrogates written as escapes.
    QTest::newRow("surrogate pair") << QString("\\ud83d\\ude00!") << u(u"\U0001F600!");
    QTest::newRow("lone high surrogate") << QString("a\\ud83db") << u(u"a\ufffdb");
    QTest::newRow("lone high surrogate at end") << QString("a\\ud83d") << u(u"a\ufffd");
    QTest::newRow("lone low surrogate") << QString("\\ude00a") << u(u"\ufffda");
    // The first high half is followed by another high half, so it becomes U+FFFD; the second high
    // half then pairs with the low half.
    QTest::newRow("two high surrogates") << QString("\\ud83d\\ud83d\\ude00") << u(u"\ufffd\U0001F600");

    // Character names: case-insensitive, aliases included.
    QTest::newRow("name") << QString("\\N{INDIAN RUPEE SIGN}10") << u(u"\u20b910");
    QTest::newRow("name any case") << QString("\\N{Indian Rupee sign}") << u(u"\u20b9");
    QTest::newRow("name alias") << QString("\\N{LATIN CAPITAL LETTER GHA}") << u(u"\u01a2");
    QTest::newRow("algorithmic name") << QString("\\N{CJK UNIFIED IDEOGRAPH-4E00}") << u(u"\u4e00");

    // Malformed escapes: the input comes back exactly, entities, tags and spaces included.
    QTest::newRow("lone trailing backslash") << QString(" &amp; <b>x</b> \\") << QString(" &amp; <b>x</b> \\");
    QTest::newRow("truncated x") << QString(" &amp; \\x4") << QString(" &amp; \\x4");
    QTest::newRow("bad hex digit") << QString("\\x4g &amp;") << QString("\\x4g &amp;");
    QTest::newRow("truncated u") << QString("\\u20b &amp;") << QString("\\u20b &amp;");
    QTest::newRow("truncated U") << QString("\\U0001F60") << QString("\\U0001F60");
    QTest::newRow("above 10FFFF") << QString("<i>\\U00110000</i>") << QString("<i>\\U00110000</i>");
    QTest::newRow("unknown name") << QString("\\N{NO SUCH CHARACTER} ") << QString("\\N{NO SUCH CHARACTER} ");
    QTest::newRow("N without braces") << QString("\\Nabc") << QString("\\Nabc");
    QTest::newRow("N at end") << QString("a\\N") << QString("a\\N");
    // An empty name and a missing closing brace are both malformed, like an unknown name.
    QTest::newRow("empty name") << QString("\\N{}") << QString("\\N{}");
    QTest::newRow("unterminated name") << QString("\\N{INDIAN RUPEE SIGN") << QString("\\N{INDIAN RUPEE SIGN");

    // Entities after escapes, tags last.
    QTest::newRow("entities") << QString("&quot;A&quot; &amp; B&nbsp;C &gt; D &lt;3")
                              << QString("\"A\" & B C > D <3");
    // Entity names match only in lower case, so &AMP; and &Amp; stay as text.
    QTest::newRow("entities case-sensitive") << QString("&AMP; &Amp;") << QString("&AMP; &Amp;");
    // &amp;lt; ends as <, so the & produced by decoding &amp; is decoded again together with the
    // lt; after it.
    QTest::newRow("amp then lt") << QString("&amp;lt;") << QString("<");
    // Tags written as entities are first turned into real tags and then removed, leaving only the
    // text between them.
    QTest::newRow("entity-written tags vanish") << QString("&lt;b&gt;Bold&lt;/b&gt; text")
                                                << QString("Bold text");
    QTest::newRow("doubly written tags vanish") << QString("&amp;lt;i&amp;gt;x&amp;lt;/i&amp;gt;") << QString("x");
    // \x26 is &, so escapes decoded first can form entities, which are decoded afterwards.
    QTest::newRow("escape then entity") << QString("\\x26amp; \\u0026quot;") << QString("& \"");
    QTest::newRow("escaped tags") << QString("\\u003cb\\u003eX\\u003c/b\\u003e") << QString("X");
    // Tag removal spans a line feed inside a tag.
    QTest::newRow("tags with line feeds") << QString("a<br\n/>b") << QString("ab");
    // <> has no tag name between the brackets and is kept.
    QTest::newRow("empty angle pair stays") << QString("a <> b") << QString("a <> b");
    // Trimming comes after tag removal, so the spaces left inside <p> are cut.
    QTest::newRow("tag removal leaves spaces to trim") << QString("<p> Hi </p>") << QString("Hi");
    QTest::newRow("nbsp entity trimmed") << QString("&nbsp;Hi&nbsp;") << QString("Hi");

    // Characters above U+00FF pass through while the rest is cleaned.
    QTest::newRow("rupee sign") << u(u" \u20b9 500 &amp; more ") << u(u"\u20b9 500 & more");
    QTest::newRow("devanagari") << u(u"\u0936\u0930\u094d\u092e\u093e &amp; <b>\u0938\u0928\u094d\u0938</b>")
                                << u(u"\u0936\u0930\u094d\u092e\u093e & \u0938\u0928\u094d\u0938");
    QTest::newRow("literal emoji with escape") << u(u"\U0001F600 \\u20b9") << u(u"\U0001F600 \u20b9");
    // A backslash before a character above U+00FF is not an escape, and both characters stay.
    QTest::newRow("backslash before wide char stays") << u(u"\\\u20b9") << u(u"\\\u20b9");
    // The trailing \x has no digits, so the whole input comes back, outer spaces and the rupee
    // sign included.
    QTest::newRow("wide char with bad escape") << u(u" \u20b9 \\x") << u(u" \u20b9 \\x");
}

void TestJustdialExtraction::convert_unicode_cases()
{
    // QFETCH reads the row's column by name, and its type must match the addColumn type exactly.
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(convert_unicode(input), expected);
}

void TestJustdialExtraction::convert_unicode_null_gives_empty()
{
    const QString result = convert_unicode(QString());
    QVERIFY(result.isEmpty());
}

void TestJustdialExtraction::fixture_pages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<JustdialDetails>("expected");

    QTest::newRow("full listing") << "justdial_listing_full.html"
                                  << JustdialDetails{"Sharma & Sons Plumbing",
                                                     "care@sharma-sons.example",
                                                     "+91 98200 12345, 022 2683 0000",
                                                     "12, M G Road, Near Metro Station, Andheri East, Mumbai - 400069",
                                                     "www.sharma-sons.example",
                                                     "Plumbers, Pipe & Fitting Dealers"};
    // Empty values: the lazy patterns capture `",`, which is cleared; an empty "catarray" wins
    // over "pop_cat".
    QTest::newRow("empty values") << "justdial_listing_empty_values.html"
                                  << JustdialDetails{"Om Sai Sanitary", "", "", "", "", ""};
    // Without a catarray, categories come from pop_cat; the website keeps its \/ escapes and the
    // address its inner no-break space, since the cleaner leaves both alone.
    QTest::newRow("pop_cat categories")
        << "justdial_listing_pop_cat.html"
        << JustdialDetails{u(u"\u0936\u0930\u094d\u092e\u093e Traders & Co"),
                           "",
                           "09820012345",
                           u(u"Shop 4,\u00a0Station Road, Thane"),
                           "http:\\/\\/traders.example\\/",
                           "Plumbing Contractors, Bathroom & Kitchen Fittings"};
}

void TestJustdialExtraction::fixture_pages()
{
    QFETCH(QString, file);
    QFETCH(JustdialDetails, expected);
    // The row's file name is turned into Latin-1 bytes for fixture(); each field is compared on
    // its own, so a failure names the field.
    const std::optional<JustdialDetails> details = extract_justdial_listing(fixture(file.toLatin1()));
    // The extractor returns an optional, and every row expects a value.
    QVERIFY(details);
    QCOMPARE(details->name, expected.name);
    QCOMPARE(details->email, expected.email);
    QCOMPARE(details->phone, expected.phone);
    QCOMPARE(details->address, expected.address);
    QCOMPARE(details->website, expected.website);
    QCOMPARE(details->categories, expected.categories);
}

void TestJustdialExtraction::inline_pages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<JustdialDetails>("expected");

    // A page with no key still yields details, with every field empty.
    QTest::newRow("nothing matches") << "<html><body>Not found</body></html>" << JustdialDetails{};
    // The value patterns let . match CR but not LF: a CR stays inside the name, while a LF cuts
    // the address off so it is not found.
    QTest::newRow("dot matches carriage return")
        << "{\"name\":\"A\rB\",\"email\":\"x\"}" << JustdialDetails{"A\rB", "x", "", "", "", ""};
    QTest::newRow("value cut by a line feed is not found")
        << "{\"address\":\"first\nsecond\"}" << JustdialDetails{};
    QTest::newRow("first match counts")
        << "<p>\"VNumber\":\"111\"</p><p>\"VNumber\":\"222\"</p>" << JustdialDetails{"", "", "111", "", "", ""};
    QTest::newRow("search, not anchored")
        << "junk before {\"website\":\"w.example\"}" << JustdialDetails{"", "", "", "", "w.example", ""};
    // The catname search ends at the first ] after catarray, so C from the later array is left
    // out; the names found are joined with ", ".
    QTest::newRow("categories end at the first bracket")
        << R"({"catarray":[{"catname":"A"},{"catname":"B"}],"other":[{"catname":"C"}]})"
        << JustdialDetails{"", "", "", "", "", "A, B"};
    // Once a catarray is present, pop_cat is not used, even when catarray gives no names.
    QTest::newRow("catarray without names hides pop_cat")
        << R"({"catarray":[{"catid":"1"}],"pop_cat":[{"category":"P"}]})" << JustdialDetails{};
    QTest::newRow("pop_cat when no catarray")
        << R"({"pop_cat":[{"category":"P &amp; Q"},{"category":"R"}]})"
        << JustdialDetails{"", "", "", "", "", "P & Q, R"};
    // The malformed \x4 makes the cleaner return the value untouched, spaces included; the raw
    // string holds one backslash, which the normal expected string writes as two.
    QTest::newRow("malformed value kept as captured")
        << R"({"name":"  Bad \x4 ","email":""})" << JustdialDetails{"  Bad \\x4 ", "", "", "", "", ""};
    // The empty website value makes the lazy capture take the closing quote and comma, `",`, which
    // is cleared. For VNumber the capture runs on to `",x`, which is not exactly `",`, so it is
    // kept.
    QTest::newRow("empty capture only cleared when alone")
        << R"({"VNumber":"",x","website":"","z":1})" << JustdialDetails{"", "", "\",x", "", "", ""};
}

void TestJustdialExtraction::inline_pages()
{
    QFETCH(QString, page);
    QFETCH(JustdialDetails, expected);
    const std::optional<JustdialDetails> details = extract_justdial_listing(page);
    QVERIFY(details);
    QCOMPARE(details->name, expected.name);
    QCOMPARE(details->email, expected.email);
    QCOMPARE(details->phone, expected.phone);
    QCOMPARE(details->address, expected.address);
    QCOMPARE(details->website, expected.website);
    QCOMPARE(details->categories, expected.categories);
}

// Eight threads each extract 50 times from one shared page and compare with a result computed
// beforehand on the test thread; any difference is counted atomically, and the count must stay 0.
void TestJustdialExtraction::concurrent_extraction()
{
    const QString page = fixture("justdial_listing_full.html");
    const std::optional<JustdialDetails> reference = extract_justdial_listing(page);
    QVERIFY(reference);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // [&] captures page, reference and mismatches by reference; this is sound because every
        // thread is joined before they go out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // std::optional's != compares the contained details, so the details struct needs
                // an equality operator.
                if (extract_justdial_listing(page) != reference)
                    ++mismatches;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(mismatches.load(), 0);
}

QTEST_GUILESS_MAIN(TestJustdialExtraction)
#include "tst_justdial_extraction.moc"
