// kestrune-cli against fake directory sites on loopback, through the real engines.
#include "FakeServer.h"
#include "TestUtil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>

using Reply = FakeServer::Reply;
using Request = FakeServer::Request;

namespace {

// The header line the export writes, ending in CRLF. sorted_csv_rows strips it by its byte length,
// and us_blocked expects it as the whole content of an export with no records.
const QByteArray CSV_HEADER = "Business Name,Category,Address,Phone,Email,Website\r\n";

// A listing as the tests expect it, in record field order.
struct Expected
{
    // jsonl_records and all_fields use this same order. A CSV row holds only six of these fields,
    // because keyword and location are not exported.
    QString name, email, phone, address, category, keyword, location, website;
};

// The outcome of one CLI process.
struct Run
{
    // Stays -1 when the process timed out and was killed; run_cli sets -2 when it did not exit
    // normally.
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// The records of a jsonl output, in arrival order, each as its eight fields in record order.
QList<QStringList> jsonl_records(const QByteArray &out)
{
    QList<QStringList> records;
    // A trailing newline leaves an empty last piece, which the next check skips.
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is not a JSON object parses to an empty object, so it fails the size check
        // below.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // On a bad line, the result is a single one-field record that names the line. The
        // comparison in check_records then fails and prints it.
        if (o.size() != 8)
            return {{QStringLiteral("not an eight-field object: ") + QString::fromUtf8(line)}};
        QStringList fields;
        // A missing key or a non-string value becomes an empty string.
        for (const char *key : {"name", "email", "phone", "address", "category", "keyword", "location", "website"})
            fields.append(o.value(QLatin1String(key)).toString());
        records.append(fields);
    }
    return records;
}

// Same order as the keys read in jsonl_records, so the two can be compared as whole lists.
QStringList all_fields(const Expected &e)
{
    return {e.name, e.email, e.phone, e.address, e.category, e.keyword, e.location, e.website};
}

// A CSV row as the export writes it (these fixtures need quoting only for commas).
QByteArray csv_row(const Expected &e)
{
    QByteArray row;
    // Columns follow CSV_HEADER: name, category, address, phone, email and website.
    for (const QString &cell : {e.name, e.category, e.address, e.phone, e.email, e.website}) {
        if (!row.isEmpty())
            row += ',';
        // For example, 1 Marine Drive, Mumbai becomes "1 Marine Drive, Mumbai" in quotes, while 4
        // Link Road stays bare.
        row += cell.contains(QLatin1Char(',')) ? '"' + cell.toUtf8() + '"' : cell.toUtf8();
    }
    return row + "\r\n";
}

// The data rows of a CSV file, sorted (the engines' workers deliver in any order).
QList<QByteArray> sorted_csv_rows(const QByteArray &csv)
{
    // The callers have already checked that the file starts with the header. Splitting on the line
    // feed leaves each row ending in a carriage return, so the line feed added below restores the
    // exact CRLF form that csv_row produces.
    QList<QByteArray> rows = csv.mid(CSV_HEADER.size()).split('\n');
    // Drops the empty piece after the final line end.
    rows.removeAll(QByteArray());
    for (QByteArray &row : rows)
        row += '\n';
    std::sort(rows.begin(), rows.end());
    return rows;
}

// --- Justdial ---------------------------------------------------------------------------------

constexpr char JD_LOOKUP[] = "/webmain/ftxt.php";
constexpr char JD_SEARCH[] = "/api/india_api_write/20march2020-live/searchziva.php";

// A look-up reply with one result. justdial_run expects its value as every record's keyword.
QByteArray jd_lookup(int id, const QString &name)
{
    const QJsonObject first{{QStringLiteral("id"), id}, {QStringLiteral("value"), name}};
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), QJsonArray{first}}}).toJson(QJsonDocument::Compact);
}

// A search page whose rows are 32 empty strings followed by the address at index 32. The tests put
// listing page URLs on the same fake server in that slot. An empty list gives a page with no rows,
// and the justdial tests send that for every page after the first.
QByteArray jd_page(const QStringList &addresses)
{
    QJsonArray rows;
    for (const QString &address : addresses) {
        QJsonArray row;
        for (int i = 0; i < 32; ++i)
            row.append(QString());
        row.append(address);
        rows.append(row);
    }
    const QJsonObject results{{QStringLiteral("data"), rows}};
    return QJsonDocument(QJsonObject{{QStringLiteral("results"), results}}).toJson(QJsonDocument::Compact);
}

