#include "FakePlatform.h"

#include "publisher/CleanupScript.h"
#include "publisher/UpdateInstaller.h"

#include <QTest>

class TestCleanupScript : public QObject
{
    Q_OBJECT

private slots:
    void writes_the_script_byte_for_byte();
    void encodes_in_the_code_page();
    void knows_what_it_can_carry_data();
    void knows_what_it_can_carry();
    void encodes_windows_1252_data();
    void encodes_windows_1252();
    void chooses_the_temporary_folder_data();
    void chooses_the_temporary_folder();
};

void TestCleanupScript::writes_the_script_byte_for_byte()
{
    CleanupScript script;
    script.process_id = 13572;
    script.marker_path = QStringLiteral("C:\\Apps\\Kestrune\\keepold");
    script.executable_name = QStringLiteral("kestrune.exe");
    script.executable_path = QStringLiteral("C:\\Apps\\Kestrune\\kestrune.exe");
    script.package_path = QStringLiteral("C:\\Users\\Ann\\AppData\\Local\\Temp\\kestrune_update.zip");

    const QByteArray expected = "@echo off\r\n"
                                "setlocal enabledelayedexpansion\r\n"
                                ":wait\r\n"
                                "tasklist /FI \"PID eq 13572\" 2>nul | find \"13572\" >nul\r\n"
                                "if !errorlevel! equ 0 (\r\n"
                                "    timeout /t 1 /nobreak >nul\r\n"
                                "    goto wait\r\n"
                                ")\r\n"
                                "if exist \"C:\\Apps\\Kestrune\\keepold\" (\r\n"
                                "    ren \"kestrune.exe\" \"%~n0_old.exe\"\r\n"
                                ") else (\r\n"
                                "    for /l %%x in (1, 1, 10) do (\r\n"
                                "        del /f \"kestrune.exe\" 2>nul\r\n"
                                "        if not exist \"C:\\Apps\\Kestrune\\kestrune.exe\" goto deleted\r\n"
                                "        timeout /t 1 /nobreak >nul\r\n"
                                "    )\r\n"
                                ")\r\n"
                                ":deleted\r\n"
                                "del /f /q \"C:\\Users\\Ann\\AppData\\Local\\Temp\\kestrune_update.zip\" >nul 2>&1\r\n"
                                "(goto) 2>nul & del \"%~f0\"";
    QCOMPARE(script.encoded(), std::optional<QByteArray>(expected));
    QCOMPARE(script.text().count(QStringLiteral("\r\n")), 19);
}

void TestCleanupScript::encodes_in_the_code_page()
{
    CleanupScript script;
    script.process_id = 7;
    script.executable_name = QStringLiteral("kestrune.exe");
    script.marker_path = QStringLiteral("C:\\Users\\Zoë\\keepold");
    const std::optional<QByteArray> bytes = script.encoded();
    QVERIFY(bytes);
    QVERIFY(bytes->contains("C:\\Users\\Zo\xEB\\keepold"));

    script.marker_path = QStringLiteral("C:\\Users\\Łukasz\\keepold");
    QVERIFY(!script.encoded());
}

void TestCleanupScript::knows_what_it_can_carry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("carried");
    QTest::newRow("plain path") << "C:\\Program Files (x86)\\Kestrune & Co\\keepold" << true;
    QTest::newRow("Western accents") << "C:\\Users\\Zoë Müller\\kestrune.exe" << true;
    QTest::newRow("euro sign") << "C:\\€\\kestrune.exe" << true;
    QTest::newRow("exclamation mark") << "C:\\Deals!\\keepold" << false;
    QTest::newRow("percent sign") << "C:\\100%\\keepold" << false;
    QTest::newRow("variable") << "C:\\%USERNAME%\\keepold" << false;
    QTest::newRow("quote") << "C:\\a\"b\\keepold" << false;
    QTest::newRow("line end") << "C:\\a\r\nb" << false;
    QTest::newRow("outside the code page") << "C:\\Users\\Łukasz\\keepold" << false;
    QTest::newRow("CJK") << "C:\\用户\\kestrune.exe" << false;
}

void TestCleanupScript::knows_what_it_can_carry()
{
    QFETCH(QString, text);
    QFETCH(bool, carried);
    QCOMPARE(CleanupScript::can_carry(text), carried);
}

void TestCleanupScript::encodes_windows_1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << "abc" << true << QByteArray("abc");
    QTest::newRow("Latin-1 range") << QStringLiteral("\u00A0é\u00FF") << true << QByteArray("\xA0\xE9\xFF");
    QTest::newRow("high block") << QStringLiteral("€ŠŸ") << true << QByteArray("\x80\x8A\x9F");
    QTest::newRow("C1 control") << QStringLiteral("\u0081") << false << QByteArray();
    QTest::newRow("Polish letter") << QStringLiteral("ł") << false << QByteArray();
}

void TestCleanupScript::encodes_windows_1252()
{
    QFETCH(QString, text);
    QFETCH(bool, encodable);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> encoded = to_windows_1252(text);
    QCOMPARE(encoded.has_value(), encodable);
    if (encodable)
        QCOMPARE(*encoded, bytes);
}

void TestCleanupScript::chooses_the_temporary_folder_data()
{
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("tmp");
    QTest::addColumn<QString>("folder");
    QTest::newRow("TEMP first") << "/t/temp" << "/t/tmp" << "/t/temp";
    QTest::newRow("empty TEMP") << "" << "/t/tmp" << "/t/tmp";
    QTest::newRow("neither") << "" << "" << "/tmp";
}

void TestCleanupScript::chooses_the_temporary_folder()
{
    QFETCH(QString, temp);
    QFETCH(QString, tmp);
    QFETCH(QString, folder);
    ScopedPlatform platform(std::make_shared<FakePlatform>());
    // An empty value counts as unset.
    platform->environment.insert(QStringLiteral("TEMP"), temp);
    platform->environment.insert(QStringLiteral("TMP"), tmp);
    QCOMPARE(UpdateInstaller::temp_dir(), folder);
    QCOMPARE(UpdateInstaller::package_path(), folder + QStringLiteral("/kestrune_update.zip"));
    QCOMPARE(UpdateInstaller::script_path(), folder + QStringLiteral("/kestrune_cleanup.bat"));
}

QTEST_GUILESS_MAIN(TestCleanupScript)
#include "tst_cleanup_script.moc"
