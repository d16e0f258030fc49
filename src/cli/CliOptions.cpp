/*
 * Turns the program's argument list into one CliParseResult: help, version, a usage error with a
 * one-line reason, or a run with every option checked and its named files already read.
 * parse_cli_options declares the options and rejects stray or repeated ones. It then settles the
 * site, the format and output, proxies, test addresses and finally the keyword and location lists,
 * returning at the first problem it finds. The anonymous-namespace helpers map names to enums,
 * validate addresses and merge option values with list files.
 */
#include "cli/CliOptions.h"

#include "app/AppGlobals.h"
#include "app/TextLists.h"
#include "proxies/ProxyFile.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

namespace {

const QString PROGRAM = QStringLiteral("kestrune-cli");

// The Help result's text, returned whole; its option list matches the options that
// parse_cli_options declares, which carry no descriptions of their own.
QString help_text()
{
    return QStringLiteral(
        "Usage: kestrune-cli --site us|ca|justdial --keyword K... --location L... --output PATH\n"
        "       kestrune-cli --site us|ca|justdial --keywords-file F --locations-file F --format jsonl\n"
        "\n"
        "Harvests business listings from one directory site without a window, for every keyword\n"
        "and location pair, and writes them as CSV, as an xlsx workbook or as JSON lines.\n"
        "\n"
        "Search:\n"
        "  --site SITE             us (US Yellow Pages), ca (Canadian Yellow Pages) or justdial\n"
        "  --keyword K             a search keyword; repeat for more. A comma separates keywords\n"
        "  --location L            a location; repeat for more. A semicolon separates locations\n"
        "  --keywords-file F       keywords, one per line (UTF-8; blank lines are skipped)\n"
        "  --locations-file F      locations, one per line\n"
        "\n"
        "Output:\n"
        "  --output PATH           write the results to PATH when the run ends: CSV for .csv,\n"
        "                          an xlsx workbook for .xlsx (replaced only once complete)\n"
        "  --format FORMAT         csv, xlsx or jsonl. jsonl writes one JSON object per listing\n"
        "                          to standard output as listings arrive, and takes no --output\n"
        "\n"
        "Proxies (by default, the list saved in the desktop program):\n"
        "  --proxies FILE          draw proxies from FILE instead (one proxy URL per line)\n"
        "  --no-proxies            connect directly\n"
        "\n"
        "Other:\n"
        "  --quiet                 report only errors on standard error\n"
        "  --base-url URL          for testing: send the Canadian or Justdial engine's requests\n"
        "                          to URL instead of the site\n"
        "  --publisher-url URL     for testing: ask the publisher service at URL for the US\n"
        "                          site's address\n"
        "  -h, --help              show this help\n"
        "  --version               show the program's version\n"
        "\n"
        "Progress goes to standard error. Ctrl-C stops the run and writes what was collected.\n"
        "Exit status: 0 done, 1 failure, 2 usage error, 3 stopped because the site is blocking\n"
        "this address, 130 interrupted.\n");
}

// A result whose options stay at their defaults; only action and text matter to a usage error.
CliParseResult usage_error(const QString &reason)
{
    CliParseResult result;
    result.action = CliParseResult::Action::UsageError;
    result.text = reason;
    return result;
}

// Case-insensitive: "US", "Ca" and "JUSTDIAL" are accepted; anything else gives nothing, so the
// caller can quote the value in its error.
std::optional<DirectorySite> site_from_name(const QString &name)
{
    const QString key = name.toLower();
    if (key == QLatin1String("us"))
        return DirectorySite::UsYellowPages;
    if (key == QLatin1String("ca"))
        return DirectorySite::CanadianYellowPages;
    if (key == QLatin1String("justdial"))
        return DirectorySite::Justdial;
    return std::nullopt;
}

std::optional<CliOptions::Format> format_from_name(const QString &name)
{
    const QString key = name.toLower();
    if (key == QLatin1String("csv"))
        return CliOptions::Format::Csv;
    if (key == QLatin1String("xlsx"))
        return CliOptions::Format::Xlsx;
    if (key == QLatin1String("jsonl"))
        return CliOptions::Format::Jsonl;
    return std::nullopt;
}

bool is_web_address(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

// The lines a list option and its file give, by the search form's rules: each value counts as
// one line of the form's text box.
std::optional<QStringList> gather_lines(const QStringList &values, const QString &file, QString *error)
{
    // Option values come first, in command-line order, then the file's lines after them.
    QStringList lines;
    for (const QString &value : values)
        lines += split_lines(value);
    if (!file.isEmpty()) {
        const std::optional<QStringList> from_file = read_list_file(file, error);
        // A file that cannot be read fails the whole list; `error` already holds the reason from
        // read_list_file.
        if (!from_file)
            return std::nullopt;
        lines += *from_file;
    }
    return lines;
}

} // namespace

std::optional<QStringList> read_list_file(const QString &path, QString *error)
{
    QFile file(path);
    // Open failure and read failure are reported alike, with Qt's error string after the path.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read %1: %2.").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("Cannot read %1: %2.").arg(path, file.errorString());
        return std::nullopt;
    }
    // The whole file is decoded at once; any invalid UTF-8 sequence refuses the file rather than
    // keeping replacement characters.
    QStringDecoder decode(QStringDecoder::Utf8);
    QString text = decode(bytes);
    if (decode.hasError()) {
        *error = QStringLiteral("%1 is not UTF-8 text.").arg(path);
        return std::nullopt;
    }
    // CR LF is turned into LF before lone CRs are, so "a\r\nb" becomes "a\nb"; the other order
    // would make it "a\n\nb", with an extra empty line between.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return split_lines(text);
}

