/*
 * Tests the ResultsTab results view: its built state, how a pause click turns on the pause
 * button's text and the completion flag, how add_result fills rows and moves the view to Running,
 * how completion stops new rows and pause requests, and how clear_table resets a run. Each slot
 * builds its own ResultsTab, so no state carries from one test to the next. Titles and stylesheets
 * are compared as exact text, so any change in their wording or colour must be matched here.
 */
#include "app/Theme.h"
#include "views/ResultsTab.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

// Gives a full ListingRecord whose name, email and website are built from name, so rows from
// different names can be told apart. The fields are in the record's order, which is not the
// table's column order checked in add_result_fills_the_row.
ListingRecord record(const QString &name)
{
    return {name,          name + "@mail.test", "701-555-0100", "1 Main St, Fargo, ND", "Plumbers",
            "plumbers",    "Fargo, ND",         "https://" + name + ".test"};
}

// Counts the style changes a widget goes through.
class StyleChangeCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::StyleChange)
            ++count;
        // Returning false lets every event, StyleChange included, still reach the widget; the
        // filter only counts.
        return false;
    }
};

} // namespace

class TestResultsTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void built_state();
    void toggle_pause_data();
    void toggle_pause();
    void add_result_fills_the_row();
    void add_result_while_paused_shows_running();
    void completed_view_drops_rows_and_clicks();
    void clear_table_resets_the_run();
    void total_leaves_the_row_count();
    void same_state_again_changes_nothing();
};

// A fresh view has six stretching columns, no rows, a white "Not Running" title, zero counters,
// both buttons enabled and is not completed.
void TestResultsTab::built_state()
{
    ResultsTab view;
    QCOMPARE(view.table->columnCount(), 6);
    QCOMPARE(view.table->rowCount(), 0);
    const QStringList titles = {"Business Name", "Category", "Address", "Phone", "Email", "Website"};
    for (int c = 0; c < 6; ++c) {
        QCOMPARE(view.table->horizontalHeaderItem(c)->text(), titles[c]);
        QCOMPARE(view.table->horizontalHeader()->sectionResizeMode(c), QHeaderView::Stretch);
    }
    QCOMPARE(view.info_group->title(), QStringLiteral("Not Running"));
    QCOMPARE(view.info_group->styleSheet(), QStringLiteral("QGroupBox { color: white; font-size: 14px; font-weight: bold; }"));
    QCOMPARE(view.keywords_label->text(), QStringLiteral("0"));
    QCOMPARE(view.cities_label->text(), QStringLiteral("0"));
    QCOMPARE(view.businesses_label->text(), QStringLiteral("0"));
    QCOMPARE(view.pause_btn->text(), QStringLiteral("Pause"));
    QVERIFY(view.pause_btn->isEnabled());
    QCOMPARE(view.export_btn->text(), QStringLiteral("Export Data"));
    QVERIFY(view.export_btn->isEnabled());
    QVERIFY(!view.is_completed);
}

// Each row gives the title and button text before one click, the completion flag, the expected
// title, style and button text after it, and the bool arguments pause_requested must carry; an
// empty list means no signal. For example, "Running" with "Pause" becomes "Paused" in the yellow
// style, the button reads "Resume" and true is emitted once.
void TestResultsTab::toggle_pause_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("expected_title");
    QTest::addColumn<QString>("expected_style");
    QTest::addColumn<QString>("expected_button");
    QTest::addColumn<QVariantList>("emitted");

    // The four styles differ only in the colour.
    const QString paused = "QGroupBox { color: #f1c40f; font-size: 14px; font-weight: bold; }";
    const QString running = "QGroupBox { color: #2ecc71; font-size: 14px; font-weight: bold; }";
    const QString starting = "QGroupBox { color: #f39c12; font-size: 14px; font-weight: bold; }";
    const QString not_running = "QGroupBox { color: white; font-size: 14px; font-weight: bold; }";
    QTest::newRow("not running: nothing") << "Not Running" << "Pause" << false << "Not Running" << not_running
                                          << "Pause" << QVariantList{};
    QTest::newRow("starting: pauses") << "Starting..." << "Pause" << false << "Paused" << paused << "Resume"
                                      << QVariantList{true};
    QTest::newRow("running: pauses") << "Running" << "Pause" << false << "Paused" << paused << "Resume"
                                     << QVariantList{true};
    QTest::newRow("paused: resumes") << "Paused" << "Resume" << false << "Running" << running << "Pause"
                                     << QVariantList{false};
    // The text alone decides: a "Resume" put there by the engine resumes even while "Running".
    QTest::newRow("resume set from outside") << "Running" << "Resume" << false << "Running" << running << "Pause"
                                             << QVariantList{false};
    // A completed view ignores the click, so the title and style stay as set_run_state left them.
    QTest::newRow("completed: nothing") << "Starting..." << "Pause" << true << "Starting..." << starting << "Pause"
                                        << QVariantList{};
}

