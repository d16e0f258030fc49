/*
 * Runs UpdateInstaller end to end against a fake HTTP server, a fake Windows platform and a
 * launcher that records what it is asked to do. Each test gets a fresh temporary root with a
 * "work" folder, which is the fake current directory, and a "temp" folder, which is named by the
 * TEMP variable. The install helper serves a zip at a fixed path and calls install with its URL
 * and a signature. An empty optional means success, and anything else is the error text. Tests
 * then check the folders, the recorded script and executable paths, and whether the launcher was
 * told to exit.
 */
#include "FakePlatform.h"
#include "FakeServer.h"
#include "RecordingLauncher.h"
#include "StdoutCapture.h"
#include "UpdateFixtures.h"

#include "app/AppGlobals.h"
#include "publisher/CleanupScript.h"
#include "publisher/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns the entry names of dir, hidden ones included and "." and ".." left out, so a stray
// package or script shows up in comparisons. The names are sorted case-sensitively by QDir::Name,
// so capitals come first: "SETUP.EXE" sorts before "lib.dll" because 'S' is below 'l'.
QStringList entries(const QString &dir)
{
    QStringList names;
    QDir base(dir);
    for (const QFileInfo &info : base.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        names.append(info.fileName());
    return names;
}

// Calls qFatal when the file cannot be opened, which stops the whole run, because any later
// assertion would be meaningless after a setup failure.
void write_file(const QString &path, const QByteArray &data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(data);
}

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installs_and_hands_over();
    void finds_the_executable_where_it_was_extracted_data();
    void finds_the_executable_where_it_was_extracted();
    void fails_and_cleans_up_data();
    void fails_and_cleans_up();
    void refuses_addresses_other_than_http_data();
    void refuses_addresses_other_than_http();
    void fails_when_the_download_fails();
    void refuses_paths_the_script_cannot_carry_data();
    void refuses_paths_the_script_cannot_carry();
    void writes_its_progress_in_debug_mode();

private:
    // Serves `package` and runs the installation with the test key.
    std::optional<QString> install(const QByteArray &package, const QString &signature,
                                   const QByteArray &key = test_public_key());

    // Owns the temporary root. Resetting it in cleanup deletes both work and temp, so no test sees
    // files left by another.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_work;
    QString m_temp;
    std::unique_ptr<ScopedPlatform> m_platform;
    std::unique_ptr<FakeServer> m_server;
    // Shared with each UpdateInstaller built in a test, so the test can read the fields it
    // recorded after install returns.
    std::shared_ptr<RecordingLauncher> m_launcher;
};

// Runs before every test. The fake platform's values feed the expected clean-up script. pid 4242
// becomes process_id, and the last component of argv0, "kestrune.exe", becomes executable_name.
// executable_path joins that name onto cwd (work), not onto the argv0 folder.
void TestUpdateInstaller::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_work = m_root->filePath(QStringLiteral("work"));
    m_temp = m_root->filePath(QStringLiteral("temp"));
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(QDir().mkpath(m_temp));
    auto fake = std::make_shared<FakePlatform>();
    fake->kind = Platform::System::Windows;
    fake->cwd = m_work;
    fake->pid = 4242;
    fake->argv0 = QStringLiteral("C:\\Apps\\Kestrune\\kestrune.exe");
    fake->environment.insert(QStringLiteral("TEMP"), m_temp);
    m_platform = std::make_unique<ScopedPlatform>(fake);
    m_server = std::make_unique<FakeServer>();
    m_launcher = std::make_shared<RecordingLauncher>();
}

// Tears down in reverse order of creation: server first, then the platform, and the root folder
// last, deleting its contents.
void TestUpdateInstaller::cleanup()
{
    m_server.reset();
    m_platform.reset();
    m_root.reset();
}

// The route lambda captures package by value, so the reply body outlives this call's argument. The
// key defaults to the test key, so only rows that test a wrong or empty key pass one.
std::optional<QString> TestUpdateInstaller::install(const QByteArray &package, const QString &signature,
                                                    const QByteArray &key)
{
    m_server->route("/kestrune_update.zip", [package](const FakeServer::Request &) {
        FakeServer::Reply reply;
        reply.body = package;
        reply.headers = {{"Content-Type", "application/zip"}};
        return reply;
    });
    UpdateInstaller installer(m_launcher, key);
    return installer.install(m_server->base_url() + QStringLiteral("/kestrune_update.zip"), signature);
}

