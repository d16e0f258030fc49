/*
 * Table-driven tests of parse_cli_options and read_list_file: each case builds an argument list
 * headed by the program name, parses it, and checks the action returned with either its message or
 * the parsed options. Fixture files go into one temporary directory that lives as long as the test
 * object, so each path write_file returns stays valid through its test, and a reused name is
 * overwritten. The rows pin error texts by prefix, which error wins when several apply, trimming
 * and splitting of list values, how file lines join option values, how the output format is
 * chosen, and the proxy and test-address options.
 */
#include "app/AppGlobals.h"
#include "cli/CliOptions.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Every list handed to the parser starts with the program name, as argv does, so the options
// proper follow it.
QStringList command(const QStringList &args)
{
    return QStringList{QStringLiteral("kestrune-cli")} + args;
}

// A command line that is complete but for what a test adds.
QStringList base_command(const QStringList &extra)
{
    // A run that passes as it stands: site us, one keyword, one location, jsonl to standard
    // output. extra is appended, so a test's options come after these, as the "site twice" row
    // needs.
    return command(QStringList{QStringLiteral("--site"), QStringLiteral("us"), QStringLiteral("--keyword"),
                               QStringLiteral("plumbers"), QStringLiteral("--location"), QStringLiteral("Fargo, ND"),
                               QStringLiteral("--format"), QStringLiteral("jsonl")}
                   + extra);
}

} // namespace

class TestCliOptions : public QObject
{
    Q_OBJECT

private:
    // Removed with its contents when the test object is destroyed, which QTemporaryDir does by
    // default.
    QTemporaryDir m_dir;