void TestResultsTab::toggle_pause()
{
    QFETCH(QString, title);
    QFETCH(QString, button);
    QFETCH(bool, completed);
    QFETCH(QString, expected_title);
    QFETCH(QString, expected_style);
    QFETCH(QString, expected_button);
    QFETCH(QVariantList, emitted);

    ResultsTab view;
    // Each title is set through set_run_state with its matching Theme state; "Not Running" is left
    // as built.
    if (title == "Running")
        view.set_run_state(title, Theme::STATE_RUNNING);
    else if (title == "Paused")
        view.set_run_state(title, Theme::STATE_PAUSED);
    else if (title == "Starting...")
        view.set_run_state(title, Theme::STATE_STARTING);
    // The button text is set after the state so the row's text is what the click sees.
    view.pause_btn->setText(button);
    view.is_completed = completed;
    // The spy is made just before the click, so only emissions from the click are counted.
    QSignalSpy spy(&view, &ResultsTab::pause_requested);

    // A real click also checks that the button is connected to the pause handling.
    QTest::mouseClick(view.pause_btn, Qt::LeftButton);

    QCOMPARE(view.info_group->title(), expected_title);
    QCOMPARE(view.info_group->styleSheet(), expected_style);
    QCOMPARE(view.pause_btn->text(), expected_button);
    QVariantList got;
    // Collecting each emission's first argument compares the number of signals and their values in
    // one comparison.
    for (const QList<QVariant> &call : spy)
        got.append(call.at(0));
    QCOMPARE(got, emitted);
}

void TestResultsTab::add_result_fills_the_row()
{
    ResultsTab view;
    view.add_result(record("acme"));
    // A default record has only empty texts, yet it still takes a row.
    view.add_result(ListingRecord{});
    view.add_result(record("zenith"));

    QCOMPARE(view.table->rowCount(), 3);
    const QStringList first = {"acme", "Plumbers", "1 Main St, Fargo, ND", "701-555-0100", "acme@mail.test",
                               "https://acme.test"};
    for (int c = 0; c < 6; ++c) {
        QCOMPARE(view.table->item(0, c)->text(), first[c]);
        QCOMPARE(view.table->item(1, c)->text(), QString()); // a record of empty texts gives empty cells
    }
    QCOMPARE(view.table->item(2, 0)->text(), QStringLiteral("zenith")); // arrival order
    // The counter follows the row count, the empty row included.
    QCOMPARE(view.businesses_label->text(), QStringLiteral("3"));
    QCOMPARE(view.info_group->title(), QStringLiteral("Running"));
    QCOMPARE(view.info_group->styleSheet(), QStringLiteral("QGroupBox { color: #2ecc71; font-size: 14px; font-weight: bold; }"));
}

// A result that arrives while paused puts the title back to "Running" but leaves the button at
// "Resume", so the next toggle resumes and emits false.
void TestResultsTab::add_result_while_paused_shows_running()
{
    ResultsTab view;
    view.set_run_state("Starting...", Theme::STATE_STARTING);
    view.toggle_pause();
    QCOMPARE(view.info_group->title(), QStringLiteral("Paused"));

    // A listing already under way when the pause began.
    view.add_result(record("late"));
    QCOMPARE(view.info_group->title(), QStringLiteral("Running"));
    QCOMPARE(view.pause_btn->text(), QStringLiteral("Resume"));

    QSignalSpy spy(&view, &ResultsTab::pause_requested);
    view.toggle_pause();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), false);
}

