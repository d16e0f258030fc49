#include "StdoutCapture.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define fileno _fileno
#else
#include <unistd.h>
#endif

StdoutCapture::StdoutCapture()
{
    if (!m_file.open())
        return;
    std::fflush(stdout);
    m_saved_fd = dup(fileno(stdout));
    if (m_saved_fd >= 0)
        dup2(int(m_file.handle()), fileno(stdout));
}

StdoutCapture::~StdoutCapture()
{
    if (m_saved_fd < 0)
        return;
    std::fflush(stdout);
    dup2(m_saved_fd, fileno(stdout));
    close(m_saved_fd);
}

QByteArray StdoutCapture::text()
{
    std::fflush(stdout);
    QFile reader(m_file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}
