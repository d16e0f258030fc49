// Parsing and extraction speed of the US engine on a result page and a detail page shaped like
// the site's own (30 listings, about 270 KB; a detail page of about 150 KB). Prints figures;
// passes or fails on nothing but a wrong extraction. Times are the CPU time of one thread.
//
//   bench_us_page [iterations]

#include "engines/ScraperThread.h"
#include "net/HtmlDocument.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <time.h>
#endif

namespace {

// Each listing inserts this markup at %2, and its template holds %2 three times, so every listing
// carries three copies of it, the way inline icons pad a real page.
const char ICON[] = R"(<svg class="icon" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true"><path d="M12 2C8.13 2 5 5.13 5 9c0 5.25 7 13 7 13s7-7.75 7-13c0-3.87-3.13-7-7-7zm0 9.5c-1.38 0-2.5-1.12-2.5-2.5s1.12-2.5 2.5-2.5 2.5 1.12 2.5 2.5-1.12 2.5-2.5 2.5z"></path></svg>)";

// Returns 60 words, each followed by a space, taken from the 20 below at index (seed * 7 + i * 13)
// % 20. Because 13 and 20 share no factor, every 20 steps of i visit each word once, so the text
// is that cycle three times over and seed only moves its start: seed 1 begins at index 7, then 0,
// then 13.
QString filler_paragraph(int seed)
{
    static const char *const words[] = {"licensed", "insured", "family", "owned", "since", "emergency", "service",
                                        "repair", "installation", "residential", "commercial", "free", "estimates",
                                        "same", "day", "guaranteed", "work", "trusted", "local", "experts"};
    QString text;
    for (int i = 0; i < 60; ++i) {
        text += QLatin1String(words[(seed * 7 + i * 13) % 20]);
        text += u' ';
    }
    return text;
}

// Each .arg call fills the lowest-numbered marker still left, every occurrence of it, so the chain
// at the end must keep the order %1 to %6; none of the inserted texts contains a % marker that a
// later call could rewrite.
QString result_listing(int n)
{
    QString html = QStringLiteral(R"(
<div class="result" id="lid-%1"><div class="srp-listing clickable-area mdm">
 <div class="v-card">
  <div class="media-thumbnail"><a class="media-thumbnail-wrapper chain" href="/dallas-tx/mip/business-%1-4711%1"
   data-analytics='{"click_id":%1,"listing_features":"website,email,phone","lid":4711%1}'><img class="lazy"
   src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" alt="Business %1"
   width="72" height="72"></a></div>
  <div class="info">
   <div class="info-section info-primary">
    <h2 class="n">%1.<a class="business-name" href="/dallas-tx/mip/business-%1-4711%1"
     data-analytics='{"target":"name","feature_click":""}' rel=""><span>Business Number %1 Plumbing &amp; Heating</span></a></h2>
    <div class="categories"><a href="/dallas-tx/plumbers">Plumbers</a><a href="/dallas-tx/water-heaters">Water Heaters</a><a href="/dallas-tx/drainage">Drainage Contractors</a></div>
    <a class="rating hasExtraRating" href="/dallas-tx/mip/business-%1#yp-rating"><div class="result-rating four half ">%2<span class="count">(%1)</span></div></a>
    <div class="ratings" data-tripadvisor='{"rating":"4.5","count":"%1"}' data-foursquare="8.4"></div>
    <div class="badges"><div class="years-in-business"><div class="count"><div class="number">%1</div></div><div>Years<br>in Business</div></div></div>
   </div>
   <div class="info-section info-secondary">
    <div class="phones phone primary">(214) 555-%3</div>
    %4
    <div class="amenities"><span>Amenities:</span> Free Estimates, Emergency Service</div>
    <div class="open-status open">OPEN NOW</div>
   </div>
   <div class="snippet"><p class="body"><span>From Business: </span>%5</p></div>
   <div class="links">%6<a class="track-more-info" href="/dallas-tx/mip/business-%1#more-info" rel="nofollow">More Info</a>
    <a class="menu" href="/dallas-tx/mip/business-%1#coupons">Coupons</a></div>
   <div class="preferred-listing">%2%2</div>
  </div>
 </div>
</div></div>
)");
    // Two address layouts: listings with n % 5 == 4 (4, 9, ..., 29, six of thirty) get a paragraph
    // of spans, the rest street-address and locality divs; n = 7 gives "84 Elm St" and "Dallas, TX
    // 75207". main counts a failure for any empty address, so both layouts must be read.
    const QString address = n % 5 == 4 ? QStringLiteral("<p class=\"adr\"><span>%1 Commerce St</span> <span>Dallas, TX 75201</span></p>").arg(n)
                                       : QStringLiteral("<div class=\"adr\"><div class=\"street-address\">%1 Elm St</div>"
                                                        "<div class=\"locality\">Dallas, TX 7520%2</div></div>")
                                             .arg(n * 12)
                                             .arg(n % 10);
    // Listings whose number divides by 3, ten of the thirty, get no website link and leave %6
    // empty.
    const QString website = n % 3 == 0 ? QString()
                                       : QStringLiteral("<a class=\"track-visit-website\" href=\"https://www.business%1.example/\" "
                                                        "rel=\"nofollow\" target=\"_blank\">Website</a>")
                                             .arg(n);
    // For n = 1: %1 becomes 1, %2 the icon, %3 the phone (214) 555-1001, %4 the address, %5 three
    // filler paragraphs seeded 1, 2 and 3, and %6 the link.
    return html.arg(n)
        .arg(QString::fromLatin1(ICON))
        .arg(1000 + n)
        .arg(address)
        .arg(filler_paragraph(n) + filler_paragraph(n + 1) + filler_paragraph(n + 2))
        .arg(website);
}

