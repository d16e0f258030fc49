#pragma once

#include "engines/ListingRecord.h"

#include <QWidget>

#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

// The Results tab: the run state, the keyword, city and business counters, pause and resume,
// export, and the table that holds every listing of the current run.
class ResultsTab : public QWidget
{
    Q_OBJECT

public:
    explicit ResultsTab(QWidget *parent = nullptr);

    // Asks for the path to export to: (parent, caption, starting directory, filter). Empty
    // when the user cancels. A save-file dialog unless replaced (tests answer it themselves).
    using SaveFileDialog =
        std::function<QString(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)>;
    SaveFileDialog save_file_dialog;

    bool is_completed = false;
    QTableWidget *table = nullptr;
    QGroupBox *info_group = nullptr;
    QLabel *keywords_label = nullptr;
    QLabel *cities_label = nullptr;
    QLabel *businesses_label = nullptr;
    QPushButton *pause_btn = nullptr;
    QPushButton *export_btn = nullptr;

    void toggle_pause();
    void clear_table();
    void add_result(const ListingRecord &record);
    void set_keywords_count(int count);
    void set_cities_count(int count);
    void set_total_businesses(int total);
    void update_businesses_label();
    void show_completion_message();
    void export_data();

    // Shows a run state: the group box's title with its style sheet. Setting the state already
    // shown changes nothing.
    void set_run_state(const QString &title, const QString &style);

Q_SIGNALS:
    void pause_requested(bool pause);

private:
    void initUI();
};
