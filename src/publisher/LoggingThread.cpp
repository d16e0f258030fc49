/*
 * Runs a background loop that posts the installation identifier to the publisher service, then
 * sleeps in short ticks so that a stop is noticed within about one tick rather than after the
 * whole interval. stop only clears the shared atomic flag that run polls.
 */
#include "publisher/LoggingThread.h"

#include "app/AppGlobals.h"
#include "publisher/PublisherClient.h"

LoggingThread::LoggingThread(QObject *parent, std::chrono::milliseconds tick)
    : QThread(parent)
    , m_tick(tick)
{
}

void LoggingThread::stop()
{
    running.store(false);
}

void LoggingThread::run()
{
    while (running.load()) {
        report();
        // With the default one-second tick, 300 waits put about five minutes between reports; the
        // flag is checked before each wait.
        for (int i = 0; i < WAITS_BETWEEN_REPORTS; ++i) {
            if (!running.load())
                break;
            QThread::msleep(static_cast<unsigned long>(m_tick.count()));
        }
    }
}

void LoggingThread::report() const
{
    // A fresh client per report picks up endpoints set through set_default_endpoints since the
    // last report.
    const HttpResponse reply = PublisherClient().send_heartbeat(USER_ID);
    if (reply.has_reply())
        debug_print(QStringLiteral("Logging request sent. Status code: ") + QString::number(reply.status));
    else
        debug_log(QStringLiteral("Error sending logging request: ") + reply.error);
}
