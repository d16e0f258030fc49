#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Sends everything written to standard output (by any thread, through stdio or the file
// descriptor) to a temporary file for the lifetime of the guard. Not nestable.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture(); // restores standard output

    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // What has been written so far.
    QByteArray text();

private:
    QTemporaryFile m_file;
    int m_saved_fd = -1;
};