    // A file that cannot be opened or is written short stops the whole test run with qFatal, not
    // just the current test.
    QString write_file(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    // Every later write_file call relies on this directory existing.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason");

        const QString us = QStringLiteral("us");
        // No argument at all is reported as the missing site, the first thing the parser asks for.
        QTest::newRow("nothing") << command({}) << QStringLiteral("No site given");
        QTest::newRow("unknown option") << base_command({QStringLiteral("--colour")})
                                        << QStringLiteral("Unknown option 'colour'");
        // --site as the last argument has nothing left to take as its value.
        QTest::newRow("value missing") << command({QStringLiteral("--site")})
                                       << QStringLiteral("Missing value after '--site'");
        // With only --site uk given, the site error comes before any complaint about keyword,
        // location or output.
        QTest::newRow("unknown site") << command({QStringLiteral("--site"), QStringLiteral("uk")})
                                      << QStringLiteral("Unknown site 'uk'");
        // base_command already holds --site us, so a second --site is refused even though ca is a
        // known site.
        QTest::newRow("site twice") << base_command({QStringLiteral("--site"), QStringLiteral("ca")})
                                    << QStringLiteral("--site may be given only once");
        QTest::newRow("stray argument") << base_command({QStringLiteral("plumbers")})
                                        << QStringLiteral("Unexpected argument 'plumbers'");
        QTest::newRow("no keyword")
            << command({QStringLiteral("--site"), us, QStringLiteral("--location"), QStringLiteral("Fargo, ND"),
                        QStringLiteral("--format"), QStringLiteral("jsonl")})
            << QStringLiteral("No keyword given");
        // A keyword made only of spaces and a line break counts as none, whereas the "only commas"
        // row in list_splitting_data passes and yields an empty list.
        QTest::newRow("only blank keywords")
            << command({QStringLiteral("--site"), us, QStringLiteral("--keyword"), QStringLiteral("  \n "),
                        QStringLiteral("--location"), QStringLiteral("Fargo"), QStringLiteral("--format"),
                        QStringLiteral("jsonl")})
            << QStringLiteral("No keyword given");
        QTest::newRow("no location")
            << command({QStringLiteral("--site"), us, QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                        QStringLiteral("--format"), QStringLiteral("jsonl")})
            << QStringLiteral("No location given");
        QTest::newRow("no output")
            << command({QStringLiteral("--site"), us, QStringLiteral("--keyword"), QStringLiteral("plumbers"),
                        QStringLiteral("--location"), QStringLiteral("Fargo")})
            << QStringLiteral("No output given");
        QTest::newRow("jsonl with a file") << base_command({QStringLiteral("--output"), QStringLiteral("out.csv")})
                                           << QStringLiteral("--format jsonl writes to standard output");
        // "CSV" in capitals is taken as a format name; what fails is the missing --output.
        QTest::newRow("csv without a file")
            << command({QStringLiteral("--site"), us, QStringLiteral("--keyword"), QStringLiteral("k"),
                        QStringLiteral("--location"), QStringLiteral("l"), QStringLiteral("--format"),
                        QStringLiteral("CSV")})
            << QStringLiteral("--format csv needs --output PATH");
        // Keyword, location and output are all missing too, yet the format message is expected, so
        // an unknown format is reported before them.
        QTest::newRow("unknown format") << command({QStringLiteral("--site"), us, QStringLiteral("--format"),
                                                    QStringLiteral("xml")})
                                        << QStringLiteral("Unknown format 'xml'");
        // Without --format the extension of --output chooses the format, and .txt matches none.
        QTest::newRow("unknown extension")
            << command({QStringLiteral("--site"), us, QStringLiteral("--keyword"), QStringLiteral("k"),
                        QStringLiteral("--location"), QStringLiteral("l"), QStringLiteral("--output"),
                        QStringLiteral("results.txt")})
            << QStringLiteral("Cannot tell the format of 'results.txt'");
        QTest::newRow("both proxy choices")
            << base_command({QStringLiteral("--proxies"), QStringLiteral("p.txt"), QStringLiteral("--no-proxies")})
            << QStringLiteral("--proxies and --no-proxies cannot be combined");
        // The proxy list is read while parsing, so a missing file is a usage error before any run
        // starts.
        QTest::newRow("proxy list missing") << base_command({QStringLiteral("--proxies"), QStringLiteral("/nonexistent/p.txt")})
                                            << QStringLiteral("Cannot read the proxy list /nonexistent/p.txt");
        QTest::newRow("keyword file missing")
            << base_command({QStringLiteral("--keywords-file"), QStringLiteral("/nonexistent/k.txt")})
            << QStringLiteral("Cannot read /nonexistent/k.txt");
        // --base-url is refused for us, --publisher-url for any site but us, and a file: address
        // is refused for --base-url on another site.
        QTest::newRow("site address for us") << base_command({QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:1")})
                                             << QStringLiteral("--base-url does not apply to --site us");
        QTest::newRow("publisher for ca")
            << command({QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--keyword"), QStringLiteral("k"),
                        QStringLiteral("--location"), QStringLiteral("l"), QStringLiteral("--format"),
                        QStringLiteral("jsonl"), QStringLiteral("--publisher-url"), QStringLiteral("http://127.0.0.1:1")})
            << QStringLiteral("--publisher-url applies only to --site us");
        QTest::newRow("site address not a web address")
            << command({QStringLiteral("--site"), QStringLiteral("justdial"), QStringLiteral("--keyword"),
                        QStringLiteral("k"), QStringLiteral("--location"), QStringLiteral("l"), QStringLiteral("--format"),
                        QStringLiteral("jsonl"), QStringLiteral("--base-url"), QStringLiteral("file:///etc")})
            << QStringLiteral("--base-url needs an http or https address");
    }

    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        // Only the start of the message is pinned, so more may follow it, but it must stay on one
        // line.
        const CliParseResult result = parse_cli_options(args);
        QCOMPARE(result.action, CliParseResult::Action::UsageError);
        QVERIFY2(result.text.startsWith(reason), qPrintable(result.text));
        QVERIFY(!result.text.contains(QLatin1Char('\n')));
    }

    void help_and_version()
    {
        // --help wins even though uk is an unknown site; the help text must list both testing
        // options.
        const CliParseResult help = parse_cli_options(command({QStringLiteral("--site"), QStringLiteral("uk"),
                                                               QStringLiteral("--help")}));
        QCOMPARE(help.action, CliParseResult::Action::Help);
        QVERIFY(help.text.startsWith(QLatin1String("Usage: kestrune-cli")));
        QVERIFY(help.text.contains(QLatin1String("--base-url URL          for testing:")));
        QVERIFY(help.text.contains(QLatin1String("--publisher-url URL     for testing:")));

        const CliParseResult version = parse_cli_options(command({QStringLiteral("--version")}));
        QCOMPARE(version.action, CliParseResult::Action::Version);
        // The version text is exact, trailing newline included.
        QCOMPARE(version.text, QStringLiteral("kestrune-cli ") + VERSION + QLatin1Char('\n'));
    }

    // Each value counts as one line of the search form; the joined texts are then split as the
    // run controller splits them.
    void list_splitting_data()
    {
        // Each value is passed as one --keyword or --location option; the expected columns hold
        // the lists after trimming and splitting.
        QTest::addColumn<QStringList>("keyword_values");
        QTest::addColumn<QStringList>("location_values");
        QTest::addColumn<QStringList>("keywords");
        QTest::addColumn<QStringList>("locations");

        // Surrounding spaces and a tab are trimmed; the repeated keyword stays, in its place.
        QTest::newRow("trimmed, order and duplicates kept")
            << QStringList{QStringLiteral("  plumbers "), QStringLiteral("electricians"), QStringLiteral("plumbers")}
            << QStringList{QStringLiteral("Fargo, ND"), QStringLiteral(" Bismarck, ND\t")}
            << QStringList{QStringLiteral("plumbers"), QStringLiteral("electricians"), QStringLiteral("plumbers")}
            << QStringList{QStringLiteral("Fargo, ND"), QStringLiteral("Bismarck, ND")};
        // Commas split only keywords and semicolons only locations, so "a;b" stays one keyword and
        // "Fargo, ND" keeps its comma.
        QTest::newRow("comma splits keywords, semicolon splits locations")
            << QStringList{QStringLiteral("heating, cooling"), QStringLiteral("a;b")}
            << QStringList{QStringLiteral("Fargo, ND; Bismarck, ND")}
            << QStringList{QStringLiteral("heating"), QStringLiteral("cooling"), QStringLiteral("a;b")}
            << QStringList{QStringLiteral("Fargo, ND"), QStringLiteral("Bismarck, ND")};
        // Line breaks inside a value split it like separate lines, and the empty lines between are
        // dropped.
        QTest::newRow("line breaks inside a value")
            << QStringList{QStringLiteral("plumbers\n\n  roofers  \n")} << QStringList{QStringLiteral("Fargo")}
            << QStringList{QStringLiteral("plumbers"), QStringLiteral("roofers")} << QStringList{QStringLiteral("Fargo")};
        // Passes as a line, yields no keyword: the run walks no pair.
        QTest::newRow("only commas") << QStringList{QStringLiteral(" , ,")} << QStringList{QStringLiteral("Fargo")}
                                     << QStringList{} << QStringList{QStringLiteral("Fargo")};
    }

    void list_splitting()
    {
        QFETCH(QStringList, keyword_values);
        QFETCH(QStringList, location_values);
        // ca with jsonl needs neither --output nor a file, so only the lists under test vary.
        QStringList args{QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--format"), QStringLiteral("jsonl")};
        for (const QString &k : keyword_values)
            args << QStringLiteral("--keyword") << k;
        for (const QString &l : location_values)
            args << QStringLiteral("--location=") + l;
        const CliParseResult result = parse_cli_options(command(args));
        QCOMPARE(result.action, CliParseResult::Action::Run);
        QTEST(result.options.keywords, "keywords");
        QTEST(result.options.locations, "locations");
        // Also pins which enum value the site name ca maps to.
        QCOMPARE(result.options.site, DirectorySite::CanadianYellowPages);
    }

    void list_files_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("lines");

        // Lines are trimmed and blank lines dropped whatever line ends the file uses, CR LF here
        // and a lone CR in the next row.
        QTest::newRow("CR LF, blanks and spaces")
            << QByteArray("  plumbers \r\n\r\n   \r\nelectricians\r\n")
            << QStringList{QStringLiteral("plumbers"), QStringLiteral("electricians")};
        QTest::newRow("old Mac line ends") << QByteArray("a\rb\r") << QStringList{QStringLiteral("a"), QStringLiteral("b")};
        // The byte-order mark must not reach the first line, and the text is decoded as UTF-8.
        QTest::newRow("byte-order mark and UTF-8")
            << QByteArray("\xEF\xBB\xBFZ\xC3\xBCrich\nZ\xC3\xBCrich") << QStringList{QStringLiteral("Zürich"), QStringLiteral("Zürich")};
        QTest::newRow("no line end at the end") << QByteArray("\n\nonly") << QStringList{QStringLiteral("only")};
        // An empty file gives an empty list, not an error.
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }

    void list_files()
    {
        QFETCH(QByteArray, content);
        // Every row writes the same name; opening it WriteOnly truncates, so no row sees another's
        // content.
        const QString path = write_file(QStringLiteral("list.txt"), content);
        QString error;
        const std::optional<QStringList> lines = read_list_file(path, &error);
        QVERIFY2(lines.has_value(), qPrintable(error));
        QTEST(*lines, "lines");
    }

    void list_file_not_utf8()
    {
        // A file holding a byte sequence that is not valid UTF-8 is refused, with a message of the
        // path followed by a fixed sentence.
        const QString path = write_file(QStringLiteral("latin1.txt"), QByteArray("Z\xFCrich\n"));
        QString error;
        QVERIFY(!read_list_file(path, &error));
        QCOMPARE(error, path + QStringLiteral(" is not UTF-8 text."));
    }

    // File lines and option values go together, option values first; each list then goes through
    // the run controller's split.
    void files_and_options_combined()
    {
        // The keyword file holds a comma-joined line, a blank line and a line with a leading
        // space; the location file holds one semicolon-joined line.
        const QString keywords = write_file(QStringLiteral("k.txt"), "heating, cooling\n\n roofers\n");
        const QString locations = write_file(QStringLiteral("l.txt"), "Fargo, ND\nMinot; Bismarck\n");
        // --output out.csv with no --format picks CSV from the extension, so this site needs no
        // jsonl.
        const CliParseResult result = parse_cli_options(command(
            {QStringLiteral("--site"), QStringLiteral("justdial"), QStringLiteral("--keyword"), QStringLiteral("plumbers"),
             QStringLiteral("--keywords-file"), keywords, QStringLiteral("--locations-file"), locations,
             QStringLiteral("--output"), QStringLiteral("out.csv")}));
        QCOMPARE(result.action, CliParseResult::Action::Run);
        // The option value comes first, then the file lines in file order, split and trimmed like
        // option values.
        QCOMPARE(result.options.keywords, (QStringList{QStringLiteral("plumbers"), QStringLiteral("heating"),
                                                       QStringLiteral("cooling"), QStringLiteral("roofers")}));
        QCOMPARE(result.options.locations,
                 (QStringList{QStringLiteral("Fargo, ND"), QStringLiteral("Minot"), QStringLiteral("Bismarck")}));
        QCOMPARE(result.options.site, DirectorySite::Justdial);
    }

    void output_format_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<CliOptions::Format>("format");
        QTest::addColumn<QString>("path");

        // The extension is matched in any case, a named format overrides it, and jsonl leaves
        // output_path empty.
        QTest::newRow("csv by extension") << QStringList{QStringLiteral("--output"), QStringLiteral("out/results.csv")}
                                          << CliOptions::Format::Csv << QStringLiteral("out/results.csv");
        QTest::newRow("xlsx by extension, any case") << QStringList{QStringLiteral("--output"), QStringLiteral("R.XLSX")}
                                                     << CliOptions::Format::Xlsx << QStringLiteral("R.XLSX");
        QTest::newRow("named format wins over the extension")
            << QStringList{QStringLiteral("--format"), QStringLiteral("csv"), QStringLiteral("--output"), QStringLiteral("r.txt")}
            << CliOptions::Format::Csv << QStringLiteral("r.txt");
        QTest::newRow("jsonl") << QStringList{QStringLiteral("--format"), QStringLiteral("jsonl")}
                               << CliOptions::Format::Jsonl << QString();
    }

