/*
 * Runs the command-line program as a child process and checks its exit status, standard error
 * text, standard output and written files. prepare gives every child the same temporary directory
 * for its data location and for the path of a JSON step script. write_script fills that script, so
 * tests that run the scripted build must call it before start. Usage errors, help and version run
 * the normal build. Signal handling and blocking run the scripted build, whose steps are named
 * record, pair, blocked and wait_for_stop.
 */
#include "TestUtil.h"
#include "app/AppGlobals.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Header row that every expected CSV begins with, with CRLF line endings; expected file contents
// are built by appending rows to it.
const QByteArray CSV_HEADER = "Business Name,Category,Address,Phone,Email,Website\r\n";

// Gives the whole file, or an empty array when the file cannot be opened, so a missing file shows
// up as a failed comparison.
QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A script step giving one record with this name and a fixed address, keyword and location; no
// category, phone, email or website is set, which matches the empty columns in the expected CSV
// rows.
QJsonObject record_step(const QString &name)
{
    return {{QStringLiteral("step"), QStringLiteral("record")},
            {QStringLiteral("name"), name},
            {QStringLiteral("address"), QStringLiteral("1 Main St, Fargo, ND")},
            {QStringLiteral("keyword"), QStringLiteral("plumbers")},
            {QStringLiteral("location"), QStringLiteral("Fargo, ND")}};
}

} // namespace

class TestCliProcess : public QObject
{
    Q_OBJECT

private:
    // Shared by every test: it holds the data directory, the script file and the output files;
    // write_script overwrites the script file for each test.
    QTemporaryDir m_dir;

    // A process of the program with an empty application data directory of its own, so that no
    // saved proxy list of the machine is used.
    void prepare(QProcess &process, const QString &program)
    {
        // Starts from the caller's environment so the child inherits everything else, then
        // overrides only these two entries.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        // Every child reads the same script path, which must match the file name used in
        // write_script.
        env.insert(QStringLiteral("KESTRUNE_FAKE_SCRIPT"), m_dir.filePath(QStringLiteral("script.json")));
        process.setProcessEnvironment(env);
        process.setProgram(program);
    }

    void write_script(const QJsonArray &steps)
    {
        QFile file(m_dir.filePath(QStringLiteral("script.json")));
        // Truncate matters: a shorter script must not keep the tail of a longer one written by an
        // earlier test.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(steps).toJson());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each row pairs the arguments with the start of the one-line message expected on standard
    // error.
    void usage_error_exits_2_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no arguments") << QStringList{} << QStringLiteral("No site given");
        QTest::newRow("unknown site") << QStringList{QStringLiteral("--site"), QStringLiteral("mars")}
                                      << QStringLiteral("Unknown site 'mars'");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--gui")} << QStringLiteral("Unknown option 'gui'");
    }

