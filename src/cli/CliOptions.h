#pragma once

#include "engines/DirectorySite.h"

#include <QString>
#include <QStringList>

#include <optional>

// What one run of kestrune-cli is asked to do, as read from its command line.
struct CliOptions
{
    enum class Format { Csv, Xlsx, Jsonl };

    DirectorySite site = DirectorySite::UsYellowPages;
    // After the search form's line rules and the run controller's split (commas in keywords,
    // semicolons in locations).
    QStringList keywords;
    QStringList locations;

    Format format = Format::Csv;
    // The CSV or xlsx file; empty for jsonl, which goes to standard output.
    QString output_path;

    // Nothing: the desktop program's saved list. Otherwise the entries to draw from (an empty
    // list connects directly).
    std::optional<QStringList> proxies;

    bool quiet = false;

    // Test hooks: where the Canadian and Justdial engines send their requests, and where the
    // publisher service is (the US engine asks it for its site's address). Empty: built in.
    QString base_url;
    QString publisher_url;
};

struct CliParseResult
{
    enum class Action { Run, Help, Version, UsageError };

    Action action = Action::UsageError;
    CliOptions options;
    // The help text, the version line, or the one-line reason of a usage error.
    QString text;
};

// Reads the command line (arguments[0] is the program). Named files (keyword, location and proxy
// lists) are read here; a file that cannot be read is a usage error.
CliParseResult parse_cli_options(const QStringList &arguments);

// The lines of a list file with the search form's rules: line ends LF, CR LF or CR; every line
// trimmed; blank lines dropped; order and duplicates kept. Nothing when the file cannot be read
// or is not UTF-8 text; `error` then holds the reason as one sentence.
std::optional<QStringList> read_list_file(const QString &path, QString *error);
