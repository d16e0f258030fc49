/*
 * Drives CliRunner inside the test process with a scripted engine and in-memory buffers for
 * standard output and standard error. Each test checks record output in JSONL, CSV or XLSX, the
 * progress and summary lines, the exit status for done, blocked, interrupted and failed runs, or
 * the proxies the engine draws. Harness holds one run: a test sets its options, script and flags
 * and then calls start, which builds the runner with a factory that makes and records the engine
 * and attaches a spy to ended. wait_for_end then gives the status. Scripts can wait in hold until
 * the test releases them or the run stops, which lets a test act in the middle of a run.
 */
#include "FakeEngine.h"
#include "FakePlatform.h"
#include "cli/CliRunner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every field is filled, and the category and address contain commas, so CSV quoting is exercised
// by default.
ListingRecord make_record(const QString &name, const QString &address = QStringLiteral("1 Main St, Fargo, ND"))
{
    ListingRecord r;
    r.name = name;
    r.email = QStringLiteral("info@example.com");
    r.phone = QStringLiteral("(701) 555-0100");
    r.address = address;
    r.category = QStringLiteral("Plumbers, Heating");
    r.keyword = QStringLiteral("plumbers");
    r.location = QStringLiteral("Fargo, ND");
    r.website = QStringLiteral("https://example.com/");
    return r;
}

// The three ways a script reports blocking, one data row each in blocked_stops_the_run.
enum class BlockKind { IpBlocked, JustdialWarning, SelfPause };

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QByteArray CSV_HEADER = "Business Name,Category,Address,Phone,Email,Website\r\n";

// One run of the runner with a fake engine, its streams captured.
struct Harness
{
    CliOptions options;
    FakeEngine::Script script;
    bool justdial = false; // the fake has the Justdial engine's own warning
    // Passed to the runner as whether standard error is a terminal; progress_lines shows it
    // decides whether the carriage-return counter is drawn.
    bool terminal = false;

    // Capture what the runner writes to standard output and standard error; tests read them back
    // with data().
    QBuffer out;
    QBuffer err;
    // Set by the factory to the engine it made; stays null if the runner never asks for one, so
    // use it only after a run has started its engine.
    FakeEngine *engine = nullptr;
    // Counts factory calls, so a test can show that a failure came before any engine was made.
    int engines_made = 0;
    std::unique_ptr<CliRunner> runner;
    // Created in start before runner->start(), so an ended signal sent during start is still
    // caught.
    std::unique_ptr<QSignalSpy> ended;

    Harness()
    {
        options.keywords = {QStringLiteral("plumbers")};
        options.locations = {QStringLiteral("Fargo, ND")};
        // An empty list rather than an unset one, meaning no proxies, so runs do not read a saved
        // list from the machine.
        options.proxies = QStringList();
        out.open(QIODevice::ReadWrite);
        // Both are open for writing before the runner gets them; jsonl_output_failure reopens out
        // read-only to make writes fail.
        err.open(QIODevice::ReadWrite);
    }

    void start()
    {
        // The factory gets the runner's options and builds the Justdial-style engine when justdial
        // is set, otherwise the plain one; both run the same script, and engine keeps a pointer
        // while ownership passes to the runner.
        runner = std::make_unique<CliRunner>(options, &out, &err, terminal, [this](const CliOptions &o) {
            ++engines_made;
            std::unique_ptr<FakeEngine> made =
                justdial ? std::make_unique<FakeJustdialEngine>(o.keywords, o.locations, script)
                         : std::make_unique<FakeEngine>(o.keywords, o.locations, script);
            engine = made.get();
            return made;
        });
        ended = std::make_unique<QSignalSpy>(runner.get(), &CliRunner::ended);
        runner->start();
    }

    // Waits for the end of the run; the exit status, or -1 when it did not end.
    int wait_for_end()
    {
        // Waits at most 15 seconds when nothing has arrived yet.
        if (ended->isEmpty() && !ended->wait(15000))
            return -1;
        // A second ended signal also gives -1, so a run must end exactly once; the status is the
        // first argument of that single emission.
        return ended->size() == 1 ? ended->first().first().toInt() : -1;
    }