// A listing page carrying its data as an object inside a script. The e-mail is derived from the
// name: Sharma Sons becomes info@sharma-sons.in. The two catname entries, one holding &amp;, are
// expected in records as Plumbers, Pipe & Fittings.
QByteArray jd_listing(const QByteArray &name, const QByteArray &phone, const QByteArray &address)
{
    return "<html><script>var d={\"name\":\"" + name + "\",\"email\":\"info@" + name.toLower().replace(' ', '-')
           + ".in\",\"VNumber\":\"" + phone + "\",\"address\":\"" + address
           + "\",\"website\":\"www.example.in\",\"catarray\":[{\"catname\":\"Plumbers\"},{\"catname\":\"Pipe &amp; "
             "Fittings\"}]};</script></html>";
}

// --- US Yellow Pages --------------------------------------------------------------------------

QByteArray us_result_page(int count, const QStringList &listings)
{
    // The showing-count span states the total, for example Showing 1-2 of 2 when count is 2, with
    // a nested More info span inside it. Each listing's markup is wrapped in a result div holding
    // an info div.
    QString html = QStringLiteral("<html><body><div class=\"pagination\"><span class=\"showing-count\">Showing 1-%1 of "
                                  "%1<span>More info</span></span></div>")
                       .arg(count);
    for (const QString &listing : listings)
        html += QStringLiteral("<div class=\"result\"><div class=\"info\">%1</div></div>").arg(listing);
    return (html + QStringLiteral("</body></html>")).toUtf8();
}

// --- Canadian Yellow Pages ---------------------------------------------------------------------

QByteArray ca_result_page(const QString &canonical, const QString &location, const QString &listings)
{
    // The dataLayer script states one page in total. The page button's href carries the keyword
    // and location that are passed in; canada_run expects the keyword form shown there in its
    // records.
    return QStringLiteral("<html><head><script>dataLayer=[{\"yp_searchTotalPages\" : \"1\"}];</script></head><body>"
                          "<a class=\"pageButton\" href=\"/search/si/1/%1/%2\">1</a>"
                          "<div class=\"resultList jsResultsList jsMLRContainer\">%3</div></body></html>")
        .arg(canonical, location, listings)
        .toUtf8();
}

} // namespace

// Each test starts the built CLI as a child process against FakeServer sites on loopback, then
// checks its exit status, its stderr text and the records it wrote.
class TestCliSites : public QObject
{
    Q_OBJECT

private:
    // Shared by every test for the CSV outputs and the data folder. Each test writes a file name
    // of its own.
    QTemporaryDir m_dir;

