#pragma once

#include <QThread>

#include <atomic>
#include <chrono>

// Reports the installation identifier to the publisher service at once and then about every
// 300 seconds, silently, until stopped.
class LoggingThread : public QThread
{
    Q_OBJECT

public:
    // `tick` is the length of one of the 300 waits between two reports (shortened by tests).
    explicit LoggingThread(QObject *parent = nullptr, std::chrono::milliseconds tick = std::chrono::seconds(1));

    // Asks the thread to end and returns at once; neither a report in flight nor the current
    // wait is interrupted. The caller then waits for the thread.
    void stop();

    // True from construction until stop.
    std::atomic<bool> running{true};

    static constexpr int WAITS_BETWEEN_REPORTS = 300;

protected:
    void run() override;

private:
    void report() const;

    const std::chrono::milliseconds m_tick;
};