// Wraps the thirty listings in style rules, a JSON-LD block, navigation and footer links and a
// long script, so the parser also works through bytes that hold no listing.
QByteArray result_page()
{
    QString html = QStringLiteral("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Plumbers in Dallas, TX</title>");
    html += QStringLiteral("<style>");
    for (int i = 0; i < 700; ++i)
        html += QStringLiteral(".c%1{margin:%1px 0 0 %1px;padding:0 4px;color:#3a3a3a;font:13px/1.4 Helvetica,Arial,sans-serif}\n").arg(i);
    html += QStringLiteral("</style><script type=\"application/ld+json\">[");
    for (int i = 1; i <= 30; ++i)
        html += QStringLiteral("{\"@context\":\"http://schema.org\",\"@type\":\"LocalBusiness\",\"name\":\"Business Number %1\","
                               "\"telephone\":\"(214) 555-%2\",\"address\":{\"streetAddress\":\"%3 Elm St\",\"addressLocality\":\"Dallas\"}},")
                    .arg(i)
                    .arg(1000 + i)
                    .arg(i * 12);
    // Every entry from the loop ends with a comma; the closing {} follows the last one, so the
    // array stays valid JSON.
    html += QStringLiteral("{}]</script></head><body><header id=\"header\"><nav>");
    for (int i = 0; i < 60; ++i)
        html += QStringLiteral("<a href=\"/categories/c%1\" class=\"nav-link\">Category %1</a>").arg(i);
    // main expects parse_showing_count to get 1523 from this element's text, even though a second
    // span sits inside it.
    html += QStringLiteral("</nav></header><main><div class=\"search-results organic\">"
                           "<div class=\"pagination\"><span class=\"showing-count\">Showing 1-30 of 1,523"
                           "<span class=\"info\">More info</span></span></div>");
    for (int i = 1; i <= 30; ++i)
        html += result_listing(i);
    html += QStringLiteral("</div></main><footer>");
    for (int i = 0; i < 700; ++i)
        html += QStringLiteral("<a href=\"/state-%1\">State %1</a> ").arg(i);
    html += QStringLiteral("</footer><script>");
    for (int i = 0; i < 600; ++i)
        html += QStringLiteral("window.yp=window.yp||{};yp.q%1=function(a,b){return a<b?'&lt;'+a:b};\n").arg(i);
    html += QStringLiteral("</script></body></html>");
    // These bytes go to the parser unchanged, and their size is what measure divides by for MB/s.
    return html.toUtf8();
}

// 1200 script lines and 120 filler paragraphs come before two mailto links; main requires
// find_email to return the first link's address, not the second.
QByteArray detail_page()
{
    QString html = QStringLiteral("<!DOCTYPE html><html><head><title>Business Number 1</title><script>");
    for (int i = 0; i < 1200; ++i)
        html += QStringLiteral("var t%1={id:%1,href:'/dallas-tx/mip/business-%1',k:'plumbers'};\n").arg(i);
    html += QStringLiteral("</script></head><body><div id=\"bpp\"><section class=\"business-info\">");
    for (int i = 0; i < 120; ++i)
        html += QStringLiteral("<p>%1</p>").arg(filler_paragraph(i));
    html += QStringLiteral("<a class=\"email-business\" href=\"mailto:office@business1.example\">Email Business</a>"
                           "<a href=\"mailto:second@business1.example\">Other</a></section></div></body></html>");
    return html.toUtf8();
}

