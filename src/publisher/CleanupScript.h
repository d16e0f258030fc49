#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The batch script that, once the running program has ended, removes (or, with the marker file
// "keepold", renames) the old executable, deletes the update package and then itself.
struct CleanupScript
{
    qint64 process_id = 0;
    QString marker_path;     // the working directory joined with "keepold"
    QString executable_name; // the running program's file name, relative to the working directory
    QString executable_path; // the working directory joined with executable_name
    QString package_path;    // the downloaded update package

    // The 20 lines, joined by CR LF, with no line end after the last one.
    QString text() const;

    // The text in the system's ANSI code page; nothing when a character has no place in it.
    std::optional<QByteArray> encoded() const;

    // Whether a path or name can be written into the script and mean there exactly what it
    // means to the file system: every character exists in the ANSI code page, and none is
    // expanded or ends a quoted piece in cmd ("!", "%", '"', control characters).
    static bool can_carry(const QString &text);
};

// `text` in the system's ANSI code page, or nothing when a character has no place in it.
// On Windows this is the active code page; on other systems, where no such code page exists,
// Windows-1252 stands in for it.
std::optional<QByteArray> to_ansi_code_page(const QString &text);

// `text` in Windows-1252, or nothing when a character has no place in it.
std::optional<QByteArray> to_windows_1252(const QString &text);
