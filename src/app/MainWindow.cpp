/*
 * Builds the program's one window, wires its tabs together and runs each scrape, the update offer
 * and the usage heartbeat. The constructor lays out the window and queues the loading of the tabs
 * and the start of both background threads for the event loop's first turn. start_scraping swaps
 * in a new engine from engine_factory, and connect_engine routes its signals to the views through
 * is_current_run, so an engine's late signals after it is replaced change nothing. handle_update
 * reacts to the check thread's answer, and stop_background_work, run on close and again on
 * destruction, sets m_background_stopped so that neither thread starts and no update is offered
 * afterwards.
 */
#include "app/MainWindow.h"

#include "app/AppGlobals.h"
#include "app/Platform.h"
#include "app/SignalRelay.h"
#include "app/TextLists.h"
#include "app/Theme.h"
#include "engines/EngineFactory.h"
#include "proxies/ProxyTab.h"
#include "publisher/LoggingThread.h"
#include "publisher/Manifest.h"
#include "publisher/UpdateCheckThread.h"
#include "publisher/UpdateInstaller.h"
#include "publisher/UpdateLauncher.h"
#include "publisher/UpdateSignature.h"
#include "views/ResultsTab.h"
#include "views/SearchTab.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Division rounded towards minus infinity, where C++ `/` rounds towards zero. For example, -7 / 2
// gives q = -3 with remainder -1; the signs differ, so the result is -4.
int floor_div(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The product's download page, offered on macOS.
const QString DOWNLOAD_PAGE = QStringLiteral("https://kestrune.app/download");

} // namespace

// Example: a 1920×1080 screen and a 1024×768 window give (448, 156). A screen 1023 wide gives
// floor_div(-1, 2) = -1, not the 0 that plain division would give.
QPoint centred_position(QSize screen, QSize window)
{
    return {floor_div(screen.width() - window.width(), 2), floor_div(screen.height() - window.height(), 2)};
}

// setGeometry comes before center because center reads the current size (1024×768). Without a
// primary screen the window stays at (100, 100).
MainWindow::MainWindow()
{
    setWindowTitle(QStringLiteral("Harrowmere - kestrune.app"));
    setGeometry(100, 100, 1024, 768);
    center();
    apply_dark_theme();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    tabs = new QTabWidget(central);
    layout->addWidget(tabs);
    setCentralWidget(central);

    open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    update_launcher = UpdateLauncher::system();
    update_public_key = update_signature::built_in_public_key();
    update_check_thread = new UpdateCheckThread(this);
    // Queued, so handle_update runs on the GUI thread's event loop, where it may open message
    // boxes, even though the check thread emits the signal.
    connect(update_check_thread, &UpdateCheckThread::update_available, this, &MainWindow::handle_update,
            Qt::QueuedConnection);
    logging_thread = new LoggingThread(this);

    // The three calls run in the order they were posted, after the window is built.
    // start_update_check and start_logging check m_background_stopped, so a window closed before
    // then starts neither thread.
    QTimer::singleShot(0, this, &MainWindow::load_tabs);
    QTimer::singleShot(0, this, &MainWindow::start_update_check);
    QTimer::singleShot(0, this, &MainWindow::start_logging);

    // Assigned after the timers are posted but before they fire. A test may overwrite it before
    // the first scrape.
    engine_factory = make_engine;

    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
}

// The window may be destroyed without ever being closed, so the threads are stopped here as well.
MainWindow::~MainWindow()
{
    stop_background_work();
}

void MainWindow::apply_dark_theme()
{
    // Both the palette and the style sheet apply to the whole application, including the message
    // boxes opened later.
    QApplication::setPalette(Theme::dark_palette());
    qApp->setStyleSheet(Theme::APPLICATION_STYLE);
}

void MainWindow::center()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(centred_position(screen->geometry().size(), geometry().size()));
}

void MainWindow::start_update_check()
{
    if (!m_background_stopped)
        update_check_thread->start();
}

void MainWindow::start_logging()
{
    if (!m_background_stopped)
        logging_thread->start();
}

void MainWindow::load_tabs()
{
    // proxy_tab is built without a parent; addTab reparents it to the tab widget, which then owns
    // it like the other two.
    scrape_tab = new SearchTab(this);
    results_tab = new ResultsTab(this);
    proxy_tab = new ProxyTab;
    tabs->addTab(scrape_tab, QStringLiteral("\U0001F578 Scrape"));
    tabs->addTab(results_tab, QStringLiteral("\U0001F4CA Results"));
    tabs->addTab(proxy_tab, QStringLiteral("\U0001F310 Proxies"));
    tabs->setCurrentWidget(scrape_tab);
    connect(results_tab, &ResultsTab::pause_requested, this, &MainWindow::handle_pause_request);
}

void MainWindow::handle_pause_request(bool pause)
{
    // Before any scrape has started, or after an engine failed to be made, a pause request is
    // ignored.
    if (!scraper_thread)
        return;
    if (pause)
        scraper_thread->pause();
    else
        scraper_thread->resume();
}

