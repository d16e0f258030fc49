/*
 * Checks CanadaScraperThread's static text helpers and its built-in construction, none of which
 * touch the network. Each `_data` function fills a row table, and its paired test compares one
 * helper call with the row's expected string. page_url is checked against the engine's own
 * DEFAULT_BASE_URL. built_in_set_up goes through make_engine and a dynamic_cast.
 * pause_sends_no_status watches status_changed with a QSignalSpy to see when the "Paused" status
 * is emitted.
 */
#include "engines/CanadaScraperThread.h"
#include "engines/EngineFactory.h"

#include <QSignalSpy>
#include <QTest>

// The text rules of the Canadian engine that need no network: how keyword and location go into
// a request path, how the website's redirect value is decoded, and the engine's fixed set-up.
class TestCanadaText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_path_segment_data();
    void encode_path_segment();
    void page_url();
    void url_decode_data();
    void url_decode();
    void built_in_set_up();
    void pause_sends_no_status();
};

// The rows show that only characters not allowed in a path segment are escaped, each as its UTF-8
// bytes in upper-case hex. An escape that is already well formed is left as written, and any other
// percent sign becomes %25.
void TestCanadaText::encode_path_segment_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("segment");

    QTest::newRow("plain") << "plumbers" << "plumbers";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("question mark") << "a?b" << "a%3Fb";
    QTest::newRow("slash") << "a/b" << "a%2Fb";
    QTest::newRow("number sign") << "a#b" << "a%23b";
    // Surrounding white space is not trimmed: the trailing tab and newline are escaped like the
    // inner space.
    QTest::newRow("white space") << "Toronto ON\t\n" << "Toronto%20ON%09%0A";
    QTest::newRow("non-ASCII") << QStringLiteral("Montr\u00e9al") << "Montr%C3%A9al";
    // QString holds this code point as a surrogate pair, but it must come out as its four UTF-8
    // bytes rather than as two escaped halves.
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F600") << "%F0%9F%98%80";
    // "%25" and the lower-case "%2f" are valid escapes, so they pass through unchanged and only
    // the space is escaped; encoding an already encoded segment therefore does not double its
    // escapes.
    QTest::newRow("escapes kept as written") << "50%25 %2f" << "50%25%20%2f";
    // A percent sign is kept only when two hex digits follow it: "%zz" has none and "%4" has one
    // before the space, so each of those gets %25.
    QTest::newRow("stray percent") << "100% %zz %4" << "100%25%20%25zz%20%254";
    // The character after the percent sign is not a hex digit, so the percent sign is escaped on
    // its own and the é is encoded separately.
    QTest::newRow("percent before non-ASCII") << QStringLiteral("%\u00e9") << "%25%C3%A9";
    // Sub-delimiters, ':' and '@' are legal inside a path segment, so they are not escaped.
    QTest::newRow("path punctuation kept") << "A&W+Tim's(1)*,;=:@!$-._~" << "A&W+Tim's(1)*,;=:@!$-._~";
    QTest::newRow("other punctuation") << "a\"<>\\^`{|}[]b" << "a%22%3C%3E%5C%5E%60%7B%7C%7D%5B%5Db";
    // A segment that is exactly "." or ".." would be resolved away as a dot segment, so its dots
    // are escaped; the three-dot row shows that longer runs of dots stay literal.
    QTest::newRow("dot segment") << "." << "%2E";
    QTest::newRow("dot-dot segment") << ".." << "%2E%2E";
    QTest::newRow("dots inside a name") << "..." << "...";
}

void TestCanadaText::encode_path_segment()
{
    QFETCH(QString, text);
    QFETCH(QString, segment);
    QCOMPARE(CanadaScraperThread::encode_path_segment(text), segment);
}

// The keyword and the location are encoded as separate segments after the page number. The slash
// in "Québec/QC" becomes %2F, so it cannot add a path level.
void TestCanadaText::page_url()
{
    QCOMPARE(CanadaScraperThread::page_url(QString::fromLatin1(CanadaScraperThread::DEFAULT_BASE_URL), 12,
                                           QStringLiteral("a b?"), QStringLiteral("Qu\u00e9bec/QC")),
             QStringLiteral("https://www.yellowpages.ca/search/si/12/a%20b%3F/Qu%C3%A9bec%2FQC"));
}