void TestUpdateInstaller::installs_and_hands_over()
{
    // The member list includes a folder entry, "bin/", with the fourth field marking a directory.
    // This checks that folders are created as well as files.
    const QByteArray package = make_zip({{"README.txt", "read me"}, {"bin/", {}, false, true}, {"bin/SETUP.EXE", "new"}});
    const std::optional<QString> failure = install(package, test_signature(package));
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));

    // Only the archive's members land in work. The downloaded zip is not there; it goes to temp.
    QCOMPARE(entries(m_work), (QStringList{"README.txt", "bin"}));
    QCOMPARE(entries(m_work + QStringLiteral("/bin")), QStringList{"SETUP.EXE"});

    // The expected script is built with the same CleanupScript type, so the byte comparison checks
    // the field values, not a copy of the encoding. encoded() returns an optional, and value()
    // would throw if encoding were refused.
    CleanupScript expected;
    expected.process_id = 4242;
    expected.marker_path = m_work + QStringLiteral("/keepold");
    expected.executable_name = QStringLiteral("kestrune.exe");
    expected.executable_path = m_work + QStringLiteral("/kestrune.exe");
    expected.package_path = m_temp + QStringLiteral("/kestrune_update.zip");
    // The script goes to TEMP as a .bat file, next to the package it will later remove.
    QCOMPARE(m_launcher->script_path, m_temp + QStringLiteral("/kestrune_cleanup.bat"));
    QCOMPARE(m_launcher->script_bytes, expected.encoded().value());
    QCOMPARE(m_launcher->executable_path, m_work + QStringLiteral("/bin/SETUP.EXE"));
    // exited is set only when the installer asks the launcher to end the running process, after
    // both launches succeed.
    QVERIFY(m_launcher->exited);
    // The package stays for the script to delete once the program has ended.
    QFile kept(expected.package_path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), package);
    // A successful install downloads the package exactly once.
    QCOMPARE(m_server->request_count(), 1);
}

// Each row gives a member name and where it must end up under work. Case is kept, and roots, drive
// letters and ".." components are stripped. For example, "C:\Program Files\Kestrune\new.exe" lands
// at "Program Files/Kestrune/new.exe", and "../../new.exe" lands at "new.exe".
void TestUpdateInstaller::finds_the_executable_where_it_was_extracted_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("extracted");
    QTest::newRow("capital letters") << "KESTRUNE.EXE" << "KESTRUNE.EXE";
    QTest::newRow("in a folder") << "app/v2/Kestrune.Exe" << "app/v2/Kestrune.Exe";
    QTest::newRow("parent components") << "../../new.exe" << "new.exe";
    QTest::newRow("absolute") << "/opt/new.exe" << "opt/new.exe";
    QTest::newRow("drive letter") << "C:\\Program Files\\Kestrune\\new.exe" << "Program Files/Kestrune/new.exe";
}

void TestUpdateInstaller::finds_the_executable_where_it_was_extracted()
{
    QFETCH(QString, member);
    QFETCH(QString, extracted);
    // "notes.txt" before the member and "later.exe" after it check that the first member ending in
    // .exe, in archive order, is the one launched.
    const QByteArray package = make_zip({{"notes.txt", "n"}, {member, "new"}, {"later.exe", "not this one"}});
    const std::optional<QString> failure = install(package, test_signature(package));
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    const QString expected = m_work + u'/' + extracted;
    QCOMPARE(m_launcher->executable_path, expected);
    QVERIFY(QFileInfo(expected).isFile());
    // Only temp and work remain in the root, so no member escaped work even when its name climbed
    // with "..".
    QCOMPARE(entries(m_root->path()), (QStringList{"temp", "work"}));
}

