/*
 * Drives the scraper window through WindowFixture and checks the form, the Results view and the
 * message boxes at each stage of a run. Each test builds its own fixture. Tests that expect
 * dialogs create a MessageBoxAnswerer, whose boxes list records each box's title, text, icon,
 * parent and open-box count. A lambda assigned to f.script is what the fake engine does during a
 * run. Its hold calls stop the run at known points, and the test's step, reach_hold, release and
 * finish calls let it go on, so the test can inspect the window between them.
 */
#include "MessageBoxAnswerer.h"
#include "TestUtil.h"
#include "WindowFixture.h"
#include "app/Theme.h"
#include "views/ResultsTab.h"
#include "views/SearchTab.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <thread>

namespace {

// Expected info group stylesheets, one per run state. The tests compare them as whole strings, so
// any change to the view's font rules or spacing has to be made here too.
const QString STARTING = "QGroupBox { color: #f39c12; font-size: 14px; font-weight: bold; }";
const QString RUNNING = "QGroupBox { color: #2ecc71; font-size: 14px; font-weight: bold; }";
const QString PAUSED = "QGroupBox { color: #f1c40f; font-size: 14px; font-weight: bold; }";
const QString COMPLETED = "QGroupBox { color: #3498db; font-size: 14px; font-weight: bold; }";
const QString NOT_RUNNING = "QGroupBox { color: #ffffff; font-size: 14px; font-weight: bold; }";

// Only the first field varies, so tests tell rows apart by name alone, as the item(1, 0) check in
// run_states_and_routing does.
ListingRecord listing(const QString &name)
{
    return {name, "", "701-555-0100", "1 Main St", "Plumbers", "plumbers", "Fargo, ND", ""};
}

// Types into the form and presses "Start Scraping".
void start_from_form(WindowFixture &f, const QString &keywords = "plumbers", const QString &locations = "Fargo, ND")
{
    f.window.scrape_tab->keywords_input->setPlainText(keywords);
    f.window.scrape_tab->locations_input->setPlainText(locations);
    // A real click respects the button's enabled state, so during a run this click does nothing.
    // For that reason second_scrape_refused calls start_scraping directly.
    QTest::mouseClick(f.window.scrape_tab->search_btn, Qt::LeftButton);
}

// The info group title serves as the run state in these tests: Not Running, Starting..., Running,
// Paused or Completed.
QString title(const WindowFixture &f)
{
    return f.window.results_tab->info_group->title();
}

QString style(const WindowFixture &f)
{
    return f.window.results_tab->info_group->styleSheet();
}

} // namespace

// Each private slot is a test case. QTest runs a slot named X_data first and then runs X once for
// each row that it adds.
class TestRunControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabs();
    void form_layout();
    void input_error_data();
    void input_error();
    void split_data();
    void split();
    void site_choice_data();
    void site_choice();
    void run_states_and_routing();
    void second_scrape_refused();
    void pause_and_resume_both_ways();
    void pause_before_any_scrape();
    void resume_text_set_by_the_engine();
    void blocking_warnings();
    void error_boxes_one_after_another();
    void replaced_engine_changes_nothing();
    void missing_engine_fails_the_start();
};

void TestRunControl::tabs()
{
    WindowFixture f;
    QTabWidget *tabs = f.window.tabs;
    QCOMPARE(tabs->widget(0), f.window.scrape_tab);
    QCOMPARE(tabs->tabText(0), QString::fromUtf8("\xF0\x9F\x95\xB8 Scrape"));
    QCOMPARE(tabs->widget(1), f.window.results_tab);
    QCOMPARE(tabs->tabText(1), QString::fromUtf8("\xF0\x9F\x93\x8A Results"));
    // The proxy tab is optional. When it exists it must be third and the count must be exactly 3;
    // without it the count is not checked.
    if (f.window.proxy_tab) {
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->widget(2), reinterpret_cast<QWidget *>(f.window.proxy_tab));
        QCOMPARE(tabs->tabText(2), QString::fromUtf8("\xF0\x9F\x8C\x90 Proxies"));
    }
    QCOMPARE(tabs->currentWidget(), f.window.scrape_tab);
    // The form keeps a pointer back to the window that owns it.
    QCOMPARE(f.window.scrape_tab->main_window, &f.window);
}

