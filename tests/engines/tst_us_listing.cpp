/*
 * Unit tests for the US listing parsing helpers on ScraperThread, fed with hand-written HTML and
 * strings. Each data-driven slot pairs a *_data table with a checker that fetches one row and
 * compares it against a static helper: the showing-count parser, the page-count arithmetic,
 * listing discovery, per-listing field extraction and the mailto finder. Listing-field rows go
 * through result_page, then listing_elements, then read_listing, so they also require that each
 * fixture yields exactly one listing.
 */
#include "engines/ScraperThread.h"
#include "net/HtmlDocument.h"

#include <QTest>

#include <climits>
#include <stdexcept>

namespace {

// One listing element inside an otherwise empty result page.
std::shared_ptr<const HtmlDocument> result_page(const QString &listing_html)
{
    // The wrapper is itself a div with class result, so listing_elements finds exactly one element
    // as long as the fixture adds no other result div.
    return HtmlDocument::parse(QStringLiteral("<html><body><div class=\"search-results\"><div class=\"result\">%1"
                                              "</div></div></body></html>")
                                   .arg(listing_html)
                                   .toUtf8());
}

// Name link reused by most field rows; the name sits in an inner span, so the expected name is the
// link's whole text, not only its direct text.
const char NAME[] = R"(<h2><a class="business-name" href="/mip/joe-1"><span>Joe's Plumbing</span></a></h2>)";

} // namespace

class TestUsListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showing_count_data();
    void showing_count();
    void page_count_data();
    void page_count();
    void listing_fields_data();
    void listing_fields();
    void listing_without_name_link_fails();
    void listing_elements();
    void first_email_data();
    void first_email();
};

void TestUsListing::showing_count_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    // The count is read from the text after " of ", with "More info" removed wherever it sits,
    // even between digits as the fourth row shows, and surrounding white space ignored.
    QTest::newRow("count followed by More info") << "Showing 1-30 of 152More info" << 152;
    QTest::newRow("plain") << "Showing 1-1 of 1" << 1;
    QTest::newRow("white space around the number") << "Showing 1-30 of \n 152 \t" << 152;
    QTest::newRow("More info inside the number") << "Showing 1-30 of 15More info2" << 152;
    QTest::newRow("zero") << "Showing 0 of 0" << 0;
    // Commas are accepted only as thousands separators: a lead group of one to three digits, then
    // groups of exactly three. So 1,523 gives 1523, while 1,52, 1,5234, 1234,567 and stray commas
    // give 0.
    QTest::newRow("thousands separator") << "Showing 1-30 of 1,523More info" << 1523;
    QTest::newRow("two separators") << "Showing 1-30 of 12,345,678" << 12345678;
    QTest::newRow("short group") << "Showing 1-30 of 1,52" << 0;
    QTest::newRow("long group") << "Showing 1-30 of 1,5234" << 0;
    QTest::newRow("long lead group") << "Showing 1-30 of 1234,567" << 0;
    QTest::newRow("leading comma") << "Showing 1-30 of ,152" << 0;
    QTest::newRow("trailing comma") << "Showing 1-30 of 1523," << 0;
    // Anything left after the number makes the whole text unparsable, so 0 is the failure value as
    // well as a real zero count.
    QTest::newRow("trailing words") << "Showing 1-30 of 152 results" << 0;
    // Only the first " of " counts: here the tail is "3 of 40", which has trailing words, so the
    // result is 0 rather than 40.
    QTest::newRow("first of wins") << "Cost of 3 of 40" << 0;
    QTest::newRow("no of") << "Showing 1-30" << 0;
    QTest::newRow("of without a space") << "Showing 1-30 of152" << 0;
    // Negative numbers and values beyond INT_MAX both come back as 0 instead of wrapping.
    QTest::newRow("negative") << "Showing 1-30 of -5" << 0;
    QTest::newRow("too large") << "Showing 1-30 of 99999999999" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestUsListing::showing_count()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(ScraperThread::parse_showing_count(text), count);
}

