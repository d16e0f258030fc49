// HTML benchmark: parses a result page of about 270 KB shaped like a directory's search page
// (scripts, navigation, SVG icons, 30 listings) and extracts every listing's fields the way the
// listing workers do. Prints the time per page and the throughput on one core.
#include "net/HtmlDocument.h"
#include "net/Http.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Builds listing number n. The number is spliced into ids, links, phone and street, so all 30
// listings differ, and each one carries entities, JSON attributes and three SVG icons.
QByteArray listing(int n)
{
    const QByteArray i = QByteArray::number(n);
    QByteArray svg = "<svg class=\"icon\" viewBox=\"0 0 24 24\" xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M12 2C8.13 2 5 "
                     "5.13 5 9c0 5.25 7 13 7 13s7-7.75 7-13c0-3.87-3.13-7-7-7zm0 9.5a2.5 2.5 0 010-5 2.5 2.5 0 010 5z\"/></svg>";
    QByteArray out = "<div class=\"result\" id=\"lid-" + i + "\" data-ypid=\"" + i
                     + "4412\" data-analytics='{\"click_id\":" + i + ",\"listing_type\":\"free\"}'>"
                       "<div class=\"srp-listing clickable-area mdm\"><div class=\"v-card\"><div class=\"media-thumbnail\">"
                       "<a class=\"media-thumbnail-wrapper chain-img\" href=\"/biz/"
                     + i + "\"><img src=\"//i1.ypcdn.com/blob/" + i + ".png\" alt=\"logo\" width=\"84\" height=\"84\"></a></div>"
                     + "<div class=\"info\"><div class=\"info-section info-primary\"><h2 class=\"n\">" + i
                     + ".&nbsp;<a class=\"business-name\" href=\"/springfield-il/mip/joes-plumbing-" + i
                     + "\" data-analytics='{\"target\":\"name\",\"feature_click\":\"\"}'><span>Joe&#39;s Plumbing &amp; Heating "
                     + i + "</span></a></h2>"
                     + "<div class=\"categories\"><a href=\"/plumbers\">Plumbers</a><a href=\"/water-heaters\">Water Heaters</a>"
                       "<a href=\"/hvac\">Heating Contractors &amp; Specialties</a></div>"
                       "<div class=\"ratings\" data-israteable=\"true\"><a class=\"rating hasExtraRating\" href=\"#\">"
                       "<div class=\"result-rating four half \"><span class=\"count\">(12)</span></div></a></div>"
                     + svg + svg
                     + "<div class=\"amenities-info\"><span>Open 24 hours</span><span>Family owned</span></div>"
                       "<p class=\"body with-avatar\"><span>&ldquo;Fast, friendly and fair. They fixed our water heater the same day"
                       " and cleaned up after themselves. Would call again.&rdquo;</span></p></div>"
                       "<div class=\"info-section info-secondary\"><div class=\"phones phone primary\">(217) 555-01"
                     + i + "</div><div class=\"adr\"><div class=\"street-address\">" + i
                     + "00 N Main St</div><div class=\"locality\">Springfield, IL 62701</div></div>"
                       "<div class=\"links\"><a class=\"track-visit-website\" href=\"https://www.joes-plumbing-"
                     + i + ".example/\" rel=\"nofollow\" target=\"_blank\">Website</a>"
                           "<a class=\"track-map-it directions\" href=\"/directions/" + i + "\">Directions</a>"
                           "<a class=\"track-more-info\" href=\"/mip/" + i + "#more\">More Info</a></div>"
                     + svg + "</div></div></div></div>";
    // Hidden markup that real pages carry along with each listing (menus, tracking, templates).
    for (int k = 0; k < 12; ++k) {
        // Twelve hidden snippets are added per listing, so the extractor has to search past markup
        // it never reads.
        out += "<div class=\"snippet hidden\" data-k=\"" + QByteArray::number(k)
               + "\"><ul class=\"menu\"><li><a href=\"/c/" + QByteArray::number(k) + "\">Coupons</a></li>"
                 "<li><a href=\"/r/" + QByteArray::number(k) + "\">Reviews</a></li><li><span class=\"sep\">|</span></li></ul>"
                 "<span class=\"tracking\" data-impression=\"" + QByteArray(40, 'x') + "\"></span></div>";
    }
    return out + "</div>\n";
}