void MainWindow::start_scraping(const QString &search_terms, const QString &location)
{
    // A finished engine is kept in scraper_thread, so only one still running blocks a new start.
    if (scraper_thread && scraper_thread->isRunning()) {
        QMessageBox::warning(this, QStringLiteral("Error"), QStringLiteral("Scraping is already in progress."));
        return;
    }

    // For example, "plumber, , electrician" gives two keywords, and "Leeds;York;" gives two
    // locations.
    const QStringList keywords = split_list(search_terms, QLatin1Char(','));
    const QStringList locations = split_list(location, QLatin1Char(';'));

    // The results view is reset and shows "Starting..." before the engine exists, so a failure
    // below has to put it back to "Not Running".
    results_tab->clear_table();
    results_tab->set_keywords_count(static_cast<int>(keywords.size()));
    results_tab->set_cities_count(static_cast<int>(locations.size()));
    results_tab->set_run_state(QStringLiteral("Starting..."), Theme::STATE_STARTING);

    // The old engine is destroyed before the factory is called. If the factory then fails or
    // throws, scraper_thread stays null and the error branch is taken.
    retire_engine();
    const DirectorySite site = scrape_tab->selected_site();
    QString failure;
    // An exception from the factory is caught here, and its text is added to the "Error" box
    // below.
    try {
        if (engine_factory)
            scraper_thread = engine_factory(site, keywords, locations);
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    if (!scraper_thread) {
        // No engine could be made for the site: the run never starts.
        results_tab->set_run_state(QStringLiteral("Not Running"), Theme::STATE_NOT_RUNNING);
        scrape_tab->search_btn->setEnabled(true);
        QString text = QStringLiteral("The scraper for %1 could not be started.").arg(scrape_tab->website_combo->currentText());
        if (!failure.isEmpty())
            text += QLatin1Char(' ') + failure;
        QMessageBox::critical(this, QStringLiteral("Error"), text);
        return;
    }

    // The host, signal routing and start follow in this order, so the engine can reach the window
    // and none of the run's signals are emitted before they are connected.
    scraper_thread->parent = this;
    connect_engine(*scraper_thread);
    scraper_thread->start();
    tabs->setCurrentWidget(results_tab);
}

void MainWindow::connect_engine(ScrapeEngine &engine)
{
    // Every receiver first checks that the engine is still the current one, so even calls that an
    // engine queued before it was replaced change nothing.
    const quint64 run = engine.run_id();
    // Each lambda captures `run` by value and has `this` as its context, so the connection also
    // ends when the window is destroyed.
    connect(&engine, &ScrapeEngine::update_result, this, [this, run](const ListingRecord &record) {
        if (is_current_run(run))
            results_tab->add_result(record);
    });
    connect(&engine, &ScrapeEngine::error_occurred, this, [this, run](const QString &message) {
        if (is_current_run(run))
            show_error(message);
    });
    connect(&engine, &ScrapeEngine::ip_blocked, this, [this, run] {
        if (is_current_run(run))
            show_ip_blocked_message();
    });
    // Only the Justdial engine has this signal.
    SignalRelay::connect_by_name(&engine, "ip_blocked_for_justdial()", [this, run] {
        if (is_current_run(run))
            show_ip_blocked_message_for_justdial();
    });
    connect(&engine, &ScrapeEngine::total_businesses_signal, this, [this, run](int total) {
        if (is_current_run(run))
            results_tab->set_total_businesses(total);
    });
    connect(&engine, &ScrapeEngine::status_changed, this, [this, run](const QString &status) {
        if (is_current_run(run))
            update_scraper_status(status);
    });
    connect(&engine, &QThread::finished, this, [this, run] {
        if (is_current_run(run))
            handle_scrape_finished();
    });
}

// Run identifiers are compared, not engine addresses. A null scraper_thread matches no run.
bool MainWindow::is_current_run(quint64 run_id) const
{
    return scraper_thread && scraper_thread->run_id() == run_id;
}

void MainWindow::retire_engine()
{
    if (!scraper_thread)
        return;
    // This removes the connections whose receiver or context is the window. The name-based relay
    // connection is not among them; it goes when the engine, its relay's parent, is deleted below.
    scraper_thread->disconnect(this);
    // The destructor stops and joins whatever of the old run still lives.
    scraper_thread.reset();
}

// Only "Paused" changes the run-state box here; every other status text is ignored.
void MainWindow::update_scraper_status(const QString &status)
{
    if (status == QLatin1String("Paused"))
        results_tab->set_run_state(QStringLiteral("Paused"), Theme::STATE_PAUSED);
}

// Each box runs a nested event loop, in which a queued engine signal can call back in here. That
// call only queues its box, because run_box_open is still true.
void MainWindow::show_in_turn(std::function<void()> show_box)
{
    pending_boxes.append(std::move(show_box));
    if (run_box_open)
        return; // the loop below, further up the stack, opens it once the current box closes
    run_box_open = true;
    // takeFirst removes the entry before it runs, so a box queued during it is appended safely and
    // shown on a later pass.
    while (!pending_boxes.isEmpty())
        pending_boxes.takeFirst()();
    run_box_open = false;
}

void MainWindow::show_error(const QString &message)
{
    show_in_turn([this, message] {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("An error occurred: ") + message);
        status_bar->showMessage(QStringLiteral("Error occurred during scraping"));
    });
}

