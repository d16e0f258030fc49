/*
 * Drives MainWindow::handle_update with update manifests on fake MacOS, Windows and other
 * platforms. Each message box is answered and recorded by a MessageBoxAnswerer. The window's
 * launcher, public key and open_url hook are replaced, so installs are recorded and browser
 * openings are collected in m_opened with a settable result. PublisherClient's endpoints point at
 * a fake server, which lets the start-up tests watch the update check thread and the log
 * heartbeat. Outcomes are judged by which boxes appear, window visibility, opened URLs, requests
 * made and what the launcher recorded.
 */
#include "FakePlatform.h"
#include "FakeServer.h"
#include "MessageBoxAnswerer.h"
#include "RecordingLauncher.h"
#include "TestUtil.h"
#include "UpdateFixtures.h"

#include "app/MainWindow.h"
#include "publisher/PublisherClient.h"
#include "publisher/LoggingThread.h"
#include "publisher/UpdateCheckThread.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Answers the question with `button` and records the question box's window flags.
MessageBoxAnswerer::Answer answer_with(QMessageBox::StandardButton button, Qt::WindowFlags *flags = nullptr)
{
    // Records window flags only for the "Update Available" box, and only when a pointer was given.
    // Clicks the requested button if the box has it, and otherwise accepts the box's default, so
    // error boxes with only an OK button still close.
    return [button, flags](QMessageBox &box) {
        if (box.windowTitle() == QLatin1String("Update Available") && flags)
            *flags = box.windowFlags();
        if (QAbstractButton *chosen = box.button(button))
            chosen->click();
        else
            MessageBoxAnswerer::accept_default(box);
    };
}

// Parses JSON into an object. Text that is not a JSON object yields an empty object, because
// QJsonDocument::fromJson then returns a null document.
QJsonObject manifest(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestUpdateOffer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void mac_yes_opens_the_download_page();
    void mac_declined_does_nothing_data();
    void mac_declined_does_nothing();
    void mac_browser_failure_is_reported();
    void windows_without_an_address_asks_nothing_data();
    void windows_without_an_address_asks_nothing();
    void windows_no_leaves_everything_as_it_was();
    void windows_yes_installs_with_the_window_hidden();
    void windows_failed_install_shows_the_window_again();
    void other_systems_are_offered_nothing();
    void start_up_check_reaches_the_offer();
    void closing_during_the_check_ends_it_without_an_offer();

private:
    std::unique_ptr<QTemporaryDir> m_root;
    // Kept beside m_platform so tests can change kind, cwd and other fields after init has
    // installed the fake.
    std::shared_ptr<FakePlatform> m_fake;
    std::unique_ptr<ScopedPlatform> m_platform;
    std::unique_ptr<FakeServer> m_server;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<RecordingLauncher> m_launcher;
    QList<QUrl> m_opened;
    // The value open_url returns. false simulates a browser that could not be opened.
    bool m_open_result = true;
};

// Runs before every test. The window is shown so isVisible tells whether an install hid it.
// open_url is replaced by a lambda that records each URL and returns m_open_result, so no real
// browser starts.
void TestUpdateOffer::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("work")));
    QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("temp")));
    m_fake = std::make_shared<FakePlatform>();
    m_fake->data_dir = m_root->path();
    m_fake->cwd = m_root->filePath(QStringLiteral("work"));
    m_fake->environment.insert(QStringLiteral("TEMP"), m_root->filePath(QStringLiteral("temp")));
    m_platform = std::make_unique<ScopedPlatform>(m_fake);
    m_server = std::make_unique<FakeServer>();
    // Both endpoints use the same fake server, so the update check ("/vem/") and the log heartbeat
    // ("/vem/log") requests both land where tests can count them.
    PublisherClient::set_default_endpoints({m_server->base_url(), m_server->base_url()});

    m_window = std::make_unique<MainWindow>();
    m_launcher = std::make_shared<RecordingLauncher>();
    m_window->update_launcher = m_launcher;
    m_window->update_public_key = test_public_key();
    m_opened.clear();
    m_open_result = true;
    m_window->open_url = [this](const QUrl &url) {
        m_opened.append(url);
        return m_open_result;
    };
    m_window->show();
}

// Destroys the window first, then the server, the platform and the folders, in reverse order of
// creation.
void TestUpdateOffer::cleanup()
{
    m_window.reset();
    m_server.reset();
    m_platform.reset();
    m_root.reset();
}

// On MacOS, answering Yes opens a fixed download page rather than the manifest's download_url, and
// installs nothing. The offer box has no parent and stays on top; the window stays visible and no
// script is recorded.
void TestUpdateOffer::mac_yes_opens_the_download_page()
{
    m_fake->kind = Platform::System::MacOS;
    m_fake->name = QStringLiteral("darwin");
    Qt::WindowFlags flags;
    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes, &flags));
    m_window->handle_update(manifest(R"({"version": "1.3", "download_url": "http://127.0.0.1:9/x.zip"})"));

    QCOMPARE(answerer.boxes.size(), 1);
    const MessageBoxAnswerer::Box &box = answerer.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Update Available"));
    QCOMPARE(box.text, QStringLiteral("A new version is available. Would you like to update now?"));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.parent, nullptr);
    QCOMPARE(box.buttons.size(), 2);
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://kestrune.app/download"))});
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_launcher->script_path, QString());
}

