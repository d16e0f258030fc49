#pragma once

#include "engines/DirectorySite.h"
#include "engines/EngineHost.h"
#include "engines/ScrapeEngine.h"

#include <QJsonObject>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>

class QStatusBar;
class QTabWidget;
class LoggingThread;
class ProxyTab;
class ResultsTab;
class SearchTab;
class UpdateCheckThread;
class UpdateLauncher;
class QUrl;

// The program's one window: the tab area, the run controller and the hub through which the
// other parts reach each other.
class MainWindow : public QMainWindow, public EngineHost
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    QTabWidget *tabs = nullptr;
    UpdateCheckThread *update_check_thread = nullptr;
    LoggingThread *logging_thread = nullptr;
    // The current engine; kept after its run until the next scrape replaces it.
    std::unique_ptr<ScrapeEngine> scraper_thread;
    QStatusBar *status_bar = nullptr;
    // Created by load_tabs on the event loop's first turn.
    SearchTab *scrape_tab = nullptr;
    ResultsTab *results_tab = nullptr;
    ProxyTab *proxy_tab = nullptr;

    // Builds the engine of each scrape (make_engine unless a test scripts its own). A null
    // engine fails the start with an "Error" box.
    using EngineFactory =
        std::function<std::unique_ptr<ScrapeEngine>(DirectorySite, const QStringList &, const QStringList &)>;
    EngineFactory engine_factory;

    void start_update_check();
    void start_logging();
    void load_tabs();
    void apply_dark_theme();

    void handle_pause_request(bool pause);
    void start_scraping(const QString &search_terms, const QString &location);
    void update_scraper_status(const QString &status);
    void show_error(const QString &message);
    void show_ip_blocked_message();
    void show_ip_blocked_message_for_justdial();
    void handle_scrape_finished();

    void handle_update(const QJsonObject &update_data);
    // `signature`: the manifest's Base64 signature of the package.
    void download_and_install_update(const QString &download_url, const QString &signature = {});

    // What the update offer reaches outside the program; tests replace them.
    std::function<bool(const QUrl &)> open_url;         // the default browser
    std::shared_ptr<UpdateLauncher> update_launcher;    // starts the clean-up and the new version
    QByteArray update_public_key;                       // packages must be signed with it

    void center();

    // EngineHost
    std::optional<ProxyMapping> get_random_proxy() override;
    void show_resume_on_pause_button(quint64 run_id) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Ends every background thread in order; safe to call more than once.
    void stop_background_work();

    // Run control: whether `run_id` is the current engine's run (calls of older runs change nothing).
    bool is_current_run(quint64 run_id) const;
    void connect_engine(ScrapeEngine &engine);
    // Disconnects and ends the previous engine, so nothing of its run reaches the views any more.
    void retire_engine();
    // The run's message boxes (errors, blocking warnings) are shown one at a time: one reported
    // while a box is open waits here and opens when that box has been closed.
    void show_in_turn(std::function<void()> show_box);
    QList<std::function<void()>> pending_boxes;
    bool run_box_open = false;

    // The "Update Available" question; true only for Yes.
    bool ask_to_update();
    void show_update_error(const QString &error);

    // Set once the window closes: no thread starts and no offer is made afterwards.
    bool m_background_stopped = false;
};

// Top-left corner that centres a window of `window` size on a screen of `screen` size, with the
// quotient floored (a screen narrower than the window gives a negative position).
QPoint centred_position(QSize screen, QSize window);