// The page is laid out as 300 CSS rules, a script of 600 JSON objects with markup-like text
// inside, 120 navigation items, 30 listings and a padded footer.
QByteArray make_page()
{
    QByteArray page = "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Plumbers in Springfield, IL"
                      "</title><style>";
    for (int i = 0; i < 300; ++i)
        page += ".c" + QByteArray::number(i) + "{margin:0 auto;padding:4px 8px;color:#333;font:14px/1.4 sans-serif}\n";
    page += "</style><script>window.__STATE__=";
    for (int i = 0; i < 600; ++i)
        page += "{\"id\":" + QByteArray::number(i) + ",\"name\":\"<b>x</b>\",\"v\":[1,2,3]},";
    page += "{}</script></head><body><header><nav class=\"main-nav\"><ul>";
    for (int i = 0; i < 120; ++i)
        page += "<li class=\"nav-item\"><a href=\"/cat/" + QByteArray::number(i) + "\">Category " + QByteArray::number(i) + "</a></li>";
    page += "</ul></nav></header><main><div class=\"search-results organic\">"
            "<span class=\"showing-count\">Showing 1-30 of 152<span>More info</span></span>";
    for (int i = 1; i <= 30; ++i)
        page += listing(i);
    page += "</div></main><footer>";
    // The loop stops only after 270 * 1024 = 276,480 bytes, so the page ends slightly over that
    // size.
    while (page.size() < 270 * 1024)
        page += "<div class=\"footer-links\"><a href=\"/about\">About</a> <a href=\"/terms\">Terms</a> "
                "<a href=\"/privacy\">Privacy</a></div>\n";
    return page + "</footer></body></html>";
}

// The listing worker's reads; returns a figure so that nothing is optimised away.
qsizetype extract(const HtmlDocument &document)
{
    // Sizes of the extracted strings are summed so that the result depends on every read.
    qsizetype total = 0;
    const HtmlElement root = document.root();
    total += root.first("span", "showing-count").text().size();
    for (const HtmlElement &result : root.all("div", "result")) {
        const HtmlElement name = result.first("a", "business-name");
        total += name.text().size() + name.attr("href").size();
        QStringList categories;
        // The categories block is optional. When present, its link texts are joined with ", ".
        if (const HtmlElement block = result.first("div", "categories"))
            for (const HtmlElement &a : block.all("a"))
                categories << a.text();
        total += categories.join(", ").size();
        QString address = result.first("div", "street-address").text() + ", " + result.first("div", "locality").text();
        // When both parts are empty the concatenation is exactly ", ", and the address then falls
        // back to the stripped strings of p.adr, joined by spaces.
        if (address == ", ")
            address = result.first("p", "adr").stripped_strings().join(' ');
        total += address.size();
        total += result.first("div", "phones").text().size();
        total += result.first("a", "track-visit-website").attr("href").size();
    }
    return total;
}

// CPU time of this thread in milliseconds: the figure that other processes on a busy machine
// disturb least.
double cpu_ms()
{
    timespec now{};
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    http::global_init();
    const QByteArray page = make_page();
    // Given a second argument, the page is written to that file before timing starts.
    if (argc > 2) { // bench_html ROUNDS FILE also writes the page, for other profilers
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (out.open(QIODevice::WriteOnly))
            out.write(page);
    }
    // A non-numeric argument makes atoi return 0, which is raised to 1. With no argument, 200
    // rounds are run.
    const int ROUNDS = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    qsizetype check = 0;
    // Ten untimed rounds come first, so one-time costs stay out of the figures.
    for (int i = 0; i < 10; ++i) // warm-up
        check += extract(*HtmlDocument::parse(page));

    QElapsedTimer clock;
    clock.start();
    double cpu_start = cpu_ms();
    for (int i = 0; i < ROUNDS; ++i)
        check += extract(*HtmlDocument::parse(page));
    // Elapsed nanoseconds are converted to milliseconds and divided by ROUNDS, which gives the
    // time per page.
    const double ms = double(clock.nsecsElapsed()) / 1e6 / ROUNDS;
    const double cpu = (cpu_ms() - cpu_start) / ROUNDS;

    clock.restart();
    cpu_start = cpu_ms();
    for (int i = 0; i < ROUNDS; ++i)
        check += HtmlDocument::parse(page)->root().is_null() ? 0 : 1;
    const double parse_ms = double(clock.nsecsElapsed()) / 1e6 / ROUNDS;
    const double parse_cpu = (cpu_ms() - cpu_start) / ROUNDS;

    std::printf("page: %.1f KB, listings: %zu\n", double(page.size()) / 1024.0,
                HtmlDocument::parse(page)->root().all("div", "result").size());
    std::printf("parse only:        %.3f ms per page (CPU %.3f ms)\n", parse_ms, parse_cpu);
    // Throughput is megabytes per CPU second. For example, 276,480 bytes at 2 ms of CPU gives
    // about 138 MB/s. The checksum is printed so that the loops' results are used.
    std::printf("parse and extract: %.3f ms per page (CPU %.3f ms), %.1f MB/s of CPU time (check %lld)\n", ms, cpu,
                double(page.size()) / 1e6 / (cpu / 1000.0), static_cast<long long>(check));
    return 0;
}