void MainWindow::show_ip_blocked_message()
{
    show_in_turn([this] {
        QMessageBox::warning(
            this, QStringLiteral("IP Address Might Be Blocked"),
            QStringLiteral("We are unable to retrieve any results from your current IP address. If you're located "
                           "outside the origin country, please try using a VPN (a free VPN should work as well). If "
                           "you're still experiencing issues, don't hesitate to contact support for further "
                           "assistance."));
    });
}

void MainWindow::show_ip_blocked_message_for_justdial()
{
    show_in_turn([this] {
        QMessageBox::warning(
            this, QStringLiteral("IP Address Might Be Blocked"),
            QStringLiteral("We are unable to retrieve results from JustDial. Your IP might have been blocked. Please "
                           "try using a different proxy or VPN. If you continue to experience issues, please contact "
                           "support for assistance."));
    });
}

void MainWindow::handle_scrape_finished()
{
    // The search button is re-enabled and the pause button's text is reset, whether the run ended
    // normally or was stopped.
    scrape_tab->search_btn->setEnabled(true);
    results_tab->pause_btn->setText(QStringLiteral("Pause"));
    results_tab->show_completion_message();
}

// The answer may be the manifest's object; only "download_url" and "signature" are read, and only
// on Windows.
void MainWindow::handle_update(const QJsonObject &update_data)
{
    // A check that answered while the window was closing offers nothing.
    if (m_background_stopped)
        return;
    const Platform &platform = Platform::instance();
    debug_log(QStringLiteral("Current system: ") + platform.system_name());
    // On macOS the manifest's URL is not used; the user is sent to the fixed download page. On any
    // other system nothing is offered.
    switch (platform.system()) {
    case Platform::System::MacOS:
        if (!ask_to_update())
            return;
        debug_log(QStringLiteral("Opening Mac download page"));
        if (!open_url(QUrl(DOWNLOAD_PAGE)))
            show_update_error(QStringLiteral("Could not open ") + DOWNLOAD_PAGE);
        return;
    case Platform::System::Windows: {
        const QJsonValue download_url = update_data.value(QStringLiteral("download_url"));
        // An entry that is absent or empty offers no update. The user is not even asked.
        if (!manifest::is_present(download_url)) {
            debug_log(QStringLiteral("No Windows download URL provided"));
            return;
        }
        if (!ask_to_update())
            return;
        // The window is hidden before the installer runs. It is shown again only when the
        // installation reports a failure.
        hide();
        download_and_install_update(manifest::text_of(download_url),
                                    update_data.value(QStringLiteral("signature")).toString());
        return;
    }
    case Platform::System::Other:
        return;
    }
}

bool MainWindow::ask_to_update()
{
    // The box has no parent and stays on top, so it is seen even when the main window is behind
    // others.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Update Available"),
                    QStringLiteral("A new version is available. Would you like to update now?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::show_update_error(const QString &error)
{
    debug_log(QStringLiteral("Error handling update: ") + error);
    QMessageBox::warning(this, QStringLiteral("Update Error"), QStringLiteral("Failed to process update: ") + error);
}

void MainWindow::download_and_install_update(const QString &download_url, const QString &signature)
{
    // install returns nothing on success and a failure text otherwise.
    UpdateInstaller installer(update_launcher, update_public_key);
    const std::optional<QString> failure = installer.install(download_url, signature);
    if (!failure)
        return;
    QMessageBox::warning(this, QStringLiteral("Update Error"), QStringLiteral("Failed to install update: ") + *failure);
    // The window was hidden for the installation; without it the program would run on unseen.
    show();
}

std::optional<ProxyMapping> MainWindow::get_random_proxy()
{
    if (!proxy_tab)
        return std::nullopt;
    return proxy_tab->get_random_proxy();
}

// run_id lets the GUI-thread check drop a request from an engine that has since been replaced.
void MainWindow::show_resume_on_pause_button(quint64 run_id)
{
    // Called from an engine's worker: the change is made on the GUI thread, and only while that
    // engine's run is the current one and has not completed.
    QMetaObject::invokeMethod(
        this,
        [this, run_id] {
            if (is_current_run(run_id) && results_tab && !results_tab->is_completed)
                results_tab->pause_btn->setText(QStringLiteral("Resume"));
        },
        Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The window closes only after every thread has been asked to stop and the two background
    // threads have been joined, so closing can take as long as the slower of them.
    stop_background_work();
    event->accept();
}

void MainWindow::stop_background_work()
{
    m_background_stopped = true;
    // The heartbeat ends within about a second, or once its report in flight has ended. The
    // update check is aborted alongside, so both wind down together.
    logging_thread->stop();
    // Both threads are signalled before either is waited on, so their wind-downs overlap instead
    // of running one after the other.
    update_check_thread->abort();
    logging_thread->wait();
    update_check_thread->wait();
    // The engine's shutdown is left to it; it is not reset here, so scraper_thread still holds it
    // after the call.
    if (scraper_thread)
        scraper_thread->shutdown();
}