void TestRunControl::form_layout()
{
    WindowFixture f;
    SearchTab *form = f.window.scrape_tab;
    QComboBox *combo = form->website_combo;
    // The combo's order maps index to DirectorySite, and site_choice_data relies on the same
    // order.
    QCOMPARE(combo->count(), 3);
    QVERIFY(!combo->isEditable());
    QCOMPARE(combo->currentIndex(), 0);
    const QStringList labels = {"yellowpages.com", "yellowpages.ca", "justdial.com"};
    const QList<DirectorySite> sites = {DirectorySite::UsYellowPages, DirectorySite::CanadianYellowPages,
                                        DirectorySite::Justdial};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(combo->itemText(i), labels[i]);
        QCOMPARE(combo->itemData(i).value<DirectorySite>(), sites[i]);
    }
    QCOMPARE(combo->styleSheet(), Theme::SITE_SELECTOR);
    QCOMPARE(form->keywords_input->placeholderText(),
             QStringLiteral("Enter keywords (one per line)\n\nExample:\nplumbers\nelectricians\ncarpenters"));
    QCOMPARE(form->locations_input->placeholderText(),
             QStringLiteral("Enter locations (one per line)\n\nExample:\nEllendale, ND\nFargo, ND\nBismarck, ND"));
    QCOMPARE(form->keywords_input->minimumHeight(), 150);
    QCOMPARE(form->locations_input->styleSheet(), Theme::TEXT_AREA);
    QCOMPARE(form->search_btn->text(), QStringLiteral("Start Scraping"));
    QCOMPARE(form->search_btn->styleSheet(), Theme::SEARCH_BUTTON);
    QVERIFY(form->search_btn->isEnabled());
    QStringList headings;
    // Every QLabel found under the form must carry the heading style, and the texts must match the
    // list in this order. Adding a label to the form therefore breaks this check.
    for (const QLabel *label : form->findChildren<QLabel *>()) {
        QCOMPARE(label->styleSheet(), Theme::HEADING_LABEL);
        headings.append(label->text());
    }
    QCOMPARE(headings, (QStringList{"Website:", "Keywords (one per line):", "Locations (one per line):"}));
}

void TestRunControl::input_error_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("locations");
    // Blank-only text counts as empty, and one empty side is enough for the start to be refused.
    QTest::newRow("both empty") << "" << "";
    QTest::newRow("blank lines only") << "  \n\n \t\n" << "Fargo, ND";
    QTest::newRow("no location") << "plumbers" << "";
    QTest::newRow("blank location") << "plumbers\nelectricians" << " \n ";
}

void TestRunControl::input_error()
{
    QFETCH(QString, keywords);
    QFETCH(QString, locations);
    WindowFixture f;
    MessageBoxAnswerer answerer;

    start_from_form(f, keywords, locations);

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QStringLiteral("Input Error"));
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("Please enter at least one keyword and one location"));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Warning);
    // This box is parented on the form, while the already-running refusal is parented on the
    // window.
    QCOMPARE(answerer.boxes[0].parent, f.window.scrape_tab);
    QVERIFY(f.window.scrape_tab->search_btn->isEnabled());
    // No start is recorded, the title stays Not Running, and the Results tab is not brought
    // forward.
    QVERIFY(f.starts.isEmpty());
    QCOMPARE(title(f), QStringLiteral("Not Running"));
    QCOMPARE(f.window.tabs->currentWidget(), f.window.scrape_tab);
}