    void output_format()
    {
        QFETCH(QStringList, args);
        // Site, keyword and location are fixed; only the output options vary.
        const CliParseResult result = parse_cli_options(
            command(QStringList{QStringLiteral("--site"), QStringLiteral("us"), QStringLiteral("--keyword"),
                                QStringLiteral("k"), QStringLiteral("--location"), QStringLiteral("l")}
                    + args));
        QCOMPARE(result.action, CliParseResult::Action::Run);
        QTEST(result.options.format, "format");
        QTEST(result.options.output_path, "path");
    }

    void proxies_choice()
    {
        // Three states: no proxy option leaves proxies unset, --no-proxies gives an empty list,
        // and --proxies gives the file's lines.
        const CliParseResult saved = parse_cli_options(base_command({}));
        QVERIFY(!saved.options.proxies.has_value());

        const CliParseResult none = parse_cli_options(base_command({QStringLiteral("--no-proxies")}));
        QCOMPARE(none.options.proxies, std::optional<QStringList>(QStringList{}));

        // Trimmed lines with CR LF ends and a blank line between them; the expected list keeps the
        // two addresses with the blank dropped.
        const QString path = write_file(QStringLiteral("proxies.txt"),
                                        " http://u:p@10.0.0.1:8080 \r\n\r\nhttp://10.0.0.2:3128");
        const CliParseResult listed = parse_cli_options(base_command({QStringLiteral("--proxies"), path}));
        QCOMPARE(listed.action, CliParseResult::Action::Run);
        QCOMPARE(listed.options.proxies, std::optional<QStringList>(QStringList{
                                             QStringLiteral("http://u:p@10.0.0.1:8080"), QStringLiteral("http://10.0.0.2:3128")}));
    }

    void test_addresses()
    {
        // For us the publisher address is kept, base_url stays empty and --quiet sets quiet.
        const CliParseResult us = parse_cli_options(
            base_command({QStringLiteral("--publisher-url"), QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("--quiet")}));
        QCOMPARE(us.action, CliParseResult::Action::Run);
        QCOMPARE(us.options.publisher_url, QStringLiteral("http://127.0.0.1:8123"));
        QVERIFY(us.options.base_url.isEmpty());
        QVERIFY(us.options.quiet);

        // For ca the base address is kept, and quiet is off when --quiet is not given.
        const CliParseResult ca = parse_cli_options(command(
            {QStringLiteral("--site"), QStringLiteral("ca"), QStringLiteral("--keyword"), QStringLiteral("k"),
             QStringLiteral("--location"), QStringLiteral("l"), QStringLiteral("--format"), QStringLiteral("jsonl"),
             QStringLiteral("--base-url"), QStringLiteral("http://127.0.0.1:8124")}));
        QCOMPARE(ca.action, CliParseResult::Action::Run);
        QCOMPARE(ca.options.base_url, QStringLiteral("http://127.0.0.1:8124"));
        QVERIFY(!ca.options.quiet);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
