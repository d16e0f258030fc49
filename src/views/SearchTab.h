#pragma once

#include "engines/DirectorySite.h"

#include <QStringList>
#include <QWidget>

class MainWindow;
class QComboBox;
class QPushButton;
class QTextEdit;

// The Scrape tab: the site selector, the keyword and location boxes and the start button.
class SearchTab : public QWidget
{
    Q_OBJECT

public:
    // The form starts its scrapes through `main_window`, which is also its initial parent.
    explicit SearchTab(MainWindow *main_window);

    MainWindow *main_window = nullptr;
    QComboBox *website_combo = nullptr;
    QTextEdit *keywords_input = nullptr;
    QTextEdit *locations_input = nullptr;
    QPushButton *search_btn = nullptr;

    QStringList get_keywords_list() const;
    QStringList get_locations_list() const;
    // The site of the selector's current entry.
    DirectorySite selected_site() const;

    void start_scraping();

private:
    void initUI();
};