void TestRunControl::split_data()
{
    QTest::addColumn<QString>("keywords");
    QTest::addColumn<QString>("locations");
    QTest::addColumn<QStringList>("expected_keywords");
    QTest::addColumn<QStringList>("expected_locations");

    // Splitting rules: commas split keyword lines, lines are trimmed, blank lines are dropped, and
    // semicolons split locations only. A comma inside a location is kept, so "Fargo, ND" stays
    // whole, while "heating, cooling" becomes two keywords.
    QTest::newRow("comma in a keyword line") << "plumbers\nheating, cooling" << "Fargo, ND"
                                             << QStringList{"plumbers", "heating", "cooling"}
                                             << QStringList{"Fargo, ND"};
    QTest::newRow("lines trimmed, blanks dropped") << "  plumbers \n\n\t electricians  " << "Fargo, ND\nBismarck, ND"
                                                   << QStringList{"plumbers", "electricians"}
                                                   << QStringList{"Fargo, ND", "Bismarck, ND"};
    QTest::newRow("semicolons split locations only") << "plumbers; electricians" << "Fargo, ND; Bismarck, ND"
                                                     << QStringList{"plumbers; electricians"}
                                                     << QStringList{"Fargo, ND", "Bismarck, ND"};
    QTest::newRow("duplicates kept") << "plumbers\nplumbers" << "Fargo, ND"
                                     << QStringList{"plumbers", "plumbers"} << QStringList{"Fargo, ND"};
    // The raw text is not blank, so no Input Error box appears. Splitting still leaves no keyword,
    // and the run starts with an empty keyword list and a keywords count of "0".
    QTest::newRow("commas only: no keyword") << ", ," << "Fargo, ND" << QStringList{} << QStringList{"Fargo, ND"};
}

void TestRunControl::split()
{
    QFETCH(QString, keywords);
    QFETCH(QString, locations);
    QFETCH(QStringList, expected_keywords);
    QFETCH(QStringList, expected_locations);
    WindowFixture f;
    MessageBoxAnswerer answerer;

    start_from_form(f, keywords, locations);
    QVERIFY(f.finish());

    QCOMPARE(f.starts.size(), 1);
    QCOMPARE(f.starts[0].keywords, expected_keywords);
    QCOMPARE(f.starts[0].locations, expected_locations);
    // The same lists reach the engine object itself, not only the recorded start.
    QCOMPARE(f.engine()->search_terms, expected_keywords);
    QCOMPARE(f.engine()->location, expected_locations);
    // The counts shown are the numbers of entries after splitting. For example, the comma row
    // shows "3" keywords and "1" city.
    QCOMPARE(f.window.results_tab->keywords_label->text(), QString::number(expected_keywords.size()));
    QCOMPARE(f.window.results_tab->cities_label->text(), QString::number(expected_locations.size()));
    QCOMPARE(title(f), QStringLiteral("Completed"));
    QCOMPARE(f.window.results_tab->table->rowCount(), 0);
    QVERIFY(answerer.boxes.isEmpty());
}

void TestRunControl::site_choice_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<DirectorySite>("site");
    QTest::newRow("yellowpages.com") << 0 << DirectorySite::UsYellowPages;
    QTest::newRow("yellowpages.ca") << 1 << DirectorySite::CanadianYellowPages;
    QTest::newRow("justdial.com") << 2 << DirectorySite::Justdial;
}

void TestRunControl::site_choice()
{
    QFETCH(int, index);
    QFETCH(DirectorySite, site);
    WindowFixture f;
    f.window.scrape_tab->website_combo->setCurrentIndex(index);
    start_from_form(f);
    QVERIFY(f.finish());
    QCOMPARE(f.starts.size(), 1);
    QCOMPARE(f.starts[0].site, site);
    // The engine's parent is the window, seen through its EngineHost base.
    QCOMPARE(f.engine()->parent, static_cast<EngineHost *>(&f.window));
}