// Escapes are decoded, and a run of escaped bytes that forms valid UTF-8 becomes one character. A
// run that is not valid UTF-8 falls back to one Latin-1 character per byte, so "%C3" alone yields
// Ã. '+' is not turned into a space, and malformed escapes stay as written.
void TestCanadaText::url_decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    QTest::newRow("empty") << "" << "";
    QTest::newRow("scheme separator") << "http%3A%2F%2Fexample.ca%2Fa" << "http://example.ca/a";
    QTest::newRow("lower-case hex") << "%3a%2f%2f" << "://";
    QTest::newRow("UTF-8 run") << "caf%C3%A9%20bar" << QStringLiteral("caf\u00e9 bar");
    QTest::newRow("four-byte UTF-8") << "%F0%9F%98%80" << QStringLiteral("\U0001F600");
    QTest::newRow("byte-order mark kept") << "%EF%BB%BFa" << QStringLiteral("\ufeffa");
    QTest::newRow("cut sequence") << "%C3" << QStringLiteral("\u00c3");
    QTest::newRow("bad continuation") << "%C3%28" << QStringLiteral("\u00c3(");
    QTest::newRow("overlong form") << "%C0%AF" << QStringLiteral("\u00c0\u00af");
    QTest::newRow("surrogate") << "%ED%A0%80" << QStringLiteral("\u00ed\u00a0\u0080");
    // The literal 't' splits the escapes into two runs: "%E9" alone is not valid UTF-8 and falls
    // back to Latin-1 é, while "%C3%A9" decodes as UTF-8 é.
    QTest::newRow("each run on its own") << "%E9t%C3%A9" << QStringLiteral("\u00e9t\u00e9");
    QTest::newRow("plus stays") << "a+b%2B" << "a+b+";
    QTest::newRow("bad percent stays") << "100% %zz %4 %" << "100% %zz %4 %";
    // The first '%' has no hex pair after it and stays; the "%41" that follows still decodes to
    // 'A'.
    QTest::newRow("percent before an escape") << "%%41" << "%A";
    // Only one pass is made: "%25" becomes '%', and the resulting "%2F" is left undecoded.
    QTest::newRow("decoded once") << "%252F" << "%2F";
    QTest::newRow("non-ASCII passes") << QStringLiteral("\u00e9%20") << QStringLiteral("\u00e9 ");
}

void TestCanadaText::url_decode()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(CanadaScraperThread::url_decode(text), decoded);
}

// make_engine for the Canadian site passes the keyword and location lists through unchanged and
// gives the engine exactly one fixed user-agent header. Building the engine does not start its
// thread.
void TestCanadaText::built_in_set_up()
{
    const std::unique_ptr<ScrapeEngine> engine = make_engine(DirectorySite::CanadianYellowPages,
                                                             {QStringLiteral("k")}, {QStringLiteral("l")});
    auto *canada = dynamic_cast<CanadaScraperThread *>(engine.get());
    QVERIFY(canada);
    QCOMPARE(canada->search_terms, QStringList{QStringLiteral("k")});
    QCOMPARE(canada->location, QStringList{QStringLiteral("l")});
    const HeaderList expected{{"user-agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                             "(KHTML, like Gecko) Chrome/132.0.0.0 Safari/537.36"}};
    QCOMPARE(canada->headers, expected);
    QVERIFY(!canada->isRunning());
}

// The spy shows that pause() itself emits nothing, even when called twice. A single "Paused"
// status has arrived by the time is_paused() returns, and resume() adds no status.
void TestCanadaText::pause_sends_no_status()
{
    CanadaScraperThread engine({}, {});
    QSignalSpy status(&engine, &ScrapeEngine::status_changed);
    engine.pause();
    engine.pause();
    QCOMPARE(status.count(), 0);
    QVERIFY(engine.is_paused());
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("Paused"));
    engine.resume();
    QVERIFY(!engine.is_paused());
    QCOMPARE(status.count(), 1);
}

QTEST_GUILESS_MAIN(TestCanadaText)
#include "tst_canada_text.moc"