void TestUsListing::page_count_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("pages");
    // The rows fit 30 listings per page, rounded up: 31 gives 2, and 152 / 30 = 5.07 gives 6.
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("30") << 30 << 1;
    QTest::newRow("31") << 31 << 2;
    QTest::newRow("152") << 152 << 6;
    // ceil(2147483647 / 30) = 71582789; adding 29 to INT_MAX before dividing would overflow int,
    // so this row checks the rounding at the top of the range.
    QTest::newRow("largest count") << INT_MAX << 71582789;
}

void TestUsListing::page_count()
{
    QFETCH(int, total);
    QFETCH(int, pages);
    QCOMPARE(ScraperThread::page_count(total), pages);
}

void TestUsListing::listing_fields_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url_path");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("website");

    const QString name = QString::fromLatin1(NAME);
    // The address joins street and locality with ", ", and categories join the link texts of the
    // categories block with ", ".
    QTest::newRow("full listing")
        << name + R"(<div class="categories"><a href="/c/p">Plumbers</a><a href="/c/w">Water Heaters</a></div>
                    <div class="adr"><div class="street-address">12 Elm St</div><div class="locality">Dallas, TX 75201</div></div>
                    <div class="phones phone primary">(214) 555-0100</div>
                    <a class="btn track-visit-website" href="https://joes.example/">Website</a>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "Plumbers, Water Heaters" << "12 Elm St, Dallas, TX 75201"
        << "(214) 555-0100" << "https://joes.example/";
    // The separator stays even when the locality is missing, and a p.adr is ignored once a
    // street-address exists.
    QTest::newRow("street only keeps the separator")
        << name + R"(<div class="street-address">12 Elm St</div><p class="adr">ignored</p>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "12 Elm St, " << "" << "";
    QTest::newRow("locality only")
        << name + R"(<div class="locality">Dallas, TX 75201</div>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "Dallas, TX 75201" << "" << "";
    // With no street or locality, the p.adr text pieces are trimmed, empty pieces are dropped and
    // the rest are joined with single spaces; white space inside a piece, like the tab, survives.
    QTest::newRow("p.adr pieces stripped and joined")
        << name + "<p class=\"adr\">\n  <span> 12 Elm St </span>\n  <span></span><b>Dallas,\tTX</b> 75201 </p>"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "12 Elm St Dallas,\tTX 75201" << "" << "";
    // A leading ", " is stripped from the joined fallback address.
    QTest::newRow("p.adr piece starting with the separator")
        << name + R"(<p class="adr">, Dallas</p>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "Dallas" << "" << "";
    QTest::newRow("div.adr is no fallback")
        << name + R"(<div class="adr">12 Elm St</div>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "" << "" << "";
    // Only anchor texts count as categories, and only the first categories block is read.
    QTest::newRow("categories without links")
        << name + R"(<div class="categories"><span>Plumbers</span></div>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "" << "" << "" << "";
    QTest::newRow("only the first categories block")
        << name + R"(<div class="categories"><a>A</a></div><div class="categories"><a>B</a></div>)"
        << "Joe's Plumbing" << "/mip/joe-1" << "A" << "" << "" << "";
    // Name and phone keep their white space but have entities decoded, as does the href. The name
    // link is matched by class token among other classes, and only the first phones element is
    // used.
    QTest::newRow("texts untrimmed, entities decoded")
        << R"(<a class="business-name link" href="/mip/a?x=1&amp;y=2"> Smith &amp; Sons </a>
              <div class="phones"> 555 </div><div class="phones">second</div>)"
        << " Smith & Sons " << "/mip/a?x=1&y=2" << "" << "" << " 555 " << "";
    // A missing href gives an empty url_path or website, not a failure.
    QTest::newRow("name link without href, website without href")
        << R"(<a class="business-name">No Link</a><a class="track-visit-website">Website</a>)"
        << "No Link" << "" << "" << "" << "" << "";
}