// launch_failure picks which launcher step fails. extracted is what must stay in work. Only the
// launch failures come after extraction, so only those rows keep files, listed in case-sensitive
// order. Every earlier failure leaves work empty.
void TestUpdateInstaller::fails_and_cleans_up_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("launch_failure"); // "script", "executable" or empty
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("extracted");

    const QByteArray good = make_zip({{"lib.dll", "l"}, {"SETUP.EXE", "new"}});
    const QByteArray no_executable = make_zip({{"readme.txt", "r"}, {"tools/setup.ex_", "x"}});
    const QByteArray not_zip = "<html>Service unavailable</html>";
    const QByteArray key = test_public_key();
    const QStringList nothing;

    QTest::newRow("no executable") << no_executable << test_signature(no_executable) << key << QString()
                                   << "No executable found in update package" << nothing;
    QTest::newRow("wrong signature") << good << test_signature(no_executable) << key << QString()
                                     << "Update package signature is invalid" << nothing;
    QTest::newRow("missing signature") << good << QString() << key << QString()
                                       << "Update package signature is invalid" << nothing;
    // An empty key makes every signature invalid rather than skipping the check.
    QTest::newRow("no key built in") << good << test_signature(good) << QByteArray() << QString()
                                     << "Update package signature is invalid" << nothing;
    // The HTML body is validly signed, so it passes the signature check and then fails as an
    // archive. Here the signature is checked against the raw download before the zip is parsed.
    QTest::newRow("not a zip archive") << not_zip << test_signature(not_zip) << key << QString()
                                       << "The update package is not a valid zip archive" << nothing;
    QTest::newRow("script cannot start") << good << test_signature(good) << key << "script"
                                         << "cmd is missing" << QStringList{"SETUP.EXE", "lib.dll"};
    QTest::newRow("new version cannot start") << good << test_signature(good) << key << "executable"
                                              << "not a valid program" << QStringList{"SETUP.EXE", "lib.dll"};
}

void TestUpdateInstaller::fails_and_cleans_up()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, signature);
    QFETCH(QByteArray, key);
    QFETCH(QString, launch_failure);
    QFETCH(QString, error);
    QFETCH(QStringList, extracted);
    // The failure is set on the launcher before install runs, so the installer meets it at the
    // matching step.
    if (launch_failure == QLatin1String("script"))
        m_launcher->script_failure = QStringLiteral("cmd is missing");
    else if (launch_failure == QLatin1String("executable"))
        m_launcher->executable_failure = QStringLiteral("not a valid program");
    // A script left by an earlier attempt goes as well.
    write_file(m_temp + QStringLiteral("/kestrune_cleanup.bat"), "old");

    // The stale script written just above must be gone afterwards, along with the downloaded
    // package.
    const std::optional<QString> failure = install(package, signature, key);
    QVERIFY(failure);
    // A prefix match, because the expected text is the start of the message, and for launch
    // failures that start is the launcher's own error.
    QVERIFY2(failure->startsWith(error), qPrintable(*failure));
    QCOMPARE(entries(m_work), extracted);
    // In every row, temp ends empty: the downloaded package and the old script are removed even
    // when the failure comes after extraction.
    QCOMPARE(entries(m_temp), QStringList());
    QVERIFY(!m_launcher->exited);
    // For failures before any launch, the launcher never received a script.
    if (launch_failure.isEmpty())
        QVERIFY(m_launcher->script_path.isEmpty());
}

// Rows cover a local file URL, FTP, a URL without a scheme and an empty string. Each must be
// refused with a message mentioning http.
void TestUpdateInstaller::refuses_addresses_other_than_http_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("ftp") << "ftp://127.0.0.1/kestrune_update.zip";
    QTest::newRow("no scheme") << "127.0.0.1/kestrune_update.zip";
    QTest::newRow("empty") << "";
}

void TestUpdateInstaller::refuses_addresses_other_than_http()
{
    QFETCH(QString, address);
    UpdateInstaller installer(m_launcher, test_public_key());
    // No route is registered and the signature is empty, because refusal must come before any
    // download or signature check; temp and work stay empty.
    const std::optional<QString> failure = installer.install(address, QString());
    QVERIFY(failure);
    QVERIFY2(failure->contains(QStringLiteral("http")), qPrintable(*failure));
    QCOMPARE(entries(m_temp), QStringList());
    QCOMPARE(entries(m_work), QStringList());
}

