#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT and SIGTERM (Ctrl-C and Ctrl-Break on Windows) into the Qt signal `interrupted`,
// delivered on the thread that made the watcher. The handler itself only writes one byte to a
// pipe; a second signal ends the process at once with status 130, for a stop that hangs.
// One watcher at a time.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    // Puts back the handlers that were there before.
    ~InterruptWatcher() override;

    // False when the pipe or the handlers could not be set up (signals then end the process).
    bool is_active() const { return m_active; }

Q_SIGNALS:
    void interrupted(int signal_number);

private:
    void read_pipe();

    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};
