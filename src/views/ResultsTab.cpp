/*
 * Shows a scrape run's results. A side panel's group box title and style sheet show the run state,
 * with keyword, city and business counters and pause and export buttons, beside a six-column table
 * that gets one row per ListingRecord. add_result appends rows and marks the run as running,
 * show_completion_message freezes the table by setting is_completed, and clear_table returns
 * everything to the not-running state for a new run. toggle_pause only flips the button text and
 * state and emits pause_requested. export_data copies the table into an ExportTable and hands it
 * to the CSV or workbook writer.
 */
#include "views/ResultsTab.h"

#include "app/Theme.h"
#include "views/TableExport.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Run-state titles. toggle_pause compares the group box title with NOT_RUNNING, so the titles also
// serve as state.
const QString NOT_RUNNING = QStringLiteral("Not Running");
const QString RUNNING = QStringLiteral("Running");
const QString PAUSED = QStringLiteral("Paused");
const QString COMPLETED = QStringLiteral("Completed");
// Pause button texts. The current text tells whether a pause or a resume comes next.
const QString PAUSE = QStringLiteral("Pause");
const QString RESUME = QStringLiteral("Resume");

} // namespace

ResultsTab::ResultsTab(QWidget *parent)
    : QWidget(parent)
    , save_file_dialog([](QWidget *dialog_parent, const QString &caption, const QString &dir, const QString &filter) {
        return QFileDialog::getSaveFileName(dialog_parent, caption, dir, filter);
    })
{
    initUI();
}

void ResultsTab::initUI()
{
    auto *layout = new QHBoxLayout(this);

    auto *panel = new QWidget(this);
    auto *panel_layout = new QVBoxLayout(panel);
    // The panel starts in the not-running state with a style of its own; clear_table later uses
    // Theme::STATE_NOT_RUNNING instead.
    info_group = new QGroupBox(NOT_RUNNING, panel);
    Theme::set_style_sheet(info_group, Theme::STATE_NOT_RUNNING_BUILT);
    auto *info_layout = new QFormLayout(info_group);
    keywords_label = new QLabel(QStringLiteral("0"), info_group);
    cities_label = new QLabel(QStringLiteral("0"), info_group);
    businesses_label = new QLabel(QStringLiteral("0"), info_group);
    info_layout->addRow(QStringLiteral("Keywords:"), keywords_label);
    info_layout->addRow(QStringLiteral("Cities:"), cities_label);
    info_layout->addRow(QStringLiteral("Businesses:"), businesses_label);
    pause_btn = new QPushButton(PAUSE, info_group);
    connect(pause_btn, &QPushButton::clicked, this, &ResultsTab::toggle_pause);
    info_layout->addRow(pause_btn);
    export_btn = new QPushButton(QStringLiteral("Export Data"), info_group);
    connect(export_btn, &QPushButton::clicked, this, &ResultsTab::export_data);
    info_layout->addRow(export_btn);
    panel_layout->addWidget(info_group);
    layout->addWidget(panel);

    auto *table_layout = new QVBoxLayout;
    // Six columns, in the order of the header labels below and of the fields array in add_result.
    // All three must stay in step.
    table = new QTableWidget(0, 6, this);
    table->setHorizontalHeaderLabels({QStringLiteral("Business Name"), QStringLiteral("Category"),
                                      QStringLiteral("Address"), QStringLiteral("Phone"), QStringLiteral("Email"),
                                      QStringLiteral("Website")});
    // Columns share the available width rather than sizing to their content.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_layout->addWidget(table, 1);
    layout->addLayout(table_layout, 1);
}

void ResultsTab::set_run_state(const QString &title, const QString &style)
{
    // Skips setting an unchanged title, while the style sheet is re-applied on every call.
    if (info_group->title() != title)
        info_group->setTitle(title);
    Theme::set_style_sheet(info_group, style);
}

void ResultsTab::toggle_pause()
{
    // Pausing does nothing before a run has produced a result or after completion. Both checks are
    // needed because the title is the only running flag.
    if (is_completed || info_group->title() == NOT_RUNNING)
        return;
    // The button text holds the pause state. "Pause" means the run is going, so a click pauses it
    // and emits true; otherwise it resumes and emits false.
    if (pause_btn->text() == PAUSE) {
        pause_btn->setText(RESUME);
        set_run_state(PAUSED, Theme::STATE_PAUSED);
        emit pause_requested(true);
    } else {
        pause_btn->setText(PAUSE);
        set_run_state(RUNNING, Theme::STATE_RUNNING);
        emit pause_requested(false);
    }
}