// The server lives only inside the inner block, so address points at a server that is no longer
// running and the download fails.
void TestUpdateInstaller::fails_when_the_download_fails()
{
    QString address;
    {
        FakeServer gone;
        address = gone.base_url() + QStringLiteral("/kestrune_update.zip");
    }
    UpdateInstaller installer(m_launcher, test_public_key());
    const std::optional<QString> failure = installer.install(address, QString());
    QVERIFY(failure);
    // Only a non-empty message is required, since the wording comes from the failed network
    // request.
    QVERIFY(!failure->isEmpty());
    QCOMPARE(entries(m_temp), QStringList());
    QCOMPARE(entries(m_work), QStringList());
}

// The first two rows put '!' or '%' in the working folder, characters that cmd expands inside
// batch files. The third gives an executable name with letters outside the script's code page.
void TestUpdateInstaller::refuses_paths_the_script_cannot_carry_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("argv0");
    QTest::newRow("exclamation mark in the folder") << "deals!" << "kestrune.exe";
    QTest::newRow("percent sign in the folder") << "100%" << "kestrune.exe";
    QTest::newRow("executable outside the code page") << "plain" << "C:\\Apps\\kestrune-Łódź.exe";
}

void TestUpdateInstaller::refuses_paths_the_script_cannot_carry()
{
    QFETCH(QString, folder);
    QFETCH(QString, argv0);
    // The new folder replaces the fake platform's cwd, and argv0 is replaced as well, so the
    // installer sees these paths when it builds the script.
    const QString work = m_root->filePath(folder);
    QVERIFY(QDir().mkpath(work));
    (*m_platform)->cwd = work;
    (*m_platform)->argv0 = argv0;
    const QByteArray package = make_zip({{"SETUP.EXE", "new"}});

    // The package and signature are valid, so the only reason left to fail is the path. After
    // refusal temp is empty and the launcher was never called.
    const std::optional<QString> failure = install(package, test_signature(package));
    QVERIFY(failure);
    QVERIFY2(failure->startsWith(QStringLiteral("The clean-up script cannot name this path safely")),
             qPrintable(*failure));
    QCOMPARE(entries(m_temp), QStringList());
    QVERIFY(m_launcher->script_path.isEmpty());
    QVERIFY(m_launcher->executable_path.isEmpty());
    QVERIFY(!m_launcher->exited);
}

// DEBUG_MODE is a global flag that turns on the "[DEBUG]" trace on stdout. It is set back to false
// once capture ends so other tests stay quiet. The first install succeeds and prints the full
// trace. The second fails after "checking zip contents" and prints the error line instead of the
// extraction and launch lines.
void TestUpdateInstaller::writes_its_progress_in_debug_mode()
{
    const QByteArray package = make_zip({{"bin/SETUP.EXE", "new"}});
    const QByteArray empty = make_zip({{"readme.txt", "r"}});
    const QString url = m_server->base_url() + QStringLiteral("/kestrune_update.zip");
    DEBUG_MODE = true;
    QByteArray output;
    {
        StdoutCapture capture;
        QVERIFY(!install(package, test_signature(package)));
        QVERIFY(install(empty, test_signature(empty)));
        output = capture.text();
    }
    DEBUG_MODE = false;
    const QStringList expected{
        "[DEBUG] Downloading update from: " + url,
        "[DEBUG] Download completed, checking zip contents...",
        "[DEBUG] Found new executable: bin/SETUP.EXE",
        "[DEBUG] Extraction completed, launching new version...",
        "[DEBUG] Current directory: " + m_work,
        "[DEBUG] Current executable: kestrune.exe",
        "[DEBUG] New executable: " + m_work + "/bin/SETUP.EXE",
        "[DEBUG] Keepold file: " + m_work + "/keepold",
        "[DEBUG] Starting new version and cleaning up...",
        "[DEBUG] Downloading update from: " + url,
        "[DEBUG] Download completed, checking zip contents...",
        "[DEBUG] Error during update installation: No executable found in update package",
        "",
    };
    // Output ends with a newline, so splitting yields a final empty string, which is why expected
    // ends with "".
    QCOMPARE(QString::fromUtf8(output).split(u'\n'), expected);
}

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_update_installer.moc"
