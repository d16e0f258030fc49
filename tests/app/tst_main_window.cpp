/*
 * Tests MainWindow's construction, the palette and style sheet it sets on the application, and
 * that it opens centred and closes within three seconds. The publisher client is pointed at a
 * local FakeServer before any window exists.
 */
#include "app/MainWindow.h"
#include "app/Theme.h"

#include "FakePlatform.h"
#include "FakeServer.h"
#include "publisher/PublisherClient.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QStatusBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The window's update check and heartbeat talk to this server, never to the real service.
        PublisherClient::set_default_endpoints({m_publisher.base_url(), m_publisher.base_url()});
    }

    void construction()
    {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Harrowmere - kestrune.app"));
        QCOMPARE(window.geometry().size(), QSize(1024, 768));
        QVERIFY(window.tabs);
        // The central widget's layout holds exactly one item.
        QCOMPARE(window.centralWidget()->layout()->count(), 1);
        QVERIFY(window.statusBar() == window.status_bar);
        QVERIFY(window.status_bar->currentMessage().isEmpty());
        // No scraper thread exists right after construction.
        QVERIFY(!window.scraper_thread);
        // The tabs come on the event loop's first turn, not during construction.
        QVERIFY(!window.scrape_tab && !window.results_tab && !window.proxy_tab);
    }

    void palette_and_style_sheet_on_the_application()
    {
        MainWindow window;
        const QPalette palette = QApplication::palette();
        // Each role's expected RGB value; alpha is masked off below.
        const std::pair<QPalette::ColorRole, QRgb> roles[] = {
            {QPalette::Window, 0x353535},        {QPalette::WindowText, 0xffffff}, {QPalette::Base, 0x232323},
            {QPalette::AlternateBase, 0x353535}, {QPalette::ToolTipBase, 0xffffff}, {QPalette::ToolTipText, 0xffffff},
            {QPalette::Text, 0xffffff},          {QPalette::Button, 0x353535},     {QPalette::ButtonText, 0xffffff},
            {QPalette::BrightText, 0xff0000},    {QPalette::Highlight, 0x8e2dc5},  {QPalette::HighlightedText, 0xffffff},
        };
        for (const auto &[role, rgb] : roles) {
            // The same colours are expected in the active, inactive and disabled groups.
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                QCOMPARE(palette.color(group, role).rgb() & 0xffffff, rgb);
        }
        QCOMPARE(qApp->styleSheet(), Theme::APPLICATION_STYLE);
        // Both ends of the style sheet are checked, besides the whole text against
        // Theme::APPLICATION_STYLE.
        QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QMainWindow { background-color: #353535; }")));
        QVERIFY(qApp->styleSheet().endsWith(QStringLiteral("QMessageBox { background-color: #353535; color: white; }")));
    }

    void shown_centred_and_closed_promptly()
    {
        QTemporaryDir tmp;
        // A temporary data folder keeps any files the window writes away from the real one.
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = tmp.path();
        ScopedPlatform scope(fake);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The position must equal centred_position for the primary screen and the 1024 by 768
        // window.
        QCOMPARE(window.pos(), centred_position(screen.size(), QSize(1024, 768)));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(window.close());
        // close() must succeed and return within 3000 ms.
        QVERIFY(timer.elapsed() < 3000);
    }

private:
    // Lives as long as the test object, so its URL stays valid for every test.
    FakeServer m_publisher;
};

// QTEST_MAIN creates a QApplication, which the windows and the application palette need.
QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
