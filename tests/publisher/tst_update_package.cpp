/*
 * Tests the pieces the installer builds on. confine_member_name turns archive names into relative
 * paths. UpdatePackage opens an in-memory zip, lists its members, picks the first .exe and
 * extracts it under a folder. update_signature checks Base64 signatures and decodes keys. An
 * external signing tool, run through QProcess, must agree with them. Archives come from make_zip,
 * and signatures and keys from the test fixtures. open and extract_to report failures through a
 * QString out-parameter and return false.
 */
#include "UpdateFixtures.h"

#include "publisher/UpdatePackage.h"
#include "publisher/UpdateSignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestUpdatePackage : public QObject
{
    Q_OBJECT

private slots:
    void confines_member_names_data();
    void confines_member_names();
    void picks_the_first_executable_data();
    void picks_the_first_executable();
    void extracts_every_member_inside_the_folder();
    void replaces_existing_files();
    void refuses_what_is_not_a_zip_archive();
    void reports_a_file_it_cannot_write();
    void verifies_signatures_data();
    void verifies_signatures();
    void decodes_public_keys_data();
    void decodes_public_keys();
    void signing_tool_round_trip();
};

// Backslashes become slashes, while roots, drive prefixes, "." and ".." components are dropped
// rather than resolved. For example, "a/../../b.txt" loses both ".." and keeps "a/b.txt". "../.."
// and "C:\" leave an empty name. Only whole "." and ".." components are removed, so "..a" and
// "c.." stay.
void TestUpdatePackage::confines_member_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("confined");
    QTest::newRow("plain") << "SETUP.EXE" << "SETUP.EXE";
    QTest::newRow("folder") << "bin/app.exe" << "bin/app.exe";
    QTest::newRow("backslashes") << "bin\\tools\\x.dll" << "bin/tools/x.dll";
    QTest::newRow("parent at start") << "../evil.txt" << "evil.txt";
    QTest::newRow("parents inside") << "a/../../b.txt" << "a/b.txt";
    QTest::newRow("dots") << "./a/./b" << "a/b";
    QTest::newRow("absolute") << "/etc/x.txt" << "etc/x.txt";
    QTest::newRow("drive with slash") << "C:/Windows/x.txt" << "Windows/x.txt";
    QTest::newRow("drive with backslash") << "d:\\x.txt" << "x.txt";
    QTest::newRow("drive relative") << "c:x.txt" << "x.txt";
    QTest::newRow("network path") << "\\\\server\\share\\x.txt" << "server/share/x.txt";
    QTest::newRow("folder entry") << "sub/dir/" << "sub/dir";
    QTest::newRow("only parents") << "../.." << "";
    QTest::newRow("only a drive") << "C:\\" << "";
    QTest::newRow("dotted names stay") << "..a/.b/c.." << "..a/.b/c..";
}

void TestUpdatePackage::confines_member_names()
{
    QFETCH(QString, name);
    QFETCH(QString, confined);
    QCOMPARE(confine_member_name(name), confined);
}

// The first member whose name ends in .exe, in any case and in archive order, wins. A folder entry
// named "old.exe/" does not count. With no such member the result is empty.
void TestUpdatePackage::picks_the_first_executable_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("executable");
    QTest::newRow("capital letters") << QStringList{"readme.txt", "SETUP.EXE", "other.exe"} << "SETUP.EXE";
    QTest::newRow("mixed case in a folder") << QStringList{"lib/a.dll", "bin/Kestrune.ExE"} << "bin/Kestrune.ExE";
    QTest::newRow("folder named like one") << QStringList{"old.exe/", "old.exe/new.exe"} << "old.exe/new.exe";
    QTest::newRow("none") << QStringList{"readme.exe.txt", "exe", "a.ex"} << "";
}

void TestUpdatePackage::picks_the_first_executable()
{
    QFETCH(QStringList, names);
    QFETCH(QString, executable);
    std::vector<ZipMember> members;
    for (const QString &name : names)
        members.push_back({name, "x", false, name.endsWith(u'/')});
    const QByteArray zip = make_zip(members);
    UpdatePackage package;
    QString error;
    QVERIFY2(package.open(zip.constData(), zip.size(), &error), qPrintable(error));
    // member_names keeps archive order and the raw names, folder slashes included.
    QCOMPARE(package.member_names(), names);
    QCOMPARE(package.first_executable(), executable);
}

