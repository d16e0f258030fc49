/*
 * Builds the scrape form: a site selector whose entries carry a DirectorySite value, keyword and
 * location boxes read one entry per line, and a start button. start_scraping reads both lists and
 * refuses to start while either is empty. It then disables the button and hands both lists to
 * MainWindow::start_scraping as single joined strings.
 */
#include "views/SearchTab.h"

#include "app/MainWindow.h"
#include "app/TextLists.h"
#include "app/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// A section title with the shared heading style.
QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    Theme::set_style_sheet(label, Theme::HEADING_LABEL);
    return label;
}

QTextEdit *text_area(const QString &placeholder, QWidget *parent)
{
    auto *edit = new QTextEdit(parent);
    // Plain text only, so pasted formatting cannot reach the lists read through toPlainText.
    edit->setAcceptRichText(false);
    edit->setMinimumHeight(150);
    edit->setPlaceholderText(placeholder);
    Theme::set_style_sheet(edit, Theme::TEXT_AREA);
    return edit;
}

} // namespace

SearchTab::SearchTab(MainWindow *main_window_)
    : QWidget(main_window_)
    , main_window(main_window_)
{
    initUI();
}

void SearchTab::initUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    layout->setSpacing(15);

    auto *site_row = new QHBoxLayout;
    site_row->addWidget(heading(QStringLiteral("Website:"), this));
    website_combo = new QComboBox(this);
    website_combo->setEditable(false);
    // Each entry's data holds its DirectorySite. selected_site reads it back from the current
    // entry, not from the shown text.
    website_combo->addItem(QStringLiteral("yellowpages.com"), QVariant::fromValue(DirectorySite::UsYellowPages));
    website_combo->addItem(QStringLiteral("yellowpages.ca"), QVariant::fromValue(DirectorySite::CanadianYellowPages));
    website_combo->addItem(QStringLiteral("justdial.com"), QVariant::fromValue(DirectorySite::Justdial));
    website_combo->setCurrentIndex(0);
    Theme::set_style_sheet(website_combo, Theme::SITE_SELECTOR);
    site_row->addWidget(website_combo, 1);
    layout->addLayout(site_row);

    layout->addWidget(heading(QStringLiteral("Keywords (one per line):"), this));
    keywords_input = text_area(QStringLiteral("Enter keywords (one per line)\n\nExample:\nplumbers\nelectricians\ncarpenters"),
                               this);
    layout->addWidget(keywords_input);

    layout->addWidget(heading(QStringLiteral("Locations (one per line):"), this));
    locations_input = text_area(
        QStringLiteral("Enter locations (one per line)\n\nExample:\nEllendale, ND\nFargo, ND\nBismarck, ND"), this);
    layout->addWidget(locations_input);

    search_btn = new QPushButton(QStringLiteral("Start Scraping"), this);
    Theme::set_style_sheet(search_btn, Theme::SEARCH_BUTTON);
    connect(search_btn, &QPushButton::clicked, this, &SearchTab::start_scraping);
    layout->addWidget(search_btn);
}

QStringList SearchTab::get_keywords_list() const
{
    // Splits the box's plain text into entries with split_lines; get_locations_list does the same
    // for the location box.
    return split_lines(keywords_input->toPlainText());
}

QStringList SearchTab::get_locations_list() const
{
    return split_lines(locations_input->toPlainText());
}

DirectorySite SearchTab::selected_site() const
{
    return website_combo->currentData().value<DirectorySite>();
}

void SearchTab::start_scraping()
{
    const QStringList keywords = get_keywords_list();
    const QStringList locations = get_locations_list();
    // Both lists must hold at least one entry. Otherwise a warning is shown and nothing starts.
    if (keywords.isEmpty() || locations.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Input Error"),
                             QStringLiteral("Please enter at least one keyword and one location"));
        return;
    }
    // The button is disabled before the run is handed on, so a second click cannot start another
    // run from this form meanwhile.
    search_btn->setEnabled(false);
    // Keywords are joined with ", " but locations with "; ", because a location such as "Fargo,
    // ND" holds a comma itself. For example, ["Fargo, ND", "Bismarck, ND"] becomes "Fargo, ND;
    // Bismarck, ND".
    main_window->start_scraping(keywords.join(QStringLiteral(", ")), locations.join(QStringLiteral("; ")));
}