void ResultsTab::clear_table()
{
    // A row count of zero deletes every row's items, so the business counter then reads 0.
    table->setRowCount(0);
    update_businesses_label();
    set_run_state(NOT_RUNNING, Theme::STATE_NOT_RUNNING);
    // Clearing re-opens the table to add_result, which drops records while is_completed is set.
    is_completed = false;
    pause_btn->setEnabled(true);
}

void ResultsTab::add_result(const ListingRecord &record)
{
    // Records that arrive after show_completion_message are dropped, so the final table and
    // counter stay as completed.
    if (is_completed)
        return;
    const int row = table->rowCount();
    table->insertRow(row);
    // Cell texts in column order. For example, a record with name "A" and website "w" fills column
    // 0 with "A" and column 5 with "w".
    const QString *fields[] = {&record.name, &record.category, &record.address,
                               &record.phone, &record.email,    &record.website};
    for (int column = 0; column < 6; ++column)
        table->setItem(row, column, new QTableWidgetItem(*fields[column]));
    update_businesses_label();
    // Each new row shows the Running state; this is how the panel leaves "Not Running" once
    // results arrive.
    set_run_state(RUNNING, Theme::STATE_RUNNING);
}

void ResultsTab::set_keywords_count(int count)
{
    keywords_label->setText(QString::number(count));
}

void ResultsTab::set_cities_count(int count)
{
    cities_label->setText(QString::number(count));
}

void ResultsTab::set_total_businesses(int)
{
    // The engine's own total is not shown: the counter always tells the rows in the table.
    update_businesses_label();
}

void ResultsTab::update_businesses_label()
{
    businesses_label->setText(QString::number(table->rowCount()));
}

void ResultsTab::show_completion_message()
{
    // The flag is set first, so add_result drops any record still queued after this.
    is_completed = true;
    pause_btn->setEnabled(false);
    set_run_state(COMPLETED, Theme::STATE_COMPLETED);
}

void ResultsTab::export_data()
{
    // The chooser is local. clickedButton stays null if it is closed some other way, and the check
    // below treats that as a cancel.
    QMessageBox chooser;
    chooser.setWindowTitle(QStringLiteral("Export Format"));
    chooser.setText(QStringLiteral("Choose the export format:"));
    QPushButton *csv = chooser.addButton(QStringLiteral("CSV"), QMessageBox::ActionRole);
    QPushButton *excel = chooser.addButton(QStringLiteral("Excel"), QMessageBox::ActionRole);
    QPushButton *cancel = chooser.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Escape counts as Cancel.
    chooser.setEscapeButton(cancel);
    chooser.exec();
    const QAbstractButton *choice = chooser.clickedButton();
    if (choice != csv && choice != excel)
        return;
    const bool as_csv = choice == csv;

    // The filter follows the chosen format. An empty path means the user cancelled, and nothing is
    // written.
    const QString path = save_file_dialog(this, QStringLiteral("Save File"), QString(),
                                          as_csv ? QStringLiteral("CSV Files (*.csv)")
                                                 : QStringLiteral("Excel Files (*.xlsx)"));
    if (path.isEmpty())
        return;

    // The rows present now are the ones written: nothing is added while the file is written.
    ExportTable data;
    const int columns = table->columnCount();
    for (int c = 0; c < columns; ++c) {
        const QTableWidgetItem *header = table->horizontalHeaderItem(c);
        // A column without a header item gets an empty title, so headers and cells keep the same
        // count.
        data.headers.append(header ? header->text() : QString());
    }
    const int rows = table->rowCount();
    data.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        cells.reserve(columns);
        for (int c = 0; c < columns; ++c) {
            const QTableWidgetItem *item = table->item(r, c);
            // Cells without an item are written as empty text, which keeps every row as wide as
            // the header.
            cells.append(item ? item->text() : QString());
        }
        data.rows.append(std::move(cells));
    }

    // The writers return an empty text on success; otherwise their description is shown in the
    // error box.
    const QString failure = as_csv ? TableExport::write_csv(path, data) : TableExport::write_xlsx(path, data);
    if (!failure.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to export data: ") + failure);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Success"),
                             as_csv ? QStringLiteral("Data exported successfully as CSV!")
                                    : QStringLiteral("Data exported successfully as Excel!"));
}