// Each hostile name is confined under work. The member flagged as a symlink (third field) is
// written as a plain file holding its target text. The member named ".." confines to an empty name
// and produces nothing.
void TestUpdatePackage::extracts_every_member_inside_the_folder()
{
    QTemporaryDir root;
    const QString work = root.filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(work));
    const QByteArray zip = make_zip({
        {"bin/App.EXE", "new program"},
        {"empty/", {}, false, true},
        {"../up.txt", "up"},
        {"..\\..\\back.txt", "back"},
        {"/abs.txt", "abs"},
        {"C:/drive.txt", "drive"},
        {"link", "../outside.txt", true},
        {"..", "nothing"},
    });
    UpdatePackage package;
    QString error;
    QVERIFY2(package.open(zip.constData(), zip.size(), &error), qPrintable(error));
    QVERIFY2(package.extract_to(work, &error), qPrintable(error));

    const QDir dir(work);
    const QList<std::pair<QString, QByteArray>> expected{
        {"bin/App.EXE", "new program"}, {"up.txt", "up"},     {"back.txt", "back"},
        {"abs.txt", "abs"},             {"drive.txt", "drive"}, {"link", "../outside.txt"},
    };
    for (const auto &[name, data] : expected) {
        QFile file(dir.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), data);
    }
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("empty"))).isDir());
    const QFileInfo link(dir.filePath(QStringLiteral("link")));
    QVERIFY(!link.isSymLink());
    QVERIFY(link.isFile());
    // Nothing landed beside the working folder.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("work")});
}