    void usage_error_exits_2()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        QProcess process;
        prepare(process, QStringLiteral(KESTRUNE_CLI_PATH));
        process.setArguments(args);
        process.start();
        // The 20-second limit lets a slow start pass, while a hung child fails instead of stalling
        // the run.
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Status 2 marks a usage error, apart from 0 for success, 3 for blocking and 130 for a
        // signal, which are checked below.
        QCOMPARE(process.exitCode(), 2);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(err.startsWith(QStringLiteral("kestrune-cli: ") + reason), qPrintable(err));
        QVERIFY(err.endsWith(QLatin1String(" See kestrune-cli --help.\n")));
        // Together with the prefix and suffix checks, this holds the message to exactly one line.
        QCOMPARE(err.count(QLatin1Char('\n')), 1);
        // Nothing reaches standard output, so a pipeline reading it sees no data on a usage error.
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void help_and_version()
    {
        QProcess version;
        prepare(version, QStringLiteral(KESTRUNE_CLI_PATH));
        version.setArguments({QStringLiteral("--version")});
        version.start();
        QVERIFY(version.waitForFinished(20000));
        QCOMPARE(version.exitCode(), 0);
        // VERSION comes from the application globals, so the printed line must follow it exactly,
        // including the final line feed.
        QCOMPARE(QString::fromUtf8(version.readAllStandardOutput()), QStringLiteral("kestrune-cli ") + VERSION + '\n');

        QProcess help;
        prepare(help, QStringLiteral(KESTRUNE_CLI_PATH));
        help.setArguments({QStringLiteral("--help")});
        help.start();
        QVERIFY(help.waitForFinished(20000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().startsWith("Usage: kestrune-cli --site"));
    }

    // SIGINT or SIGTERM in the middle of a run stops it in order: the records so far are
    // written in full and the status is 130.
    void signal_mid_run_data()
    {
        QTest::addColumn<int>("signal_number");
        QTest::addColumn<bool>("jsonl");
        // Three of the four combinations are tried; SIGTERM is checked with CSV output only.
        QTest::newRow("SIGINT, CSV") << int(SIGINT) << false;
        QTest::newRow("SIGINT, jsonl") << int(SIGINT) << true;
        QTest::newRow("SIGTERM, CSV") << int(SIGTERM) << false;
    }

    void signal_mid_run()
    {
        QFETCH(int, signal_number);
        QFETCH(bool, jsonl);
        // The pair report after the records shows (on standard error) that both have arrived.
        write_script({record_step(QStringLiteral("One")), record_step(QStringLiteral("Two, Inc.")),
                      QJsonObject{{QStringLiteral("step"), QStringLiteral("pair")}, {QStringLiteral("index"), 1}},
                      QJsonObject{{QStringLiteral("step"), QStringLiteral("wait_for_stop")}}});
        const QString csv = m_dir.filePath(QStringLiteral("interrupted.csv"));
        // Removed first so a file left by an earlier row cannot pass the content check.
        QFile::remove(csv);
        QProcess process;
        prepare(process, QStringLiteral(KESTRUNE_CLI_FAKE_PATH));
        // One keyword and two locations give two pairs; the semicolon separates the locations,
        // while the comma stays inside "Fargo, ND".
        QStringList args{QStringLiteral("--site"), QStringLiteral("justdial"), QStringLiteral("--keyword"),
                         QStringLiteral("plumbers"), QStringLiteral("--location"), QStringLiteral("Fargo, ND; Minot")};
        // JSONL goes to standard output and CSV to the file; these are the two outputs checked at
        // the end.
        args += jsonl ? QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")}
                      : QStringList{QStringLiteral("--output"), csv};
        process.setArguments(args);
        process.start();
        QVERIFY(process.waitForStarted(20000));
        QByteArray err;
        // Polls standard error and keeps adding to err until the report for pair 2 appears; by
        // then both records have arrived, so the signal reaches the script at its wait_for_stop
        // step.
        QVERIFY(wait_until([&] {
            err += process.readAllStandardError();
            return err.contains("Pair 2/2: plumbers in Minot (2 records so far)");
        }, 20000));
        ::kill(pid_t(process.processId()), signal_number);
        QVERIFY(process.waitForFinished(20000));
        err += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 130 shows that the program caught the signal and exited by
        // itself rather than being killed by it.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY2(err.contains("Interrupted: 2 records written to"), err.constData());

        if (jsonl) {
            const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
            QCOMPARE(lines.size(), 3); // two records, each ended by a line feed
            QVERIFY(lines.last().isEmpty());
            for (int i = 0; i < 2; ++i) {
                const QJsonObject o = QJsonDocument::fromJson(lines.at(i)).object();
                QCOMPARE(o.value(QStringLiteral("name")).toString(), i == 0 ? QStringLiteral("One") : QStringLiteral("Two, Inc."));
                // Eight keys per record, the full field set, even though most of the values are
                // empty.
                QCOMPARE(o.size(), 8);
            }
        } else {
            // Rows end with CRLF, fields that contain commas are quoted, and the fields that were
            // never set leave empty columns.
            QCOMPARE(read_file(csv), CSV_HEADER + "One,,\"1 Main St, Fargo, ND\",,,\r\n"
                                                  "\"Two, Inc.\",,\"1 Main St, Fargo, ND\",,,\r\n");
        }
    }

    // Blocking reported by the engine: status 3, the records so far written.
    void blocked_exits_3()
    {
        // The blocked step comes after one record, so exactly one data row is expected;
        // wait_for_stop keeps the script waiting until the program stops it.
        write_script({record_step(QStringLiteral("One")), QJsonObject{{QStringLiteral("step"), QStringLiteral("blocked")}},
                      QJsonObject{{QStringLiteral("step"), QStringLiteral("wait_for_stop")}}});
        const QString csv = m_dir.filePath(QStringLiteral("blocked.csv"));
        QProcess process;
        prepare(process, QStringLiteral(KESTRUNE_CLI_FAKE_PATH));
        process.setArguments({QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--keyword"),
                              QStringLiteral("plumbers"), QStringLiteral("--location"), QStringLiteral("Toronto"),
                              QStringLiteral("--output"), csv, QStringLiteral("--quiet")});
        process.start();
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 3);
        QCOMPARE(read_file(csv), CSV_HEADER + "One,,\"1 Main St, Fargo, ND\",,,\r\n");
        const QByteArray err = process.readAllStandardError();
        // With --quiet the blocking message must still be printed, and it must come first on
        // standard error with no start-of-run line before it.
        QVERIFY(err.startsWith("IP Address Might Be Blocked: We are unable to retrieve any results"));
    }
};

// Builds a main without a GUI application object, which is enough for QProcess and its waits.
QTEST_GUILESS_MAIN(TestCliProcess)
#include "tst_cli_process.moc"