void TestRunControl::run_states_and_routing()
{
    WindowFixture f;
    MessageBoxAnswerer answerer;
    // The script holds first, so the state before any report can be checked. After one step it
    // sends two rows, a total of 40 and "Running", then holds again. The next step sends "Paused"
    // and then an unrecognised status.
    f.script = [](FakeEngine &e) {
        if (!e.hold())
            return;
        emit e.update_result(listing("one"));
        emit e.update_result(listing("two"));
        emit e.total_businesses_signal(40);
        emit e.status_changed("Running");
        if (!e.hold())
            return;
        emit e.status_changed("Paused");
        emit e.status_changed("Looking up");
        e.hold();
    };
    ResultsTab *view = f.window.results_tab;
    // Leftovers of an earlier run are cleared; the Results tab comes to the front from any tab.
    view->add_result(listing("old"));
    // Seeding a stale row and count shows that starting a run clears them.
    view->set_keywords_count(9);

    start_from_form(f, "plumbers\nelectricians", "Fargo, ND");
    // With the script stopped at its first hold nothing has been reported yet, so the title is the
    // starting one.
    QVERIFY(f.reach_hold(1));
    QCOMPARE(title(f), QStringLiteral("Starting..."));
    QCOMPARE(style(f), STARTING);
    QCOMPARE(view->table->rowCount(), 0);
    QCOMPARE(view->keywords_label->text(), QStringLiteral("2"));
    QCOMPARE(view->cities_label->text(), QStringLiteral("1"));
    QCOMPARE(f.window.tabs->currentWidget(), view);
    QVERIFY(!f.window.scrape_tab->search_btn->isEnabled());
    QVERIFY(f.engine()->isRunning());

    QVERIFY(f.step());
    QCOMPARE(view->table->rowCount(), 2);
    QCOMPARE(view->table->item(1, 0)->text(), QStringLiteral("two"));
    // The businesses label counts the rows actually added, which gives 2 here.
    QCOMPARE(view->businesses_label->text(), QStringLiteral("2")); // not the reported total of 40
    QCOMPARE(title(f), QStringLiteral("Running"));
    QCOMPARE(style(f), RUNNING);

    QVERIFY(f.step());
    QCOMPARE(title(f), QStringLiteral("Paused")); // "Looking up" changed nothing
    QCOMPARE(style(f), PAUSED);

    // This lets the script past its last hold so that the run can end.
    f.engine()->release();
    QVERIFY(f.finish());
    QCOMPARE(title(f), QStringLiteral("Completed"));
    QCOMPARE(style(f), COMPLETED);
    // Completion resets the pause button to "Pause", disables it and enables the search button
    // again.
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));
    QVERIFY(!view->pause_btn->isEnabled());
    QVERIFY(f.window.scrape_tab->search_btn->isEnabled());

    // A listing worker that outlives the run: its record is dropped.
    FakeEngine *engine = f.engine();
    // The emit comes from a plain thread after the run has ended. processEvents delivers it, and
    // the row and business counts must stay at 2.
    std::thread late([engine] { emit engine->update_result(listing("late")); });
    late.join();
    QCoreApplication::processEvents();
    QCOMPARE(view->table->rowCount(), 2);
    QCOMPARE(view->businesses_label->text(), QStringLiteral("2"));
    QVERIFY(answerer.boxes.isEmpty());

    // The next run starts afresh.
    f.script = {};
    // With the script cleared the next run does nothing. Switching to tab 0 first shows that the
    // Results tab comes forward again.
    f.window.tabs->setCurrentIndex(0);
    // The semicolon gives two cities from one line.
    start_from_form(f, "roofers", "Bismarck, ND; Minot, ND");
    QVERIFY(f.finish());
    QCOMPARE(view->table->rowCount(), 0);
    QCOMPARE(view->keywords_label->text(), QStringLiteral("1"));
    QCOMPARE(view->cities_label->text(), QStringLiteral("2"));
    QCOMPARE(f.window.tabs->currentWidget(), view);
}

void TestRunControl::second_scrape_refused()
{
    WindowFixture f;
    MessageBoxAnswerer answerer;
    // The script sends one row and then holds, so the run stays active through the refusals.
    f.script = [](FakeEngine &e) {
        emit e.update_result(listing("kept"));
        e.hold();
    };
    start_from_form(f);
    QVERIFY(f.reach_hold(1));
    FakeEngine *first = f.engine();

    f.window.scrape_tab->keywords_input->setPlainText("electricians");
    f.window.scrape_tab->start_scraping(); // the button is disabled; call the form directly
    // The window's own entry point refuses as well. That makes two boxes in all, both parented on
    // the window rather than the form.
    f.window.start_scraping("roofers", "Minot, ND");

    QCOMPARE(answerer.boxes.size(), 2);
    for (const MessageBoxAnswerer::Box &box : std::as_const(answerer.boxes)) {
        QCOMPARE(box.title, QStringLiteral("Error"));
        QCOMPARE(box.text, QStringLiteral("Scraping is already in progress."));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.parent, &f.window);
    }
    QCOMPARE(f.starts.size(), 1);
    // The running engine is kept, not replaced by a new one.
    QCOMPARE(f.engine(), first);
    QCOMPARE(f.window.results_tab->table->rowCount(), 1);
    // No status was sent, yet the title is "Running" because the arriving row sets it.
    QCOMPARE(title(f), QStringLiteral("Running"));
    QVERIFY(!f.window.scrape_tab->search_btn->isEnabled());

    first->release();
    QVERIFY(f.finish());
    QVERIFY(f.window.scrape_tab->search_btn->isEnabled());
}