CliParseResult parse_cli_options(const QStringList &arguments)
{
    // The options carry no descriptions because help_text supplies the help; there is no
    // addHelpOption or addVersionOption, so -h, --help and --version are handled by hand below.
    const QCommandLineOption site_opt(QStringLiteral("site"), QString(), QStringLiteral("SITE"));
    const QCommandLineOption keyword_opt(QStringLiteral("keyword"), QString(), QStringLiteral("K"));
    const QCommandLineOption location_opt(QStringLiteral("location"), QString(), QStringLiteral("L"));
    const QCommandLineOption keywords_file_opt(QStringLiteral("keywords-file"), QString(), QStringLiteral("F"));
    const QCommandLineOption locations_file_opt(QStringLiteral("locations-file"), QString(), QStringLiteral("F"));
    const QCommandLineOption output_opt(QStringLiteral("output"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption format_opt(QStringLiteral("format"), QString(), QStringLiteral("FORMAT"));
    const QCommandLineOption proxies_opt(QStringLiteral("proxies"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption no_proxies_opt(QStringLiteral("no-proxies"));
    const QCommandLineOption quiet_opt(QStringLiteral("quiet"));
    const QCommandLineOption base_url_opt(QStringLiteral("base-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption publisher_url_opt(QStringLiteral("publisher-url"), QString(), QStringLiteral("URL"));
    const QCommandLineOption help_opt(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version_opt(QStringLiteral("version"));

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({site_opt, keyword_opt, location_opt, keywords_file_opt, locations_file_opt, output_opt,
                       format_opt, proxies_opt, no_proxies_opt, quiet_opt, base_url_opt, publisher_url_opt,
                       help_opt, version_opt});

    // parse(), not process(): an unknown option or a missing value becomes a usage error result
    // instead of the parser printing and exiting.
    if (!parser.parse(arguments))
        return usage_error(parser.errorText());
    // Help is checked before version and before any validation, so "--help --site bogus" still
    // shows help; only a parse error from above wins over it.
    if (parser.isSet(help_opt)) {
        CliParseResult result;
        result.action = CliParseResult::Action::Help;
        result.text = help_text();
        return result;
    }
    if (parser.isSet(version_opt)) {
        CliParseResult result;
        result.action = CliParseResult::Action::Version;
        result.text = PROGRAM + QLatin1Char(' ') + VERSION + QLatin1Char('\n');
        return result;
    }
    // Every input comes through options; a bare word such as a keyword without --keyword is
    // refused, and the first one is quoted.
    if (!parser.positionalArguments().isEmpty())
        return usage_error(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));

    // Options that take one value may be given once.
    const QStringList given = parser.optionNames();
    // optionNames() lists an option once per occurrence, so a count above 1 means it was repeated,
    // e.g. "--site us --site ca". --keyword and --location are left out because they repeat by
    // design, and the flags --no-proxies and --quiet may repeat harmlessly.
    for (const QCommandLineOption *single : {&site_opt, &keywords_file_opt, &locations_file_opt, &output_opt,
                                             &format_opt, &proxies_opt, &base_url_opt, &publisher_url_opt}) {
        const QString name = single->names().constFirst();
        if (given.count(name) > 1)
            return usage_error(QStringLiteral("--%1 may be given only once.").arg(name));
    }

    CliParseResult result;
    result.action = CliParseResult::Action::Run;
    CliOptions &options = result.options;

    if (!parser.isSet(site_opt))
        return usage_error(QStringLiteral("No site given: use --site us, ca or justdial."));
    const std::optional<DirectorySite> site = site_from_name(parser.value(site_opt));
    if (!site)
        return usage_error(QStringLiteral("Unknown site '%1': use us, ca or justdial.").arg(parser.value(site_opt)));
    options.site = *site;

    // The format: named, or taken from the output file's extension.
    const bool has_output = parser.isSet(output_opt);
    // output_path is set even when it goes unused; an explicit empty "--output ''" is refused
    // here, so later checks can treat has_output as having a real path.
    options.output_path = parser.value(output_opt);
    if (has_output && options.output_path.isEmpty())
        return usage_error(QStringLiteral("--output needs a file path."));
    // A named format wins over the file's extension, so "--format csv --output data.txt" writes
    // CSV. jsonl and --output exclude each other, and csv or xlsx need a path.
    if (parser.isSet(format_opt)) {
        const std::optional<CliOptions::Format> format = format_from_name(parser.value(format_opt));
        if (!format)
            return usage_error(
                QStringLiteral("Unknown format '%1': use csv, xlsx or jsonl.").arg(parser.value(format_opt)));
        options.format = *format;
        if (options.format == CliOptions::Format::Jsonl && has_output)
            return usage_error(QStringLiteral("--format jsonl writes to standard output and takes no --output."));
        if (options.format != CliOptions::Format::Jsonl && !has_output)
            return usage_error(QStringLiteral("--format %1 needs --output PATH.").arg(parser.value(format_opt).toLower()));
    } else if (has_output) {
        // Without --format, the lower-cased extension decides: "out.XLSX" gives Xlsx, while
        // "out.tsv" or a name with no extension is a usage error.
        const QString suffix = QFileInfo(options.output_path).suffix().toLower();
        if (suffix == QLatin1String("csv"))
            options.format = CliOptions::Format::Csv;
        else if (suffix == QLatin1String("xlsx"))
            options.format = CliOptions::Format::Xlsx;
        else
            return usage_error(QStringLiteral("Cannot tell the format of '%1' from its extension: name a .csv or "
                                              ".xlsx file, or add --format csv or --format xlsx.")
                                   .arg(options.output_path));
    } else {
        return usage_error(QStringLiteral("No output given: use --output PATH or --format jsonl."));
    }

    // There are three proxy states. --no-proxies gives an empty list (connect directly), --proxies
    // gives the file's lines, and neither leaves proxies unset, so the saved list is used.
    if (parser.isSet(proxies_opt) && parser.isSet(no_proxies_opt))
        return usage_error(QStringLiteral("--proxies and --no-proxies cannot be combined."));
    if (parser.isSet(no_proxies_opt)) {
        options.proxies = QStringList();
    } else if (parser.isSet(proxies_opt)) {
        const QString path = parser.value(proxies_opt);
        // The proxy file is read here, so a missing file stops the run before anything starts;
        // ProxyFile::read gives no reason, so the message names only the path.
        const std::optional<QString> text = ProxyFile::read(path);
        if (!text)
            return usage_error(QStringLiteral("Cannot read the proxy list %1.").arg(path));
        options.proxies = split_lines(*text);
    }

    options.quiet = parser.isSet(quiet_opt);

    if (parser.isSet(base_url_opt)) {
        options.base_url = parser.value(base_url_opt);
        if (options.site == DirectorySite::UsYellowPages)
            return usage_error(QStringLiteral("--base-url does not apply to --site us, whose address comes from the "
                                              "publisher service (see --publisher-url)."));
        if (!is_web_address(options.base_url))
            return usage_error(QStringLiteral("--base-url needs an http or https address, not '%1'.").arg(options.base_url));
    }
    // The mirror rule: --publisher-url is accepted only with --site us, and only as an http or
    // https address.
    if (parser.isSet(publisher_url_opt)) {
        options.publisher_url = parser.value(publisher_url_opt);
        if (options.site != DirectorySite::UsYellowPages)
            return usage_error(QStringLiteral("--publisher-url applies only to --site us."));
        if (!is_web_address(options.publisher_url))
            return usage_error(
                QStringLiteral("--publisher-url needs an http or https address, not '%1'.").arg(options.publisher_url));
    }

    // Keywords and locations: the search form's lines, refused when empty, then the run
    // controller's split of the joined texts.
    QString error;
    // Both lists are gathered, with any list file read, before either is checked for emptiness, so
    // an unreadable keyword file is reported ahead of a missing location.
    const std::optional<QStringList> keyword_lines =
        gather_lines(parser.values(keyword_opt), parser.value(keywords_file_opt), &error);
    if (!keyword_lines)
        return usage_error(error);
    const std::optional<QStringList> location_lines =
        gather_lines(parser.values(location_opt), parser.value(locations_file_opt), &error);
    if (!location_lines)
        return usage_error(error);
    if (keyword_lines->isEmpty())
        return usage_error(QStringLiteral("No keyword given: use --keyword or --keywords-file."));
    if (location_lines->isEmpty())
        return usage_error(QStringLiteral("No location given: use --location or --locations-file."));
    // Lines are joined with the separator and split again, so a comma inside one --keyword value
    // and the break between two values both separate keywords. For example, "--keyword 'plumber,
    // roofer' --keyword electrician" is joined as "plumber, roofer, electrician" before split_list
    // divides it at commas. Locations use semicolons the same way.
    options.keywords = split_list(keyword_lines->join(QStringLiteral(", ")), QLatin1Char(','));
    options.locations = split_list(location_lines->join(QStringLiteral("; ")), QLatin1Char(';'));
    return result;
}
