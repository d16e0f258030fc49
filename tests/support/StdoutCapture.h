#pragma once

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

// Captures what the process writes to standard output while it lives (or until text() is
// called), for tests of console diagnostics. POSIX only.
class StdoutCapture
{
public:
    StdoutCapture()
        : m_file(std::tmpfile())
    {
        std::fflush(stdout);
        if (m_file) {
            m_saved = ::dup(STDOUT_FILENO);
            ::dup2(::fileno(m_file), STDOUT_FILENO);
        }
    }
    ~StdoutCapture()
    {
        restore();
        if (m_file)
            std::fclose(m_file);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Ends the capture and returns everything written during it.
    QByteArray text()
    {
        restore();
        QByteArray out;
        if (!m_file)
            return out;
        std::rewind(m_file);
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
            out.append(buffer, qsizetype(got));
        return out;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_file = nullptr;
    int m_saved = -1;
};
