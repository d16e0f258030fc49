/*
 * Tests the app-data folder lookup, the persistent user identifier and window centring, each
 * against a FakePlatform installed through ScopedPlatform. get_or_create_user_id is checked on
 * first creation and reuse, against files of several kinds of content, with an unreadable file,
 * and with a folder that cannot be created. Temporary directories keep each case's files apart.
 */
#include "app/AppGlobals.h"
#include "app/MainWindow.h"

#include "FakePlatform.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestAppGlobals : public QObject
{
    Q_OBJECT

private:
    // Returns empty bytes when the file cannot be opened, which also covers a missing file.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        // A failing QVERIFY here returns only from this helper; the failure is recorded and the
        // calling test goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }

private slots:
    void app_data_dir_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("localappdata");
        QTest::addColumn<QString>("expected");
        // On Windows, LOCALAPPDATA decides the folder. Without it, and on other systems, the
        // fake's data_dir "/data" is used and LOCALAPPDATA is ignored.
        QTest::newRow("windows") << int(Platform::System::Windows) << "C:/Users/a/AppData/Local"
                                 << "C:/Users/a/AppData/Local/Kestrune";
        QTest::newRow("windows without LOCALAPPDATA") << int(Platform::System::Windows) << "" << "/data/Kestrune";
        // The macOS expectation relies on the fake's home directory.
        QTest::newRow("macos") << int(Platform::System::MacOS) << "" << "/home/tester/Library/Application Support/Kestrune";
        QTest::newRow("other") << int(Platform::System::Other) << "ignored" << "/data/Kestrune";
    }
    void app_data_dir()
    {
        QFETCH(int, kind);
        QFETCH(QString, localappdata);
        QFETCH(QString, expected);
        auto fake = std::make_shared<FakePlatform>();
        fake->kind = Platform::System(kind);
        fake->data_dir = QStringLiteral("/data");
        // Leaving the variable out of the fake environment is how the unset case is made.
        if (!localappdata.isEmpty())
            fake->environment.insert(QStringLiteral("LOCALAPPDATA"), localappdata);
        ScopedPlatform scope(fake);
        QCOMPARE(get_app_data_dir(), expected);
    }

    void first_start_creates_and_later_starts_reuse()
    {
        QTemporaryDir tmp;
        auto fake = std::make_shared<FakePlatform>();
        // The nested path shows that missing folders are created on first start.
        fake->data_dir = tmp.path() + QStringLiteral("/deep/share");
        ScopedPlatform scope(fake);

        const QJsonValue id = get_or_create_user_id();
        const QString file = fake->data_dir + QStringLiteral("/Kestrune/user.json");
        QVERIFY(id.isString());
        // A lowercase version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
        // b.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(id.toString())
                    .hasMatch());
        const QByteArray text = read(file);
        // The 13 characters of {"user_id": ", the 36 of the UUID and the 2 of "} make 51.
        QCOMPARE(text.size(), 51);
        QCOMPARE(text, QByteArray("{\"user_id\": \"" + id.toString().toLatin1() + "\"}"));
        QCOMPARE(QJsonDocument::fromJson(text).object().value(QStringLiteral("user_id")), id);

        // A second call reads the stored identifier and leaves the file byte for byte as it was.
        QCOMPARE(get_or_create_user_id(), id);
        QCOMPARE(read(file), text);
    }

    void existing_identifier_kept_whatever_its_type_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QJsonValue>("expected");
        // Whatever JSON value is stored under user_id is returned unchanged: text that is not a
        // UUID, a number, or null.
        QTest::newRow("text, not a uuid") << QByteArray("{\"user_id\":\"not-a-uuid\"}") << QJsonValue(QStringLiteral("not-a-uuid"));
        QTest::newRow("number") << QByteArray("{ \"user_id\" : 17 ,\n \"x\": 1}") << QJsonValue(17);
        QTest::newRow("null") << QByteArray("{\"user_id\": null}") << QJsonValue(QJsonValue::Null);
    }
    void existing_identifier_kept_whatever_its_type()
    {
        QFETCH(QByteArray, content);
        QFETCH(QJsonValue, expected);
        QTemporaryDir tmp;
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = tmp.path();
        ScopedPlatform scope(fake);
        QVERIFY(QDir().mkpath(tmp.path() + QStringLiteral("/Kestrune")));
        const QString file = tmp.path() + QStringLiteral("/Kestrune/user.json");
        write(file, content);

        QCOMPARE(get_or_create_user_id(), expected);
        QCOMPARE(read(file), content); // not rewritten
    }

    void unusable_file_replaced_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A non-object, broken JSON, an object without user_id and an empty file all count as
        // unusable.
        QTest::newRow("array") << QByteArray("[\"user_id\"]");
        QTest::newRow("invalid") << QByteArray("{\"user_id\": ");
        QTest::newRow("no member") << QByteArray("{\"id\": \"x\", \"other\": 2}");
        QTest::newRow("empty") << QByteArray();
    }
    void unusable_file_replaced()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir tmp;
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = tmp.path();
        ScopedPlatform scope(fake);
        QVERIFY(QDir().mkpath(tmp.path() + QStringLiteral("/Kestrune")));
        const QString file = tmp.path() + QStringLiteral("/Kestrune/user.json");
        write(file, content);

        const QJsonValue id = get_or_create_user_id();
        QVERIFY(id.isString());
        // The replaced file holds exactly the text that user_json_text builds for the new
        // identifier.
        QCOMPARE(read(file), user_json_text(id.toString()));
    }

    void unwritable_file_gives_an_identifier_for_this_run()
    {
        QTemporaryDir tmp;
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = tmp.path();
        ScopedPlatform scope(fake);
        // user.json is a directory: it can be neither read nor written.
        QVERIFY(QDir().mkpath(tmp.path() + QStringLiteral("/Kestrune/user.json")));
        // With no readable or writable file, each call makes a new identifier, so two calls
        // differ.
        const QJsonValue a = get_or_create_user_id();
        const QJsonValue b = get_or_create_user_id();
        QVERIFY(a.isString() && b.isString());
        QCOMPARE(a.toString().size(), 36);
        QVERIFY(a != b);
    }

    void directory_that_cannot_be_created()
    {
        QTemporaryDir tmp;
        // A plain file where the data folder should be makes creating the folder fail.
        write(tmp.path() + QStringLiteral("/blocker"), "file, not a folder");
        auto fake = std::make_shared<FakePlatform>();
        fake->data_dir = tmp.path() + QStringLiteral("/blocker");
        ScopedPlatform scope(fake);
        const QJsonValue id = get_or_create_user_id();
        // A 36-character identifier still comes back.
        QCOMPARE(id.toString().size(), 36);
    }

    void centring_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QPoint>("expected");
        // Expected positions are half the size difference, rounded down: (1920-1024)/2 = 448 and
        // (1080-768)/2 = 156.
        QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(448, 156);
        QTest::newRow("1024x768") << QSize(1024, 768) << QPoint(0, 0);
        // Negative differences also round down: -1 gives -1 and -68 gives -34, while +1 gives 0.
        QTest::newRow("narrower by one") << QSize(1023, 767) << QPoint(-1, -1);
        QTest::newRow("narrower by two") << QSize(1022, 700) << QPoint(-1, -34);
        QTest::newRow("odd") << QSize(1025, 769) << QPoint(0, 0);
    }
    void centring()
    {
        QFETCH(QSize, screen);
        QFETCH(QPoint, expected);
        QCOMPARE(centred_position(screen, QSize(1024, 768)), expected);
    }
};

// No GUI is needed, so the guiless main runs these tests.
QTEST_GUILESS_MAIN(TestAppGlobals)
#include "tst_app_globals.moc"