void TestRunControl::pause_and_resume_both_ways()
{
    WindowFixture f;
    // The script holds, then waits at the pause gate, then holds again.
    f.script = [](FakeEngine &e) {
        e.hold();
        // A worker at the pause gate while paused reports "Paused" until resumed.
        e.gate();
        e.hold();
    };
    start_from_form(f);
    QVERIFY(f.reach_hold(1));
    ResultsTab *view = f.window.results_tab;
    FakeEngine *engine = f.engine();

    // Clicking pauses the engine and changes the button text and the title at once, without
    // waiting for a report from the engine.
    QTest::mouseClick(view->pause_btn, Qt::LeftButton);
    QVERIFY(engine->is_paused());
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Resume"));
    QCOMPARE(title(f), QStringLiteral("Paused"));

    engine->release(); // the run goes to the gate and waits there
    // The spy waits for a report from the gate, so the row added below arrives while the gate
    // keeps reporting "Paused".
    QSignalSpy reports(engine, &ScrapeEngine::status_changed);
    QVERIFY(reports.wait());
    view->add_result(listing("in flight")); // a record still arriving turns the title "Running"...
    QCOMPARE(title(f), QStringLiteral("Running"));
    QTRY_COMPARE(title(f), QStringLiteral("Paused")); // ...until the gate reports "Paused" again

    // The next click resumes the engine and sets "Running" straight away.
    QTest::mouseClick(view->pause_btn, Qt::LeftButton);
    QVERIFY(!engine->is_paused());
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));
    QCOMPARE(title(f), QStringLiteral("Running"));
    QVERIFY(f.reach_hold(2)); // past the gate
    QCOMPARE(title(f), QStringLiteral("Running"));

    engine->release();
    QVERIFY(f.finish());
    QTest::mouseClick(view->pause_btn, Qt::LeftButton); // disabled once completed
    QVERIFY(!engine->is_paused());
}

void TestRunControl::pause_before_any_scrape()
{
    WindowFixture f;
    // Pause requests made before any run create no thread and change neither the title nor the
    // button text.
    f.window.handle_pause_request(true);
    f.window.handle_pause_request(false);
    QTest::mouseClick(f.window.results_tab->pause_btn, Qt::LeftButton);
    QVERIFY(!f.window.scraper_thread);
    QCOMPARE(title(f), QStringLiteral("Not Running"));
    QCOMPARE(f.window.results_tab->pause_btn->text(), QStringLiteral("Pause"));
}

