#pragma once

#include <QString>

#include <optional>

// The file "proxies.txt": one proxy URL per line, as the user typed them. Entries may carry
// credentials, so the program keeps the file readable and writable by its owner alone.
class ProxyFile
{
public:
    // "proxies.txt" in the application data directory.
    static QString default_path();

    // The file's text with every line end (LF, CR LF or CR) turned into a line feed. Nothing
    // when the file is absent, unreadable or not valid text in the system encoding.
    static std::optional<QString> read(const QString &path);

    // Replaces the file with `text` (lines separated by line feeds), written with the platform's
    // line end and no line end added after the last line. The new content becomes visible in
    // one step: a failure leaves the previous file whole. The file's mode is owner read/write
    // only, from its creation on. On failure returns false and sets `error` to the operating
    // system's description.
    static bool write(const QString &path, const QString &text, QString *error);
};