    // Runs the CLI to completion with the given arguments and collects its status and both output
    // streams.
    Run run_cli(const QStringList &args, int timeout_ms = 60000)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // An application data folder of its own: no saved proxy list of the machine is used.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        process.setProcessEnvironment(env);
        // KESTRUNE_CLI_PATH is a macro that the build must define.
        process.start(QStringLiteral(KESTRUNE_CLI_PATH), args);
        Run run;
        // On timeout the process is killed and a Run with exit_code -1 and empty output is
        // returned.
        if (!process.waitForFinished(timeout_ms)) {
            process.kill();
            process.waitForFinished(5000);
            return run;
        }
        // A crash is reported as -2, so it can never pass as status 0.
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        // Both streams are read only after exit, from what QProcess has buffered.
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // The records of a run, in jsonl or from its CSV file, compared with the expected ones.
    void check_records(bool jsonl, const Run &run, const QString &csv_path, QList<Expected> expected)
    {
        // Sorting both sides by name makes the check independent of the order in which workers
        // deliver records.
        std::sort(expected.begin(), expected.end(), [](const Expected &a, const Expected &b) { return a.name < b.name; });
        if (jsonl) {
            QList<QStringList> got = jsonl_records(run.out);
            // Every record from jsonl_records has at least one field, so first() is always valid
            // here.
            std::sort(got.begin(), got.end(), [](const QStringList &a, const QStringList &b) { return a.first() < b.first(); });
            // A size mismatch, including the single error record from a bad line, fails here.
            QCOMPARE(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i)
                QCOMPARE(got.at(i), all_fields(expected.at(i)));
        } else {
            QFile file(csv_path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray csv = file.readAll();
            // Must hold before sorted_csv_rows strips the header by its length.
            QVERIFY(csv.startsWith(CSV_HEADER));
            QList<QByteArray> want;
            for (const Expected &e : expected)
                want.append(csv_row(e));
            // Sorted the same way as sorted_csv_rows, so the rows compare regardless of delivery
            // order.
            std::sort(want.begin(), want.end());
            QCOMPARE(sorted_csv_rows(csv), want);
        }
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // The shared data table. Each run test's _data slot calls it, so those tests run twice: once
    // printing jsonl to stdout, and once writing a CSV file.
    void formats_data()
    {
        QTest::addColumn<bool>("jsonl");
        QTest::newRow("jsonl") << true;
        QTest::newRow("csv") << false;
    }

    void justdial_run_data() { formats_data(); }

    // Two pairs: the look-up's canonical name becomes the keyword, each pair pages until an
    // empty page, and every listing page gives one record.
    void justdial_run()
    {
        QFETCH(bool, jsonl);
        FakeServer site;
        const QString base = site.base_url();
        // The look-up's value, not the --keyword argument, is expected as the keyword of every
        // record.
        site.route(JD_LOOKUP, [](const Request &) { return Reply::json(jd_lookup(14029039, QStringLiteral("Plumbing Contractors"))); });
        site.route(JD_SEARCH, [base](const Request &request) {
            // Every page after the first is empty, so each pair ends after one page of listings.
            if (request.query_value(QStringLiteral("pg_no")) != QLatin1String("1"))
                return Reply::json(jd_page({}));
            // Mumbai gets two listings and any other city one. The addresses are listing URLs on
            // this same server, which is why base is captured.
            if (request.query_value(QStringLiteral("city")) == QLatin1String("Mumbai"))
                return Reply::json(jd_page({base + QStringLiteral("/listing/sharma"), base + QStringLiteral("/listing/gupta")}));
            return Reply::json(jd_page({base + QStringLiteral("/listing/delhi")}));
        });
        site.route("/listing/sharma", [](const Request &) { return Reply::html(jd_listing("Sharma Sons", "+91 22 5550 0101", "1 Marine Drive, Mumbai")); });
        // An empty phone here becomes an empty phone field in the record.
        site.route("/listing/gupta", [](const Request &) { return Reply::html(jd_listing("Gupta Pipes", "", "4 Link Road")); });
        site.route("/listing/delhi", [](const Request &) { return Reply::html(jd_listing("Delhi Fitters", "+91 11 5550 0199", "9 Ring Road")); });

        const QString csv = m_dir.filePath(QStringLiteral("justdial.csv"));
        QStringList args{QStringLiteral("--site"), QStringLiteral("justdial"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                         QStringLiteral("--location"), QStringLiteral("Mumbai"), QStringLiteral("--location"),
                         QStringLiteral("New Delhi"), QStringLiteral("--base-url"), base, QStringLiteral("--no-proxies")};
        // jsonl goes to stdout and is read from run.out; otherwise the records are read from the
        // CSV file.
        args += jsonl ? QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")} : QStringList{QStringLiteral("--output"), csv};
        const Run run = run_cli(args);
        // On failure, the CLI's stderr is shown as the message.
        QVERIFY2(run.exit_code == 0, run.err.constData());
        // Two --location values with one keyword give two pairs, so the progress line reads 2/2.
        QVERIFY2(run.err.contains("Pair 2/2: plumbers in New Delhi"), run.err.constData());

        const QString category = QStringLiteral("Plumbers, Pipe & Fittings");
        const QString keyword = QStringLiteral("Plumbing Contractors");
        // The location field is the pair's own city. The keyword field is the canonical name from
        // the look-up for both cities.
        check_records(jsonl, run, csv,
                      {{QStringLiteral("Sharma Sons"), QStringLiteral("info@sharma-sons.in"), QStringLiteral("+91 22 5550 0101"),
                        QStringLiteral("1 Marine Drive, Mumbai"), category, keyword, QStringLiteral("Mumbai"), QStringLiteral("www.example.in")},
                       {QStringLiteral("Gupta Pipes"), QStringLiteral("info@gupta-pipes.in"), QString(), QStringLiteral("4 Link Road"),
                        category, keyword, QStringLiteral("Mumbai"), QStringLiteral("www.example.in")},
                       {QStringLiteral("Delhi Fitters"), QStringLiteral("info@delhi-fitters.in"), QStringLiteral("+91 11 5550 0199"),
                        QStringLiteral("9 Ring Road"), category, keyword, QStringLiteral("New Delhi"), QStringLiteral("www.example.in")}});
    }

    // Every page search of the second pair is refused: after 50 failures in a row the engine
    // warns and pauses itself; the run stops with status 3 and the first pair's records written.
    void justdial_blocked()
    {
        FakeServer site;
        const QString base = site.base_url();
        // Atomic because the server answers on a thread other than the test's.
        std::atomic<int> listings_served{0};
        site.route(JD_LOOKUP, [](const Request &) { return Reply::json(jd_lookup(7, QStringLiteral("Plumbers"))); });
        site.route(JD_SEARCH, [base](const Request &request) {
            // Pune is checked before the page number, so every Pune search is refused, whatever
            // its page.
            if (request.query_value(QStringLiteral("city")) == QLatin1String("Pune"))
                return Reply::html("<html>Access Denied</html>", 403);
            if (request.query_value(QStringLiteral("pg_no")) != QLatin1String("1"))
                return Reply::json(jd_page({}));
            return Reply::json(jd_page({base + QStringLiteral("/listing/one")}));
        });
        // Captures by reference; listings_served outlives site, which is declared after it.
        site.route("/listing/one", [&](const Request &) {
            ++listings_served;
            return Reply::html(jd_listing("Only One", "+91 20 5550 0100", "2 FC Road"));
        });

        const QString csv = m_dir.filePath(QStringLiteral("justdial_blocked.csv"));
        // One --location value holding two cities separated by a semicolon; the test expects
        // records from Mumbai and a block on Pune.
        const Run run = run_cli({QStringLiteral("--site"), QStringLiteral("justdial"), QStringLiteral("--keyword"),
                                 QStringLiteral("plumbers"), QStringLiteral("--location"), QStringLiteral("Mumbai; Pune"),
                                 QStringLiteral("--base-url"), base, QStringLiteral("--no-proxies"), QStringLiteral("--output"), csv});
        // The run ends with status 3 once the engine reports blocking.
        QCOMPARE(run.exit_code, 3);
        QVERIFY2(run.err.contains("IP Address Might Be Blocked: We are unable to retrieve results from JustDial."),
                 run.err.constData());
        // Only Mumbai's single listing page is fetched; the blocked pair fetches none.
        QCOMPARE(listings_served.load(), 1);
        // Checked through the CSV file only. The keyword is the look-up's value, Plumbers.
        check_records(false, run, csv,
                      {{QStringLiteral("Only One"), QStringLiteral("info@only-one.in"), QStringLiteral("+91 20 5550 0100"),
                        QStringLiteral("2 FC Road"), QStringLiteral("Plumbers, Pipe & Fittings"), QStringLiteral("Plumbers"),
                        QStringLiteral("Mumbai"), QStringLiteral("www.example.in")}});
    }

    void us_run_data() { formats_data(); }

    // The publisher service gives the site's address; the count look-up announces two listings
    // (one page); the first listing's detail page gives its e-mail address.
    void us_run()
    {
        QFETCH(bool, jsonl);
        FakeServer site;
        // The publisher's reply is the site's base URL with a trailing slash, as plain text. The
        // CLI is given only --publisher-url and no --base-url.
        FakeServer publisher;
        // Captures site by reference. site is declared first, so it is destroyed after publisher
        // and the capture stays valid for publisher's lifetime.
        publisher.route("/vem/yp_api", [&site](const Request &) { return Reply::text((site.base_url() + QStringLiteral("/")).toUtf8()); });
        // Any search other than plumbers in Fargo, ND gets a 404, so wrong query values fail the
        // run.
        site.route("/search", [](const Request &request) {
            if (request.query_value(QStringLiteral("search_terms")) != QLatin1String("plumbers")
                || request.query_value(QStringLiteral("geo_location_terms")) != QLatin1String("Fargo, ND"))
                return Reply::html("<html>no such search</html>", 404);
            // Count 2 fits on one page. The first listing's relative href mip/acme-1, resolved
            // against the trailing-slash base, reaches the /mip/acme-1 route. The second listing
            // uses the adr form and has no phone, categories, website or detail link.
            return Reply::html(us_result_page(
                2, {QStringLiteral("<a class=\"business-name\" href=\"mip/acme-1\"><span>Acme Plumbing</span></a>"
                                   "<div class=\"categories\"><a>Plumbers</a><a>Water Heaters</a></div>"
                                   "<div class=\"phones\">(701) 555-0100</div><div class=\"street-address\">1 Main St</div>"
                                   "<div class=\"locality\">Fargo, ND 58102</div>"
                                   "<a class=\"track-visit-website\" href=\"https://acme.example/\">Website</a>"),
                    QStringLiteral("<a class=\"business-name\"><span>Best Drains</span></a>"
                                   "<p class=\"adr\"> 2 Oak Ave <br>Fargo</p>")}));
        });
        site.route("/mip/acme-1", [](const Request &) {
            // Holds two mailto links; the record expects only the first address.
            return Reply::html("<a href=\"mailto:info@acme.example\">mail</a> <a href=\"mailto:x@y.example\">2</a>");
        });

        const QString csv = m_dir.filePath(QStringLiteral("us.csv"));
        QStringList args{QStringLiteral("--site"), QStringLiteral("us"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                         QStringLiteral("--location"), QStringLiteral("Fargo, ND"), QStringLiteral("--publisher-url"),
                         publisher.base_url(), QStringLiteral("--no-proxies")};
        args += jsonl ? QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")} : QStringList{QStringLiteral("--output"), csv};
        const Run run = run_cli(args);
        QVERIFY2(run.exit_code == 0, run.err.constData());
        QVERIFY2(run.err.contains("Pair 1/1: plumbers in Fargo, ND"), run.err.constData());
        // Acme's address joins street and locality with a comma and a space. Best Drains' adr text
        // has its line break turned into a space and is trimmed to 2 Oak Ave Fargo. Categories are
        // joined with a comma and a space.
        check_records(jsonl, run, csv,
                      {{QStringLiteral("Acme Plumbing"), QStringLiteral("info@acme.example"), QStringLiteral("(701) 555-0100"),
                        QStringLiteral("1 Main St, Fargo, ND 58102"), QStringLiteral("Plumbers, Water Heaters"),
                        QStringLiteral("plumbers"), QStringLiteral("Fargo, ND"), QStringLiteral("https://acme.example/")},
                       {QStringLiteral("Best Drains"), QString(), QString(), QStringLiteral("2 Oak Ave Fargo"), QString(),
                        QStringLiteral("plumbers"), QStringLiteral("Fargo, ND"), QString()}});
    }

    // The publisher service gives no address: the engine reports blocking, the run stops with
    // status 3 and the (empty) file is still written.
    void us_blocked()
    {
        // No site server is needed, because the run stops at the publisher's reply.
        FakeServer publisher;
        publisher.route("/vem/yp_api", [](const Request &) { return Reply::text("gone", 404); });
        const QString csv = m_dir.filePath(QStringLiteral("us_blocked.csv"));
        const Run run = run_cli({QStringLiteral("--site"), QStringLiteral("us"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                                 QStringLiteral("--location"), QStringLiteral("Fargo, ND"), QStringLiteral("--publisher-url"),
                                 publisher.base_url(), QStringLiteral("--no-proxies"), QStringLiteral("--output"), csv});
        QCOMPARE(run.exit_code, 3);
        QVERIFY2(run.err.contains("IP Address Might Be Blocked: We are unable to retrieve any results"), run.err.constData());
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file holds only the header.
        QCOMPARE(file.readAll(), CSV_HEADER);
    }

    void canada_run_data() { formats_data(); }

    // The look-up gives one page and the site's own keyword form, which the page fetch and the
    // records use; every field comes from the result page.
    void canada_run()
    {
        QFETCH(bool, jsonl);
        FakeServer site;
        const QString listings = QStringLiteral(
            "<div class=\"listing\"><h3 class=\"listing__name\"> Maple Plumbing </h3>"
            "<div class=\"listing__headings__roots\">Plumbers\nMore\u2026</div>"
            "<span class=\"listing__address--full\"> 12 King St W, Toronto, ON </span>"
            "<ul><li class=\"mlr__item mlr__item--more mlr__item--phone jsMapBubblePhone\"><h4>416-555-0101</h4></li>"
            "<li class=\"mlr__item mlr__item--website\"><a href=\"/gourl/1?redirect=https%3A%2F%2Fmaple.example%2F\">W</a>"
            "</li></ul></div>"
            "<div class=\"listing\"><h3 class=\"listing__name\">Loon Drains</h3></div>");
        // Both the lowercase keyword path and the capitalised one are answered. Each reply names
        // Plumbers as the canonical keyword, and the records are expected to carry it.
        site.fallback([listings](const Request &request) {
            if (request.path == "/search/si/1/plumbers/Toronto" || request.path == "/search/si/1/Plumbers/Toronto")
                return Reply::html(ca_result_page(QStringLiteral("Plumbers"), QStringLiteral("Toronto"), listings));
            return Reply::html("<html>not here</html>", 404);
        });

        const QString csv = m_dir.filePath(QStringLiteral("ca.csv"));
        QStringList args{QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                         QStringLiteral("--location"), QStringLiteral("Toronto"), QStringLiteral("--base-url"), site.base_url(),
                         QStringLiteral("--no-proxies")};
        args += jsonl ? QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")} : QStringList{QStringLiteral("--output"), csv};
        const Run run = run_cli(args);
        QVERIFY2(run.exit_code == 0, run.err.constData());
        // Every record carries this notice in its e-mail field, including a listing with no other
        // data.
        const QString notice = QStringLiteral("This website does not provide email addresses.");
        check_records(jsonl, run, csv,
                      {{QStringLiteral("Maple Plumbing"), notice, QStringLiteral("416-555-0101"),
                        QStringLiteral("12 King St W, Toronto, ON"), QStringLiteral("Plumbers"), QStringLiteral("Plumbers"),
                        QStringLiteral("Toronto"), QStringLiteral("https://maple.example/")},
                       {QStringLiteral("Loon Drains"), notice, QString(), QString(), QString(), QStringLiteral("Plumbers"),
                        QStringLiteral("Toronto"), QString()}});
    }

    // SIGINT while the site keeps the second pair's look-up waiting: the first pair's records are
    // written and the status is 130.
    void canada_interrupted()
    {
        FakeServer site;
        const QString listing = QStringLiteral("<div class=\"listing\"><h3 class=\"listing__name\">Maple Plumbing</h3></div>");
        // Ottawa requests are never answered, which keeps the second pair waiting until the signal
        // arrives.
        site.fallback([listing](const Request &request) {
            if (request.path.endsWith("/Ottawa")) {
                Reply never;
                never.never_answer = true;
                return never;
            }
            // Every other path gets the Toronto page, whose canonical keyword is the lowercase
            // plumbers.
            return Reply::html(ca_result_page(QStringLiteral("plumbers"), QStringLiteral("Toronto"), listing));
        });
        const QString csv = m_dir.filePath(QStringLiteral("ca_interrupted.csv"));
        // Started here rather than through run_cli, because the test must signal the process while
        // it is still running. The environment is the same as run_cli's.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KESTRUNE_CLI_PATH),
                      {QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                       QStringLiteral("--location"), QStringLiteral("Toronto; Ottawa"), QStringLiteral("--base-url"),
                       site.base_url(), QStringLiteral("--no-proxies"), QStringLiteral("--output"), csv});
        QVERIFY(process.waitForStarted(20000));
        // The second pair's look-up comes only after every worker of the first pair has ended.
        QVERIFY(wait_until([&] {
            for (const Request &request : site.requests()) {
                if (request.path.endsWith("/Ottawa"))
                    return true;
            }
            return false;
        }, 30000));
        ::kill(pid_t(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(20000));
        // The interrupted run exits with status 130.
        QCOMPARE(process.exitCode(), 130);
        const QString notice = QStringLiteral("This website does not provide email addresses.");
        // An empty Run is passed because only the CSV file is read. The keyword is the Toronto
        // page's canonical plumbers.
        check_records(false, Run{}, csv,
                      {{QStringLiteral("Maple Plumbing"), notice, QString(), QString(), QString(), QStringLiteral("plumbers"),
                        QStringLiteral("Toronto"), QString()}});
    }
};

// A test main without a GUI application object.
QTEST_GUILESS_MAIN(TestCliSites)
#include "tst_cli_sites.moc"