// Declining by the No button and by Escape must both leave everything as it was.
void TestUpdateOffer::mac_declined_does_nothing_data()
{
    QTest::addColumn<bool>("escape");
    QTest::newRow("No") << false;
    QTest::newRow("Escape") << true;
}

void TestUpdateOffer::mac_declined_does_nothing()
{
    QFETCH(bool, escape);
    m_fake->kind = Platform::System::MacOS;
    MessageBoxAnswerer answerer(escape ? MessageBoxAnswerer::press_escape() : answer_with(QMessageBox::No));
    // This manifest has no download_url, yet MacOS still asks, because its Yes only opens a page.
    m_window->handle_update(manifest(R"({"version": "1.1"})"));
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY(m_opened.isEmpty());
    QVERIFY(m_window->isVisible());
}

// When open_url returns false, a second box reports the failure. Unlike the offer, it is a warning
// parented on the window.
void TestUpdateOffer::mac_browser_failure_is_reported()
{
    m_fake->kind = Platform::System::MacOS;
    m_open_result = false;
    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes));
    m_window->handle_update(manifest(R"({"version": "1.3"})"));
    QCOMPARE(answerer.boxes.size(), 2);
    const MessageBoxAnswerer::Box &error = answerer.boxes.at(1);
    QCOMPARE(error.title, QStringLiteral("Update Error"));
    QVERIFY2(error.text.startsWith(QStringLiteral("Failed to process update: ")), qPrintable(error.text));
    QCOMPARE(error.icon, QMessageBox::Warning);
    QCOMPARE(error.parent, m_window.get());
}

// Missing, empty and null download_url all count as no address. On Windows that means no question
// at all.
void TestUpdateOffer::windows_without_an_address_asks_nothing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("missing") << QByteArray(R"({"version": "1.3"})");
    QTest::newRow("empty") << QByteArray(R"({"version": "1.3", "download_url": ""})");
    QTest::newRow("null") << QByteArray(R"({"version": "1.3", "download_url": null})");
}

void TestUpdateOffer::windows_without_an_address_asks_nothing()
{
    QFETCH(QByteArray, json);
    m_fake->kind = Platform::System::Windows;
    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes));
    m_window->handle_update(manifest(json));
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(m_window->isVisible());
}

// Answering No must not start a download. Other requests such as the heartbeat may appear, so only
// the package path is checked.
void TestUpdateOffer::windows_no_leaves_everything_as_it_was()
{
    m_fake->kind = Platform::System::Windows;
    MessageBoxAnswerer answerer(answer_with(QMessageBox::No));
    const QString address = m_server->base_url() + QStringLiteral("/kestrune_update.zip");
    m_window->handle_update(manifest(QByteArray(R"({"version": "1.3", "download_url": ")") + address.toUtf8() + "\"}"));
    QCOMPARE(answerer.boxes.size(), 1);
    QVERIFY(m_window->isVisible());
    for (const FakeServer::Request &request : m_server->requests())
        QVERIFY(request.path != "/kestrune_update.zip");
    QVERIFY(m_launcher->script_path.isEmpty());
}

void TestUpdateOffer::windows_yes_installs_with_the_window_hidden()
{
    m_fake->kind = Platform::System::Windows;
    const QByteArray package = make_zip({{"Kestrune.EXE", "new version"}});
    m_server->route("/kestrune_update.zip", [package](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.body = package;
        return reply;
    });
    const QString address = m_server->base_url() + QStringLiteral("/kestrune_update.zip");
    // The runtime address and signature are inserted as values rather than spliced into JSON text,
    // so no quoting is needed.
    QJsonObject update_data = manifest(R"({"version": "1.3"})");
    update_data.insert(QStringLiteral("download_url"), address);
    update_data.insert(QStringLiteral("signature"), test_signature(package));

    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes));
    m_window->handle_update(update_data);
    QCOMPARE(answerer.boxes.size(), 1);
    // A successful install leaves the window hidden, because the launcher recorded an exit and the
    // process would end here.
    QVERIFY(!m_window->isVisible());
    // The executable is found in the extracted cwd under its own capitalisation, "Kestrune.EXE".
    QCOMPARE(m_launcher->executable_path, QDir(m_fake->cwd).filePath(QStringLiteral("Kestrune.EXE")));
    QVERIFY(m_launcher->exited);
}

