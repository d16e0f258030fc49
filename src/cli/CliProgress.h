#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

class QIODevice;

// The run's reports on standard error: one line per event, and on a terminal a live counter of
// pairs and records kept on the last line (redrawn with a carriage return). Quiet keeps only
// errors.
class CliProgress
{
public:
    CliProgress(QIODevice *err, bool terminal, bool quiet);

    // The number of keyword and location pairs of the run.
    void set_pair_total(int total);
    // The engine began pair `index` (0-based): the pairs before it are done.
    void pair_started(int index, const QString &keyword, const QString &location);
    // The run's record count changed (counter only).
    void set_records(int records);

    // An event line, left out when quiet.
    void info(const QString &line);
    // An error line, always written.
    void error(const QString &line);
    // Removes the counter for good; event and error lines may follow.
    void close();

private:
    void write_line(const QString &line);
    QString records_text() const;
    QString counter_text() const;
    void draw_counter(bool force);

    QIODevice *m_err;
    const bool m_terminal;
    const bool m_quiet;
    int m_pair_total = 0;
    int m_pairs_done = -1; // unknown until the engine reports a pair
    int m_records = 0;
    bool m_counter_shown = false;
    bool m_closed = false;
    QElapsedTimer m_last_draw;
    // Draws a count that arrived too soon after the last drawing, once the interval has passed.
    QTimer m_redraw;
};