void TestRunControl::resume_text_set_by_the_engine()
{
    WindowFixture f;
    f.justdial = true;
    f.script = [](FakeEngine &e) {
        e.hold();
        // The engine pauses itself from a listing worker and asks for "Resume" on the button.
        e.spawn_worker([&e] {
            e.pause();
            // The request carries the run id. The window acts on it only when the id matches the
            // current run, as the checks after this run show.
            e.parent->show_resume_on_pause_button(e.run_id());
        });
        e.hold();
    };
    f.window.scrape_tab->website_combo->setCurrentIndex(2);
    start_from_form(f);
    QVERIFY(f.reach_hold(1));
    ResultsTab *view = f.window.results_tab;
    FakeEngine *engine = f.engine();

    QVERIFY(f.step());
    // QTRY_COMPARE polls, because the request comes from a worker thread and takes effect after
    // the calling code returns.
    QTRY_COMPARE(view->pause_btn->text(), QStringLiteral("Resume"));
    QCOMPARE(title(f), QStringLiteral("Paused"));
    QVERIFY(engine->is_paused());

    QTest::mouseClick(view->pause_btn, Qt::LeftButton); // the next click resumes
    QVERIFY(!engine->is_paused());
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));
    QCOMPARE(title(f), QStringLiteral("Running"));

    // The finished run's id is kept so it can be replayed once the run has ended and again during
    // a newer run.
    const quint64 old_run = engine->run_id();
    engine->release();
    QVERIFY(f.finish());
    // After the end of its run, and once a new run has replaced it, the engine changes nothing.
    f.window.show_resume_on_pause_button(old_run);
    QCoreApplication::processEvents();
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));

    // The new run holds so that it stays current while the stale id is replayed. Its own id then
    // does change the button.
    f.script = [](FakeEngine &e) { e.hold(); };
    start_from_form(f);
    QVERIFY(f.reach_hold(1));
    f.window.show_resume_on_pause_button(old_run);
    QCoreApplication::processEvents();
    QCOMPARE(view->pause_btn->text(), QStringLiteral("Pause"));
    f.window.show_resume_on_pause_button(f.engine()->run_id());
    QTRY_COMPARE(view->pause_btn->text(), QStringLiteral("Resume"));
    f.engine()->release();
    QVERIFY(f.finish());
}

void TestRunControl::blocking_warnings()
{
    WindowFixture f;
    f.justdial = true;
    f.script = [](FakeEngine &e) {
        emit e.ip_blocked();
        emit static_cast<FakeJustdialEngine &>(e).ip_blocked_for_justdial();
        emit e.update_result(listing("after the warnings"));
    };
    MessageBoxAnswerer answerer;
    start_from_form(f);
    QVERIFY(f.finish());

    // Each signal gives its own box, in the order sent: the general warning first, then the
    // Justdial one.
    QCOMPARE(answerer.boxes.size(), 2);
    QCOMPARE(answerer.boxes[0].title, QStringLiteral("IP Address Might Be Blocked"));
    QCOMPARE(answerer.boxes[0].text,
             QStringLiteral("We are unable to retrieve any results from your current IP address. If you're located "
                            "outside the origin country, please try using a VPN (a free VPN should work as well). If "
                            "you're still experiencing issues, don't hesitate to contact support for further "
                            "assistance."));
    QCOMPARE(answerer.boxes[1].title, QStringLiteral("IP Address Might Be Blocked"));
    QCOMPARE(answerer.boxes[1].text,
             QStringLiteral("We are unable to retrieve results from JustDial. Your IP might have been blocked. Please "
                            "try using a different proxy or VPN. If you continue to experience issues, please contact "
                            "support for assistance."));
    for (const MessageBoxAnswerer::Box &box : std::as_const(answerer.boxes)) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.parent, &f.window);
        QCOMPARE(box.open_boxes, 1); // shown in turn, not one inside the other
    }
    // Neither warning stops the run.
    QCOMPARE(f.window.results_tab->table->rowCount(), 1);
    // Neither warning writes a status bar line.
    QVERIFY(f.window.status_bar->currentMessage().isEmpty());
}

