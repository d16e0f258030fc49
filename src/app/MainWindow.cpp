#include "app/MainWindow.h"

#include "app/Theme.h"
#include "proxies/ProxyTab.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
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
}

void MainWindow::start_logging()
{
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

void MainWindow::handle_update(const QJsonObject &)
{
}

void MainWindow::download_and_install_update(const QString &)
{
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
    if (scraper_thread)
        scraper_thread->shutdown();
}