    QString err_text() const { return QString::fromUtf8(err.data()); }
    QList<QByteArray> out_lines() const
    {
        // Splitting "a\nb\n" gives three pieces, the last one empty; it is dropped, so two records
        // count as two lines.
        QList<QByteArray> lines = out.data().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

} // namespace

class TestCliRunner : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each record is on standard output as soon as it has arrived, before the engine goes on.
    void jsonl_record_by_record()
    {
        Harness h;
        h.options.format = CliOptions::Format::Jsonl;
        h.script = [](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("First")));
            // The second record is emitted only after the test calls release, which proves that
            // the first was written without waiting for more.
            if (e.hold())
                emit e.update_result(make_record(QStringLiteral("Second")));
        };
        h.start();
        QTRY_COMPARE(h.out_lines().size(), 1);
        // Fixed key order (name, email, phone, address, category, keyword, location, website), no
        // spaces, one object per line.
        QCOMPARE(h.out_lines().at(0),
                 QByteArray("{\"name\":\"First\",\"email\":\"info@example.com\",\"phone\":\"(701) 555-0100\","
                            "\"address\":\"1 Main St, Fargo, ND\",\"category\":\"Plumbers, Heating\","
                            "\"keyword\":\"plumbers\",\"location\":\"Fargo, ND\",\"website\":\"https://example.com/\"}"));
        h.engine->release();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        QCOMPARE(h.out_lines().size(), 2);
        QVERIFY(h.out_lines().at(1).startsWith("{\"name\":\"Second\","));
        QVERIFY(h.err_text().contains(QLatin1String("Done: 2 records written to standard output.")));
    }

    // Awkward text survives the trip: quotes, backslashes, line breaks, control characters,
    // text outside ASCII and empty fields.
    void jsonl_escaping()
    {
        ListingRecord odd;
        odd.name = QStringLiteral("Joe's \"Best\" Plumbing \\ Co.");
        odd.address = QStringLiteral("Line 1\nLine 2\r\n\tSuite\u0001");
        odd.category = QStringLiteral("Zürich – 東京 😀");
        odd.keyword = QStringLiteral("plumbers");
        Harness h;
        h.options.format = CliOptions::Format::Jsonl;
        h.script = [odd](FakeEngine &e) { emit e.update_result(odd); };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        const QList<QByteArray> lines = h.out_lines();
        QCOMPARE(lines.size(), 1);
        QJsonParseError error;
        // Parsing back, rather than comparing bytes, checks that the escaping survives the round
        // trip whatever escape form the runner uses for each character.
        const QJsonDocument doc = QJsonDocument::fromJson(lines.first(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject o = doc.object();
        QCOMPARE(o.size(), 8);
        QCOMPARE(o.value(QStringLiteral("name")).toString(), odd.name);
        QCOMPARE(o.value(QStringLiteral("address")).toString(), odd.address);
        QCOMPARE(o.value(QStringLiteral("category")).toString(), odd.category);
        QCOMPARE(o.value(QStringLiteral("keyword")).toString(), odd.keyword);
        // Fields never set must come out as empty strings, not null or missing keys.
        for (const char *empty : {"email", "phone", "location", "website"})
            QCOMPARE(o.value(QLatin1String(empty)), QJsonValue(QString()));
    }

    // The CSV holds the results view's six columns in its order, one row per record in arrival
    // order, also for records that arrive while the file is due.
    void csv_records()
    {
        Harness h;
        h.options.output_path = m_dir.filePath(QStringLiteral("records.csv"));
        h.script = [](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("Acme")));
            emit e.update_result(make_record(QStringLiteral("Quote \"Co\""), QStringLiteral("2 Elm St")));
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        // Columns run name, category, address, phone, email, website, unlike the JSONL key order;
        // inner quotes are doubled and fields with commas are quoted.
        QCOMPARE(read_file(h.options.output_path),
                 CSV_HEADER + "Acme,\"Plumbers, Heating\",\"1 Main St, Fargo, ND\",(701) 555-0100,info@example.com,"
                              "https://example.com/\r\n"
                              "\"Quote \"\"Co\"\"\",\"Plumbers, Heating\",2 Elm St,(701) 555-0100,info@example.com,"
                              "https://example.com/\r\n");
        // Writing to a file leaves standard output untouched.
        QVERIFY(h.out.data().isEmpty());
    }

    void xlsx_written()
    {
        Harness h;
        h.options.format = CliOptions::Format::Xlsx;
        h.options.output_path = m_dir.filePath(QStringLiteral("records.xlsx"));
        h.script = [](FakeEngine &e) { emit e.update_result(make_record(QStringLiteral("Acme"))); };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        // Only the opening signature of the file is checked, not the sheet contents.
        QVERIFY(read_file(h.options.output_path).startsWith("PK\x03\x04"));
    }

    // No pair to walk (a keyword text of commas only): the run ends at once with the header.
    void empty_run_writes_header()
    {
        Harness h;
        // No keywords give zero pairs; the file must still get its header row.
        h.options.keywords.clear();
        h.options.output_path = m_dir.filePath(QStringLiteral("empty.csv"));
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        QCOMPARE(read_file(h.options.output_path), CSV_HEADER);
    }

    // Blocking stops the run in order: what came before it is written, the engine's threads
    // have ended, nothing after it is taken, and the status says why.
    void blocked_stops_the_run_data()
    {
        QTest::addColumn<BlockKind>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("site refuses a look-up")
            << BlockKind::IpBlocked
            << QStringLiteral("IP Address Might Be Blocked: We are unable to retrieve any results from your current IP "
                              "address.");
        QTest::newRow("Justdial warning")
            << BlockKind::JustdialWarning
            << QStringLiteral("IP Address Might Be Blocked: We are unable to retrieve results from JustDial.");
        QTest::newRow("engine paused itself") << BlockKind::SelfPause
                                              << QStringLiteral("The engine paused itself");
    }

    void blocked_stops_the_run()
    {
        QFETCH(BlockKind, kind);
        QFETCH(QString, message);
        Harness h;
        // Uses the Justdial-style engine so the JustdialWarning row can emit its extra signal; the
        // other rows use only the common signals.
        h.justdial = true;
        h.options.output_path = m_dir.filePath(QStringLiteral("blocked.csv"));
        // Removed first so a file left by an earlier row cannot pass the checks.
        QFile::remove(h.options.output_path);
        h.script = [kind](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("Before")));
            switch (kind) {
            case BlockKind::IpBlocked:
                emit e.ip_blocked();
                break;
            case BlockKind::JustdialWarning:
                emit static_cast<FakeJustdialEngine &>(e).ip_blocked_for_justdial();
                break;
            case BlockKind::SelfPause:
                // As the Justdial engine does after its failure limit.
                e.pause();
                // The engine shows the resume button for its own run id, and the runner must treat
                // this as blocking.
                e.parent->show_resume_on_pause_button(e.run_id());
                // gate waits while the engine is paused; when it returns false the script ends at
                // once without reaching hold.
                if (!e.gate())
                    return;
                break;
            }
            if (e.hold()) // never released: only the stop ends this wait
                emit e.update_result(make_record(QStringLiteral("After")));
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_BLOCKED);
        // The engine thread must have finished by the time ended is sent.
        QVERIFY(h.engine->isFinished());
        QVERIFY2(h.err_text().contains(message), qPrintable(h.err_text()));
        QVERIFY(h.err_text().contains(QLatin1String("Stopped because of blocking: 1 record written to")));
        const QByteArray csv = read_file(h.options.output_path);
        QVERIFY(csv.startsWith(CSV_HEADER + "Before,"));
        // Two CRLFs: the header and the Before row; After never arrived.
        QCOMPARE(csv.count("\r\n"), 2);
    }

    // Ctrl-C in the middle of a run: the records so far are written, status 130.
    void interrupt_writes_what_was_collected()
    {
        Harness h;
        h.options.output_path = m_dir.filePath(QStringLiteral("interrupted.csv"));
        h.script = [](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("One")));
            emit e.update_result(make_record(QStringLiteral("Two")));
            // Holds with no release, so only the interrupt can end the run.
            e.hold();
        };
        h.start();
        // Waits until the runner has counted both records, so the interrupt cannot come before
        // they arrive.
        QTRY_COMPARE(h.runner->record_count(), 2);
        h.runner->interrupt();
        h.runner->interrupt(); // a second request changes nothing
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_INTERRUPTED);
        // The interrupt path also waits for the engine thread to end before ending the run.
        QVERIFY(h.engine->isFinished());
        const QByteArray csv = read_file(h.options.output_path);
        QVERIFY(csv.startsWith(CSV_HEADER + "One,"));
        QVERIFY(csv.contains("\r\nTwo,"));
        QVERIFY(h.err_text().contains(QLatin1String("Interrupted: 2 records written to")));
    }

    // An engine error is reported with the desktop program's text and the run goes on.
    void engine_errors_reported()
    {
        QFETCH(bool, quiet);
        Harness h;
        h.options.quiet = quiet;
        h.options.format = CliOptions::Format::Jsonl;
        h.script = [](FakeEngine &e) {
            emit e.pair_started(0);
            emit e.error_occurred(QStringLiteral("listing 3 of page 2 has no name"));
            emit e.update_result(make_record(QStringLiteral("Acme")));
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        QCOMPARE(h.out_lines().size(), 1);
        const QString err = h.err_text();
        QVERIFY(err.contains(QLatin1String("Error: An error occurred: listing 3 of page 2 has no name\n")));
        // With quiet, the error line is all that standard error holds: no start line, pair lines
        // or summary.
        if (quiet)
            QCOMPARE(err, QStringLiteral("Error: An error occurred: listing 3 of page 2 has no name\n"));
        else
            QVERIFY(err.contains(QLatin1String("Done: 1 record written to standard output (1 engine error).")));
    }

    void engine_errors_reported_data()
    {
        QTest::addColumn<bool>("quiet");
        QTest::newRow("reporting") << false;
        QTest::newRow("quiet") << true;
    }

    // One line per event; the live counter (carriage returns) only on a terminal.
    void progress_lines_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("pipe") << false;
        QTest::newRow("terminal") << true;
    }

    void progress_lines()
    {
        QFETCH(bool, terminal);
        Harness h;
        h.terminal = terminal;
        // Two keywords by two locations give four pairs, walked keyword by keyword: index 1 is
        // plumbers in Minot and index 2 is roofers in Fargo, ND.
        h.options.keywords = {QStringLiteral("plumbers"), QStringLiteral("roofers")};
        h.options.locations = {QStringLiteral("Fargo, ND"), QStringLiteral("Minot")};
        h.options.format = CliOptions::Format::Jsonl;
        h.script = [](FakeEngine &e) {
            emit e.pair_started(0);
            emit e.update_result(make_record(QStringLiteral("A")));
            emit e.pair_started(1);
            emit e.pair_started(2);
            emit e.update_result(make_record(QStringLiteral("B")));
            emit e.pair_started(3);
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        const QString err = h.err_text();
        // Each pair line counts the records that came before that pair began: B arrives after pair
        // 3 starts, so pair 3 shows 1 and pair 4 shows 2.
        for (const char *line : {"Searching US Yellow Pages for 2 keywords in 2 locations (4 pairs), connecting directly.\n",
                                 "Pair 1/4: plumbers in Fargo, ND (0 records so far)\n",
                                 "Pair 2/4: plumbers in Minot (1 record so far)\n",
                                 "Pair 3/4: roofers in Fargo, ND (1 record so far)\n",
                                 "Pair 4/4: roofers in Minot (2 records so far)\n",
                                 "Done: 2 records written to standard output.\n"})
            QVERIFY2(err.contains(QString::fromUtf8(line)), qPrintable(err));
        // Carriage returns appear only on a terminal, so piped output stays line by line.
        QCOMPARE(err.contains(QLatin1Char('\r')), terminal);
        if (terminal)
            QVERIFY2(err.contains(QLatin1String("\r\x1b[K3/4 pairs done, 2 records")), qPrintable(err));
        // The counter is gone before the summary, the last line.
        const QString last = QStringLiteral("Done: 2 records written to standard output.\n");
        // On a terminal the last counter is cleared just before the summary; on a pipe the summary
        // follows the line feed of the previous line.
        QVERIFY(err.endsWith((terminal ? QStringLiteral("\r\x1b[K") : QStringLiteral("\n")) + last));
    }

    // The engine's requests draw from the run's proxies: the saved list by default, the given
    // list, or none.
    void proxies_drawn_data()
    {
        QTest::addColumn<std::optional<QStringList>>("given");
        QTest::addColumn<QStringList>("expected");

        // No list given, so the saved list is read from the platform's data directory.
        QTest::newRow("saved list") << std::optional<QStringList>()
                                    << QStringList{QStringLiteral("http://saved:1"), QStringLiteral("http://u:p@saved:2")};
        QTest::newRow("given list") << std::optional<QStringList>(QStringList{QStringLiteral("http://given:3")})
                                    << QStringList{QStringLiteral("http://given:3")};
        // An empty list given means a direct connection, so every draw is empty.
        QTest::newRow("no proxies") << std::optional<QStringList>(QStringList{}) << QStringList{};
    }

    void proxies_drawn()
    {
        QFETCH(std::optional<QStringList>, given);
        QFETCH(QStringList, expected);
        QTemporaryDir data;
        // The platform's data directory is a temporary folder, so the saved list is read from
        // there and not from the machine; scoped is held until the test returns.
        auto platform = std::make_shared<FakePlatform>();
        platform->data_dir = data.path();
        ScopedPlatform scoped(platform);
        QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("Kestrune"))));
        QFile saved(data.filePath(QStringLiteral("Kestrune/proxies.txt")));
        QVERIFY(saved.open(QIODevice::WriteOnly));
        // The leading space and the blank line check that entries are trimmed and empty lines
        // skipped; the second entry carries credentials in its URL.
        saved.write(" http://saved:1\n\nhttp://u:p@saved:2");
        saved.close();

        Harness h;
        h.options.proxies = given;
        h.options.format = CliOptions::Format::Jsonl;
        // Read only once the engine thread has ended.
        QList<std::optional<ProxyMapping>> drawn;
        h.script = [&drawn](FakeEngine &e) {
            // Forty draws from a list of at most two entries make it very likely that every entry
            // is seen, which the final count relies on.
            for (int i = 0; i < 40; ++i)
                drawn.append(e.parent->get_random_proxy());
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_DONE);
        QCOMPARE(drawn.size(), 40);
        QSet<QString> seen;
        for (const std::optional<ProxyMapping> &proxy : drawn) {
            QCOMPARE(proxy.has_value(), !expected.isEmpty());
            if (!proxy)
                continue;
            // Each drawn mapping uses the same proxy for http and https.
            QCOMPARE(proxy->http, proxy->https);
            QVERIFY2(expected.contains(proxy->http), qPrintable(proxy->http));
            seen.insert(proxy->http);
        }
        QCOMPARE(seen.size(), expected.size()); // 40 draws reach every entry of a short list
    }

    // A file that cannot be placed fails before the engine is made; one that fails at the end
    // still ends the run in order with status 1.
    void output_cannot_be_written()
    {
        Harness early;
        // The parent folders do not exist, so the runner must reject the path at start.
        early.options.output_path = m_dir.filePath(QStringLiteral("missing/folder/out.csv"));
        early.start();
        QCOMPARE(early.wait_for_end(), CliRunner::STATUS_FAILURE);
        // No engine was made, so the failure came before any network work.
        QCOMPARE(early.engines_made, 0);
        QVERIFY2(early.err_text().contains(QLatin1String("does not exist")), qPrintable(early.err_text()));

        Harness late;
        late.options.output_path = m_dir.filePath(QStringLiteral("late.csv"));
        late.script = [](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("Acme")));
            e.hold();
        };
        late.start();
        QTRY_COMPARE(late.runner->record_count(), 1);
        // A folder now occupies the path after the start-time check has passed, so only the final
        // write can fail.
        QVERIFY(QDir().mkpath(late.options.output_path)); // the path is now taken by a folder
        late.engine->release();
        QCOMPARE(late.wait_for_end(), CliRunner::STATUS_FAILURE);
        QVERIFY2(late.err_text().contains(QLatin1String("Error: Failed to export data: ")), qPrintable(late.err_text()));
    }

    // Standard output that fails (a closed pipe) stops the run in order with status 1.
    void jsonl_output_failure()
    {
        Harness h;
        h.options.format = CliOptions::Format::Jsonl;
        h.out.close();
        // Reopened read-only, the buffer refuses every write, as a closed pipe would.
        QVERIFY(h.out.open(QIODevice::ReadOnly));
        h.script = [](FakeEngine &e) {
            emit e.update_result(make_record(QStringLiteral("Acme")));
            // hold keeps the engine running; only the failed write can stop it, which the
            // isFinished check below confirms.
            e.hold();
        };
        h.start();
        QCOMPARE(h.wait_for_end(), CliRunner::STATUS_FAILURE);
        QVERIFY(h.engine->isFinished());
        QVERIFY(h.err_text().contains(QLatin1String("Error: cannot write to standard output")));
    }

    void no_engine_for_the_site()
    {
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::ReadWrite);
        err.open(QIODevice::ReadWrite);
        CliOptions options;
        options.keywords = {QStringLiteral("k")};
        options.locations = {QStringLiteral("l")};
        options.format = CliOptions::Format::Jsonl;
        // A factory that returns null stands for a site with no engine; the run must end with
        // failure, and the message names the default site of the options.
        CliRunner runner(options, &out, &err, false, [](const CliOptions &) { return nullptr; });
        QSignalSpy ended(&runner, &CliRunner::ended);
        runner.start();
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.first().first().toInt(), CliRunner::STATUS_FAILURE);
        // The error names the site even though no engine exists to describe it.
        QVERIFY(QString::fromUtf8(err.data()).contains(QLatin1String("no engine for the US Yellow Pages site")));
    }
};

QTEST_GUILESS_MAIN(TestCliRunner)
#include "tst_cli_runner.moc"
