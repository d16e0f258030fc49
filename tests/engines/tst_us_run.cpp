/*
 * Drives one full US scrape through the window. The Scrape tab is filled in and its search button
 * clicked; the fake publisher's yp_api reply carries the fake site's root URL, and the fake site
 * serves one search page and one detail page. The test waits for the Results tab to report
 * completion. It then checks that the broken listing was reported in an error box, while the two
 * good listings landed as table rows with the expected cells.
 */
#include "FakeServer.h"
#include "MessageBoxAnswerer.h"
#include "TestUtil.h"
#include "WindowFixture.h"
#include "engines/EngineFactory.h"
#include "publisher/PublisherClient.h"
#include "views/ResultsTab.h"
#include "views/SearchTab.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

using Reply = FakeServer::Reply;
using Request = FakeServer::Request;

// A US scrape started from the Scrape tab of the real window, with the real engine, against a
// fake site and a fake publisher service on loopback.
class TestUsRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void records_reach_the_results_table();
};

void TestUsRun::records_reach_the_results_table()
{
    FakeServer site;
    FakeServer publisher;
    // Replies with the fake site's root URL plus a trailing slash, as plain text.
    publisher.route("/vem/yp_api", [&](const Request &) { return Reply::text((site.base_url() + "/").toUtf8()); });
    // One result page with three listings and "Showing 1-3 of 3", so a single page covers them
    // all; the third listing has no name link.
    site.route("/search", [](const Request &) {
        return Reply::html(R"(<html><body>
            <span class="showing-count">Showing 1-3 of 3<span>More info</span></span>
            <div class="result"><a class="business-name" href="mip/ace"><span>Ace Plumbing</span></a>
              <div class="categories"><a>Plumbers</a><a>Water Heaters</a></div>
              <div class="street-address">12 Elm St</div><div class="locality">Fargo, ND 58102</div>
              <div class="phones phone primary">(701) 555-0100</div>
              <a class="track-visit-website" href="https://ace.example/">Website</a></div>
            <div class="result"><a class="business-name"><span>Best Drains</span></a>
              <p class="adr"><span>7 Oak Ave</span> <span>Fargo</span></p></div>
            <div class="result"><h2>No name link</h2></div>
            </body></html>)");
    });
    // Only Ace has an href, the relative mip/ace; Best Drains has none, so its email cell stays
    // empty.
    site.route("/mip/ace", [](const Request &) { return Reply::html(R"(<a href="mailto:info@ace.example">Email</a>)"); });

    WindowFixture f;
    MessageBoxAnswerer answerer;
    f.window.engine_factory = make_engine;
    // Both default publisher endpoints go to the fake publisher.
    PublisherClient::set_default_endpoints({publisher.base_url(), publisher.base_url()});

    SearchTab &form = *f.window.scrape_tab;
    // The search relies on US Yellow Pages being the default site, so no site is picked.
    QCOMPARE(form.selected_site(), DirectorySite::UsYellowPages);
    form.keywords_input->setPlainText(QStringLiteral("plumbers"));
    form.locations_input->setPlainText(QStringLiteral("Fargo, ND"));
    QTest::mouseClick(form.search_btn, Qt::LeftButton);

    ResultsTab &results = *f.window.results_tab;
    // Waits up to 60000 ms for the Results tab to mark the run completed; the search button must
    // be enabled again afterwards.
    QVERIFY(wait_until([&] { return results.is_completed; }, 60000));
    QCOMPARE(results.info_group->title(), QStringLiteral("Completed"));
    QVERIFY(form.search_btn->isEnabled());

    // The listing without a name link was reported in its own box; the other two are rows.
    QVERIFY(answerer.wait_for_boxes(1));
    // The box for the failed listing uses the generic error title and message prefix.
    QCOMPARE(answerer.boxes.front().title, QStringLiteral("Error"));
    QVERIFY(answerer.boxes.front().text.startsWith(QLatin1String("An error occurred: ")));

    QTableWidget &table = *results.table;
    QCOMPARE(table.rowCount(), 2);
    QCOMPARE(results.businesses_label->text(), QStringLiteral("2"));
    QMap<QString, QStringList> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table.columnCount(); ++column)
            cells.append(table.item(row, column) ? table.item(row, column)->text() : QString());
        // Rows are keyed by business name, the first cell, so the check does not depend on the
        // order in which listings finished.
        rows.insert(cells.front(), cells);
    }
    QCOMPARE(rows.value("Ace Plumbing"),
             QStringList({"Ace Plumbing", "Plumbers, Water Heaters", "12 Elm St, Fargo, ND 58102", "(701) 555-0100",
                          "info@ace.example", "https://ace.example/"}));
    // Best Drains takes its address from the p.adr fallback, with the pieces joined by a space.
    QCOMPARE(rows.value("Best Drains"), QStringList({"Best Drains", "", "7 Oak Ave Fargo", "", "", ""}));
}

QTEST_MAIN(TestUsRun)
#include "tst_us_run.moc"