// The old file is longer than the new content, so a leftover tail would show if extraction
// overwrote without truncating.
void TestUpdatePackage::replaces_existing_files()
{
    QTemporaryDir work;
    QFile old(work.filePath(QStringLiteral("data.txt")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older and longer text");
    old.close();
    const QByteArray zip = make_zip({{"data.txt", "new"}});
    UpdatePackage package;
    QString error;
    QVERIFY(package.open(zip.constData(), zip.size(), &error));
    QVERIFY2(package.extract_to(work.path(), &error), qPrintable(error));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("new"));
}

void TestUpdatePackage::refuses_what_is_not_a_zip_archive()
{
    // Both an empty buffer and an HTML page must fail with a message and leave no member names.
    for (const QByteArray &data : {QByteArray(), QByteArray("<html>Not found</html>")}) {
        UpdatePackage package;
        QString error;
        QVERIFY(!package.open(data.constData(), data.size(), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(package.member_names().isEmpty());
    }
}

// A folder where the member's file should go makes the write fail, and the error must name that
// member.
void TestUpdatePackage::reports_a_file_it_cannot_write()
{
    QTemporaryDir work;
    // A folder stands where the member's file would go.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("app.exe")));
    const QByteArray zip = make_zip({{"app.exe", "x"}});
    UpdatePackage package;
    QString error;
    QVERIFY(package.open(zip.constData(), zip.size(), &error));
    QVERIFY(!package.extract_to(work.path(), &error));
    QVERIFY2(error.contains(QStringLiteral("app.exe")), qPrintable(error));
}

void TestUpdatePackage::verifies_signatures_data()
{
    QTest::addColumn<QByteArray>("signed_data");
    QTest::addColumn<QByteArray>("checked_data");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");
    const QByteArray package = make_zip({{"SETUP.EXE", "program"}});
    QByteArray tampered = package;
    // Flips the lowest bit of the middle byte. For a 100-byte archive that is byte 50, which is
    // enough to break the signature.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 1);
    const QString signature = test_signature(package);
    const QByteArray key = test_public_key();
    QByteArray other_key = key;
    other_key[0] = char(other_key[0] ^ 1);

    QTest::newRow("valid") << package << package << signature << key << true;
    // Signing zero bytes is still valid, so an empty package is rejected by later steps, not by
    // the signature check.
    QTest::newRow("empty package signed") << QByteArray() << QByteArray() << test_signature({}) << key << true;
    QTest::newRow("tampered package") << package << tampered << signature << key << false;
    QTest::newRow("signature of another package") << package << package << test_signature("other") << key << false;
    QTest::newRow("other key") << package << package << signature << other_key << false;
    QTest::newRow("no key built in") << package << package << signature << QByteArray() << false;
    QTest::newRow("missing signature") << package << package << QString() << key << false;
    QTest::newRow("not Base64") << package << package << QStringLiteral("!!not base64!!") << key << false;
    // The signature text is cut to 40 characters, and in the next row four Base64 characters are
    // appended. Both must fail, so the decoded signature has to be exactly the right length.
    QTest::newRow("cut short") << package << package << signature.left(40) << key << false;
    QTest::newRow("trailing garbage") << package << package << signature + QStringLiteral("AAAA") << key << false;
}

void TestUpdatePackage::verifies_signatures()
{
    QFETCH(QByteArray, checked_data);
    QFETCH(QString, signature);
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);
    QCOMPARE(update_signature::verify(checked_data.constData(), checked_data.size(), signature, key), valid);
}

// Only Base64 that decodes to 32 bytes yields a key. "AAAA" decodes to 3 bytes and yields an empty
// key rather than a short one.
void TestUpdatePackage::decodes_public_keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::newRow("test key") << QString::fromLatin1(test_public_key().toBase64()) << 32;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("too short") << QStringLiteral("AAAA") << 0;
    QTest::newRow("not Base64") << QStringLiteral("***") << 0;
}

void TestUpdatePackage::decodes_public_keys()
{
    QFETCH(QString, text);
    QFETCH(int, size);
    QCOMPARE(update_signature::decode_public_key(text).size(), size);
}

// keygen writes a private key file readable by neither group nor others and prints the public key.
// A second keygen on the same file exits with 1 and prints nothing. sign prints a signature that
// update_signature accepts, and the tool's verify prints "valid" only for the matching key.
void TestUpdatePackage::signing_tool_round_trip()
{
    QTemporaryDir dir;
    const QString tool = QStringLiteral(KESTRUNE_SIGN_TOOL);
    const QString key_file = dir.filePath(QStringLiteral("release.key"));
    // Returns trimmed stdout. On a 30-second timeout or an unexpected exit code it logs stderr and
    // returns "<failed>", so the following comparison fails visibly.
    auto run = [&tool](const QStringList &arguments, int expected_code) {
        QProcess process;
        process.start(tool, arguments);
        if (!process.waitForFinished(30000) || process.exitCode() != expected_code) {
            qWarning() << arguments << process.readAllStandardError();
            return QByteArray("<failed>");
        }
        return process.readAllStandardOutput().trimmed();
    };

    const QByteArray public_key = run({"keygen", key_file}, 0);
    QCOMPARE(update_signature::decode_public_key(QString::fromLatin1(public_key)).size(), 32);
    // Masks out all but the group and other read bits; the result must be empty.
    QCOMPARE(QFileInfo(key_file).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    // An existing key is never replaced.
    QCOMPARE(run({"keygen", key_file}, 1), QByteArray());
    QCOMPARE(run({"public-key", key_file}, 0), public_key);

    const QByteArray package = make_zip({{"SETUP.EXE", "program"}});
    const QString package_file = dir.filePath(QStringLiteral("kestrune_update.zip"));
    QFile out(package_file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(package);
    out.close();
    const QByteArray signature = run({"sign", key_file, package_file}, 0);
    QVERIFY(update_signature::verify(package.constData(), package.size(), QString::fromLatin1(signature),
                                     update_signature::decode_public_key(QString::fromLatin1(public_key))));
    QCOMPARE(run({"verify", QString::fromLatin1(public_key), package_file, QString::fromLatin1(signature)}, 0),
             QByteArray("valid"));
    const QString test_key = QString::fromLatin1(test_public_key().toBase64());
    QCOMPARE(run({"verify", test_key, package_file, QString::fromLatin1(signature)}, 1), QByteArray());
}

QTEST_GUILESS_MAIN(TestUpdatePackage)
#include "tst_update_package.moc"