void TestResultsTab::completed_view_drops_rows_and_clicks()
{
    ResultsTab view;
    view.add_result(record("one"));
    // Completion sets is_completed, disables the pause button and shows a blue "Completed" title.
    view.show_completion_message();

    QVERIFY(view.is_completed);
    QVERIFY(!view.pause_btn->isEnabled());
    QCOMPARE(view.info_group->title(), QStringLiteral("Completed"));
    QCOMPARE(view.info_group->styleSheet(), QStringLiteral("QGroupBox { color: #3498db; font-size: 14px; font-weight: bold; }"));

    QSignalSpy spy(&view, &ResultsTab::pause_requested);
    view.add_result(record("late"));
    view.toggle_pause();
    // The late result is dropped and the toggle emits nothing: one row, counter 1, title
    // unchanged.
    QCOMPARE(view.table->rowCount(), 1);
    QCOMPARE(view.businesses_label->text(), QStringLiteral("1"));
    QCOMPARE(view.info_group->title(), QStringLiteral("Completed"));
    QCOMPARE(spy.size(), 0);
}

// clear_table empties the rows and the counter, returns the title to "Not Running", clears the
// completion flag and re-enables the pause button, but keeps the keyword and city counts and the
// button text.
void TestResultsTab::clear_table_resets_the_run()
{
    ResultsTab view;
    view.set_keywords_count(3);
    view.set_cities_count(2);
    view.add_result(record("one"));
    view.add_result(record("two"));
    view.pause_btn->setText("Resume");
    view.show_completion_message();

    view.clear_table();

    QCOMPARE(view.table->rowCount(), 0);
    QCOMPARE(view.businesses_label->text(), QStringLiteral("0"));
    QCOMPARE(view.info_group->title(), QStringLiteral("Not Running"));
    // After a clear the stylesheet names the colour as #ffffff, not the word white seen in
    // built_state.
    QCOMPARE(view.info_group->styleSheet(), QStringLiteral("QGroupBox { color: #ffffff; font-size: 14px; font-weight: bold; }"));
    QVERIFY(!view.is_completed);
    QVERIFY(view.pause_btn->isEnabled());
    // Left for the run controller to set.
    QCOMPARE(view.keywords_label->text(), QStringLiteral("3"));
    QCOMPARE(view.cities_label->text(), QStringLiteral("2"));
    QCOMPARE(view.pause_btn->text(), QStringLiteral("Resume"));

    // The cleared view takes rows again, which shows the completion flag really was reset.
    view.add_result(record("next run"));
    QCOMPARE(view.table->rowCount(), 1);
}

// With one row and the label forced to "stale", set_total_businesses(250) and
// set_total_businesses(0) both leave "1", the row count, not the number passed in.
void TestResultsTab::total_leaves_the_row_count()
{
    ResultsTab view;
    view.add_result(record("one"));
    view.businesses_label->setText("stale");
    view.set_total_businesses(250);
    QCOMPARE(view.businesses_label->text(), QStringLiteral("1"));
    view.set_total_businesses(0);
    QCOMPARE(view.businesses_label->text(), QStringLiteral("1"));
}

void TestResultsTab::same_state_again_changes_nothing()
{
    ResultsTab view;
    view.show();
    // The view is shown and exposed first so style events are counted on a real window.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // This first result already moves the view to Running before the counter is installed.
    view.add_result(record("one"));
    StyleChangeCounter counter;
    view.info_group->installEventFilter(&counter);

    for (int i = 0; i < 20; ++i)
        view.add_result(record("more"));
    // Twenty more results in the same Running state cause no StyleChange, so add_result does not
    // reapply an unchanged style.
    QCOMPARE(counter.count, 0);

    view.set_run_state("Paused", Theme::STATE_PAUSED);
    QCOMPARE(counter.count, 1);
    view.set_run_state("Paused", Theme::STATE_PAUSED);
    // Setting "Paused" restyles once; setting it again adds nothing.
    QCOMPARE(counter.count, 1);
}

// QTEST_MAIN makes a full application object, which the widgets need.
QTEST_MAIN(TestResultsTab)
#include "tst_results_tab.moc"
