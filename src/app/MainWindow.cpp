#include "app/MainWindow.h"

#include "app/AppGlobals.h"
#include "app/Platform.h"
#include "app/Theme.h"
#include "proxies/ProxyTab.h"
#include "publisher/LoggingThread.h"
#include "publisher/Manifest.h"
#include "publisher/UpdateCheckThread.h"
#include "publisher/UpdateInstaller.h"
#include "publisher/UpdateLauncher.h"
#include "publisher/UpdateSignature.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

int floor_div(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The product's download page, offered on macOS.
const QString DOWNLOAD_PAGE = QStringLiteral("https://kestrune.app/download");

} // namespace

QPoint centred_position(QSize screen, QSize window)
{
    return {floor_div(screen.width() - window.width(), 2), floor_div(screen.height() - window.height(), 2)};
}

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
    connect(update_check_thread, &UpdateCheckThread::update_available, this, &MainWindow::handle_update,
            Qt::QueuedConnection);
    logging_thread = new LoggingThread(this);

    QTimer::singleShot(0, this, &MainWindow::load_tabs);
    QTimer::singleShot(0, this, &MainWindow::start_update_check);
    QTimer::singleShot(0, this, &MainWindow::start_logging);

    status_bar = new QStatusBar(this);
    setStatusBar(status_bar);
}

MainWindow::~MainWindow()
{
    stop_background_work();
}

void MainWindow::apply_dark_theme()
{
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
    proxy_tab = new ProxyTab;
    tabs->addTab(proxy_tab, QStringLiteral("🌐 Proxies"));
}

void MainWindow::handle_pause_request(bool)
{
}

void MainWindow::start_scraping(const QString &, const QString &)
{
}

void MainWindow::update_scraper_status(const QString &)
{
}

void MainWindow::show_error(const QString &)
{
}

void MainWindow::show_ip_blocked_message()
{
}

void MainWindow::show_ip_blocked_message_for_justdial()
{
}

void MainWindow::handle_scrape_finished()
{
}

void MainWindow::handle_update(const QJsonObject &update_data)
{
    // A check that answered while the window was closing offers nothing.
    if (m_background_stopped)
        return;
    const Platform &platform = Platform::instance();
    debug_log(QStringLiteral("Current system: ") + platform.system_name());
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
        if (!manifest::is_present(download_url)) {
            debug_log(QStringLiteral("No Windows download URL provided"));
            return;
        }
        if (!ask_to_update())
            return;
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

void MainWindow::show_resume_on_pause_button(quint64)
{
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    stop_background_work();
    event->accept();
}

void MainWindow::stop_background_work()
{
    m_background_stopped = true;
    // The heartbeat ends within about a second, or once its report in flight has ended. The
    // update check is aborted alongside, so both wind down together.
    logging_thread->stop();
    update_check_thread->abort();
    logging_thread->wait();
    update_check_thread->wait();
    if (scraper_thread)
        scraper_thread->shutdown();
}