// The package holds no executable, so the install fails after the user says Yes. The answer
// callback reads visibility at the moment the error box appears, proving the window was hidden
// during the install and shown again afterwards. Work and temp must end empty.
void TestUpdateOffer::windows_failed_install_shows_the_window_again()
{
    m_fake->kind = Platform::System::Windows;
    const QByteArray package = make_zip({{"readme.txt", "no program here"}});
    m_server->route("/kestrune_update.zip", [package](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.body = package;
        return reply;
    });
    QJsonObject update_data = manifest(R"({"version": "1.1"})");
    update_data.insert(QStringLiteral("download_url"), m_server->base_url() + QStringLiteral("/kestrune_update.zip"));
    update_data.insert(QStringLiteral("signature"), test_signature(package));

    bool hidden_during_install = false;
    MessageBoxAnswerer answerer([&](QMessageBox &box) {
        if (box.windowTitle() == QLatin1String("Update Error"))
            hidden_during_install = !m_window->isVisible();
        // Every box gets the Yes answer. The error box has no Yes button, so it falls back to its
        // default.
        answer_with(QMessageBox::Yes)(box);
    });
    m_window->handle_update(update_data);
    QCOMPARE(answerer.boxes.size(), 2);
    const MessageBoxAnswerer::Box &error = answerer.boxes.at(1);
    QCOMPARE(error.title, QStringLiteral("Update Error"));
    QCOMPARE(error.text, QStringLiteral("Failed to install update: No executable found in update package"));
    QCOMPARE(error.icon, QMessageBox::Warning);
    QCOMPARE(error.parent, m_window.get());
    QVERIFY(hidden_during_install);
    QVERIFY(m_window->isVisible());
    QCOMPARE(QDir(m_fake->cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QDir(m_root->filePath(QStringLiteral("temp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(!m_launcher->exited);
}

// Platforms other than MacOS and Windows get no box and no browser, even with a download address.
void TestUpdateOffer::other_systems_are_offered_nothing()
{
    m_fake->kind = Platform::System::Other;
    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes));
    m_window->handle_update(manifest(R"({"version": "1.3", "download_url": "http://127.0.0.1:9/x.zip"})"));
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(m_opened.isEmpty());
}

// The version is sent as the number 1.3, not a string, and it still leads to an offer. Right after
// show, neither thread has started, because starting waits for the event loop. wait_for_boxes
// turns the loop until the offer appears. Then the heartbeat and the update check are each seen
// exactly once.
void TestUpdateOffer::start_up_check_reaches_the_offer()
{
    m_fake->kind = Platform::System::MacOS;
    m_server->route("/vem/", [](const FakeServer::Request &) { return FakeServer::Reply::json(R"({"version": 1.3})"); });
    // Shown, but the event loop has not turned yet: nothing has started.
    QVERIFY(!m_window->update_check_thread->isRunning() && !m_window->update_check_thread->isFinished());
    QVERIFY(!m_window->logging_thread->isRunning() && !m_window->logging_thread->isFinished());
    QCOMPARE(m_server->request_count(), 0);

    MessageBoxAnswerer answerer(answer_with(QMessageBox::No));
    QVERIFY(answerer.wait_for_boxes(1));
    QCOMPARE(answerer.boxes.first().title, QStringLiteral("Update Available"));
    // The heartbeat started on the same turn; each asked exactly once.
    auto count = [this](const QByteArray &path) {
        int n = 0;
        for (const FakeServer::Request &request : m_server->requests())
            n += request.path == path ? 1 : 0;
        return n;
    };
    QVERIFY(wait_until([&] { return count("/vem/log") == 1; }));
    QVERIFY(m_window->update_check_thread->wait(5000));
    QCOMPARE(count("/vem/"), 1);
    QCOMPARE(answerer.boxes.size(), 1);
}

// The update check reply is delayed 10 seconds, so the check is still running when the window
// closes. close must return within 3 seconds with the thread finished. Posted events are then
// flushed, so any result the thread queued before ending would show up as a box. None may appear.
void TestUpdateOffer::closing_during_the_check_ends_it_without_an_offer()
{
    m_fake->kind = Platform::System::MacOS;
    m_server->route("/vem/", [](const FakeServer::Request &) {
        FakeServer::Reply reply = FakeServer::Reply::json(R"({"version": "1.3"})");
        reply.delay = 10s;
        return reply;
    });
    MessageBoxAnswerer answerer(answer_with(QMessageBox::Yes));
    QVERIFY(wait_until([this] {
        for (const FakeServer::Request &request : m_server->requests())
            if (request.path == "/vem/")
                return true;
        return false;
    }));
    QVERIFY(m_window->update_check_thread->isRunning());

    QElapsedTimer timer;
    timer.start();
    QVERIFY(m_window->close());
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(m_window->update_check_thread->isFinished());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(answerer.boxes.isEmpty());
    QVERIFY(m_opened.isEmpty());
}

QTEST_MAIN(TestUpdateOffer)
#include "tst_update_offer.moc"