// Peak resident set size from getrusage, printed as KB; -1 where the platform is not Unix or the
// call fails.
long peak_rss_kb()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss;
#endif
    return -1;
}

// Milliseconds per page and megabytes (10^6 bytes) per second for one measured piece of work.
struct Figures
{
    double ms_per_page;
    double mb_per_s;
};

// CPU time of this thread: the figures stay those of one core when the machine is busy.
qint64 cpu_nanoseconds(const QElapsedTimer &wall)
{
#ifdef Q_OS_UNIX
    timespec now{};
    // Seconds and nanoseconds folded into one count: 2 s and 500 ns give 2000000500. If the thread
    // clock cannot be read, wall time since wall.start() is used.
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    return wall.nsecsElapsed();
}

// Runs work once untimed, then iterations times between two CPU clock readings. With 270000 bytes,
// 200 iterations and 2 s: 2000 / 200 = 10 ms per page and 270000 * 200 / 2 / 1e6 = 27 MB/s.
template<typename Work>
Figures measure(const QByteArray &page, int iterations, Work work)
{
    // The warm-up's side effects still count, so failures it finds stay in the total main checks.
    work(); // warm-up
    QElapsedTimer wall;
    wall.start();
    const qint64 start = cpu_nanoseconds(wall);
    for (int i = 0; i < iterations; ++i)
        work();
    const double seconds = double(cpu_nanoseconds(wall) - start) / 1e9;
    return {seconds * 1000.0 / iterations, double(page.size()) * iterations / seconds / 1e6};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Defaults to 200; an argument atoi reads as 0 or below, a non-number included, becomes 1.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    const QByteArray results = result_page();
    const QByteArray detail = detail_page();

    int listings = 0;
    int failures = 0;
    // listings is reset on each pass and ends as the last pass's count; failures keeps growing
    // over every pass, warm-up included.
    const Figures result_figures = measure(results, iterations, [&] {
        const auto document = HtmlDocument::parse(results);
        const HtmlElement showing = document->root().first("span", "showing-count");
        if (ScraperThread::parse_showing_count(showing.text()) != 1523)
            ++failures;
        listings = 0;
        for (const HtmlElement &element : ScraperThread::listing_elements(*document)) {
            const ScraperThread::ListingFields fields = ScraperThread::read_listing(element);
            if (fields.record.name.isEmpty() || fields.url_path.isEmpty() || fields.record.address.isEmpty())
                ++failures;
            ++listings;
        }
    });
    // Parsing alone on the same bytes, the "of which parsing" figure.
    const Figures parse_figures = measure(results, iterations, [&] {
        if (!HtmlDocument::parse(results)->root())
            ++failures;
    });
    QString email;
    // Decoding the bytes into a QString is inside the timed work, so the detail figure includes
    // it.
    const Figures detail_figures = measure(detail, iterations, [&] {
        email = ScraperThread::find_email(QString::fromUtf8(detail));
    });

    std::printf("result page: %lld bytes, %d listings: %.3f ms/page, %.1f MB/s\n", qlonglong(results.size()), listings,
                result_figures.ms_per_page, result_figures.mb_per_s);
    std::printf("  of which parsing: %.3f ms/page, %.1f MB/s\n", parse_figures.ms_per_page, parse_figures.mb_per_s);
    std::printf("detail page: %lld bytes: %.3f ms/page, %.1f MB/s\n", qlonglong(detail.size()),
                detail_figures.ms_per_page, detail_figures.mb_per_s);
    std::printf("peak RSS: %ld KB\n", peak_rss_kb());

    // Only a wrong extraction sets the exit status; the timings are printed and never judged.
    if (listings != 30 || failures != 0 || email != QLatin1String("office@business1.example")) {
        std::fprintf(stderr, "wrong extraction: %d listings, %d failures, e-mail \"%s\"\n", listings, failures,
                     qPrintable(email));
        return 1;
    }
    return 0;
}