void TestRunControl::error_boxes_one_after_another()
{
    WindowFixture f;
    // The script sends two errors, a row, an IP warning and a third error, then ends.
    f.script = [](FakeEngine &e) {
        emit e.error_occurred("page 1 failed");
        emit e.error_occurred("page 2 failed");
        emit e.update_result(listing("between the errors"));
        emit e.ip_blocked();
        emit e.error_occurred("listing failed");
    };
    // The status bar line comes once an error box has been closed.
    QStringList status_at_box;
    // The callback records the status bar text at the moment each box is shown, then accepts the
    // box.
    MessageBoxAnswerer answerer([&](QMessageBox &box) {
        status_at_box.append(f.window.status_bar->currentMessage());
        MessageBoxAnswerer::accept_default(box);
    });
    start_from_form(f);
    QVERIFY(f.finish());
    // Boxes can still be showing after the run has finished, so the test waits until all four have
    // appeared.
    QVERIFY(answerer.wait_for_boxes(4));

    // Index 2 is left empty because the IP box is checked by its title alone.
    const QStringList expected = {"An error occurred: page 1 failed", "An error occurred: page 2 failed", "",
                                  "An error occurred: listing failed"};
    QCOMPARE(answerer.boxes.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(answerer.boxes[i].parent, &f.window);
        QCOMPARE(answerer.boxes[i].open_boxes, 1); // never one inside another
        if (i == 2) {
            QCOMPARE(answerer.boxes[i].title, QStringLiteral("IP Address Might Be Blocked"));
            continue;
        }
        QCOMPARE(answerer.boxes[i].title, QStringLiteral("Error"));
        QCOMPARE(answerer.boxes[i].text, expected[i]);
        QCOMPARE(answerer.boxes[i].icon, QMessageBox::Critical);
    }
    const QString line = "Error occurred during scraping";
    // The first box sees an empty bar because the line appears only after that box closes. Boxes
    // two to four see the line, including the IP box, and it stays on the bar afterwards.
    QCOMPARE(status_at_box, (QStringList{"", line, line, line}));
    QCOMPARE(f.window.status_bar->currentMessage(), line);
    QCOMPARE(f.window.results_tab->table->rowCount(), 1);
}

void TestRunControl::replaced_engine_changes_nothing()
{
    WindowFixture f;
    MessageBoxAnswerer answerer;
    // The script sends a row, an error, "Paused" and a Resume request for its own run id, then
    // ends without holding.
    f.script = [](FakeEngine &e) {
        emit e.update_result(listing("late"));
        emit e.error_occurred("late failure");
        emit e.status_changed("Paused");
        e.parent->show_resume_on_pause_button(e.run_id());
    };
    // The window is called directly, bypassing the form and its button.
    f.window.start_scraping("plumbers", "Fargo, ND");
    // The run ends, but nothing it sent has been delivered yet when the next scrape replaces it.
    QVERIFY(f.engine()->wait(10000));
    f.script = [](FakeEngine &e) { e.hold(); };
    // A second start is accepted because the first run has ended.
    f.window.start_scraping("roofers", "Minot, ND");
    QVERIFY(f.reach_hold(1));
    // Delivering the first run's queued signals now must change nothing: no row, no box, the
    // starting title and an enabled "Pause" button.
    QCoreApplication::processEvents();

    QCOMPARE(f.starts.size(), 2);
    QCOMPARE(f.window.results_tab->table->rowCount(), 0);
    QCOMPARE(title(f), QStringLiteral("Starting..."));
    QCOMPARE(f.window.results_tab->pause_btn->text(), QStringLiteral("Pause"));
    QVERIFY(f.window.results_tab->pause_btn->isEnabled());
    QVERIFY(answerer.boxes.isEmpty());
    f.engine()->release();
    QVERIFY(f.finish());
}

void TestRunControl::missing_engine_fails_the_start()
{
    WindowFixture f;
    // With no_engine set the start fails; the box text below names the site chosen at index 1.
    f.no_engine = true;
    MessageBoxAnswerer answerer;
    f.window.scrape_tab->website_combo->setCurrentIndex(1);
    start_from_form(f);

    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("The scraper for yellowpages.ca could not be started."));
    QCOMPARE(answerer.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(answerer.boxes[0].parent, &f.window);
    // A failed start keeps no thread, leaves the form usable and restores the not-running title
    // and style.
    QVERIFY(!f.window.scraper_thread);
    QVERIFY(f.window.scrape_tab->search_btn->isEnabled());
    QCOMPARE(title(f), QStringLiteral("Not Running"));
    QCOMPARE(style(f), NOT_RUNNING);
    f.window.handle_pause_request(true); // nothing to pause

    // The next start works once an engine can be made.
    f.no_engine = false;
    start_from_form(f);
    QVERIFY(f.finish());
    QCOMPARE(title(f), QStringLiteral("Completed"));
}

// QTEST_MAIN creates the application and runs every test slot. The moc include is needed because
// the Q_OBJECT class is defined in this file.
QTEST_MAIN(TestRunControl)
#include "tst_run_control.moc"