void TestUsListing::listing_fields()
{
    QFETCH(QString, html);
    const auto page = result_page(html);
    const std::vector<HtmlElement> listings = ScraperThread::listing_elements(*page);
    // Each row must produce exactly one listing, the wrapper from result_page.
    QCOMPARE(listings.size(), size_t(1));

    const ScraperThread::ListingFields fields = ScraperThread::read_listing(listings.front());
    QTEST(fields.record.name, "name");
    QTEST(fields.url_path, "url_path");
    QTEST(fields.record.category, "category");
    QTEST(fields.record.address, "address");
    QTEST(fields.record.phone, "phone");
    QTEST(fields.record.website, "website");
    // Filled in later by the listing worker.
    QVERIFY(fields.record.email.isEmpty() && fields.record.keyword.isEmpty() && fields.record.location.isEmpty());
}

void TestUsListing::listing_without_name_link_fails()
{
    // business-name-x is not the business-name class token, so the listing has no name link and
    // read_listing must throw std::runtime_error.
    const auto page = result_page(R"(<a class="business-name-x" href="/mip/1">Near miss</a><h2>Joe's</h2>)");
    const std::vector<HtmlElement> listings = ScraperThread::listing_elements(*page);
    QCOMPARE(listings.size(), size_t(1));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ScraperThread::read_listing(listings.front()));
}

void TestUsListing::listing_elements()
{
    // Nested result divs count too, in document order; a section with class result and a div with
    // class results do not.
    const auto page = HtmlDocument::parse(R"(<html><body>
        <div class="result" id="r1"><div class="result inner" id="r2"></div></div>
        <section class="result" id="no1"></section>
        <div class="results" id="no2"></div>
        <div class="srp result" id="r3"></div>
        </body></html>)");
    QStringList ids;
    for (const HtmlElement &element : ScraperThread::listing_elements(*page))
        ids.append(element.attr("id"));
    QCOMPARE(ids, QStringList({"r1", "r2", "r3"}));

    // An empty document yields no listings rather than an error.
    QVERIFY(ScraperThread::listing_elements(*HtmlDocument::parse(QByteArray())).empty());
}

void TestUsListing::first_email_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("email");
    // find_email scans raw text for the first mailto: address, whether or not it sits in an href.
    QTest::newRow("one link") << R"(<a href="mailto:info@joes.com">Email</a>)" << "info@joes.com";
    QTest::newRow("first of several")
        << R"(<a href="mailto:first@a.com">1</a><a href="mailto:second@b.com">2</a>)" << "first@a.com";
    // The local part allows letters, digits, dots, plus, hyphen and underscore, and the address
    // ends at the first character outside the allowed set, here the question mark.
    QTest::newRow("every allowed character")
        << "mailto:a.b+c-d_E9@mail-srv.co.uk?subject=Hi" << "a.b+c-d_E9@mail-srv.co.uk";
    QTest::newRow("hyphen and dot after the first dot") << "mailto:u@h.c-o.uk." << "u@h.c-o.uk.";
    // Only lowercase mailto: is recognised.
    QTest::newRow("case-sensitive") << "MAILTO:x@y.com" << "";
    // A candidate whose host has no dot is skipped, and the search continues to the next one.
    QTest::newRow("host without a dot is skipped") << "mailto:bad@nodot, mailto:ok@x.io" << "ok@x.io";
    // A bare address without mailto: is not found.
    QTest::newRow("none") << "<p>no address here: info@joes.com</p>" << "";
}

void TestUsListing::first_email()
{
    QFETCH(QString, text);
    QTEST(ScraperThread::find_email(text), "email");
}

QTEST_GUILESS_MAIN(TestUsListing)
#include "tst_us_listing.moc"
