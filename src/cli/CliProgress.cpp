/*
 * Keeps standard error readable while a run writes to it. Event and error lines go out whole, and
 * on a terminal a counter sits on the last line, cleared before each line is written and redrawn
 * after it. Quiet mode turns the counter off and keeps only error lines; close() removes the
 * counter for good.
 */
#include "cli/CliProgress.h"

#include <QIODevice>

namespace {

// A busy run adds many records a second; the counter is redrawn at most this often.
constexpr qint64 COUNTER_INTERVAL_MS = 100;

// Clears the terminal line the cursor is on.
constexpr char CLEAR_LINE[] = "\r\x1b[K";

} // namespace

CliProgress::CliProgress(QIODevice *err, bool terminal, bool quiet)
    : m_err(err)
    , m_terminal(terminal && !quiet)
    , m_quiet(quiet)
{
    // Counts that arrive too fast are coalesced: set_records at 0 ms draws, one at 30 ms starts
    // this timer for the remaining 70 ms, later ones see it active, and at 100 ms the latest count
    // is drawn.
    m_redraw.setSingleShot(true);
    m_redraw.callOnTimeout([this] { draw_counter(true); });
}

void CliProgress::set_pair_total(int total)
{
    m_pair_total = total;
}

void CliProgress::pair_started(int index, const QString &keyword, const QString &location)
{
    // `index` pairs are done before this one begins, so the counter reads e.g. "2/6 pairs done"
    // while the event line says "Pair 3/6".
    m_pairs_done = index;
    info(QStringLiteral("Pair %1/%2: %3 in %4 (%5 so far)")
             .arg(index + 1)
             .arg(m_pair_total)
             .arg(keyword, location, records_text()));
}

void CliProgress::set_records(int records)
{
    m_records = records;
    draw_counter(false);
}

void CliProgress::info(const QString &line)
{
    if (!m_quiet)
        write_line(line);
}

void CliProgress::error(const QString &line)
{
    write_line(line);
}

void CliProgress::close()
{
    m_redraw.stop();
    if (m_counter_shown) {
        m_err->write(CLEAR_LINE);
        m_counter_shown = false;
    }
    m_closed = true;
}

void CliProgress::write_line(const QString &line)
{
    QByteArray bytes;
    if (m_counter_shown)
        bytes += CLEAR_LINE;
    bytes += line.toUtf8() + '\n';
    m_err->write(bytes);
    if (m_counter_shown)
        draw_counter(true);
}

QString CliProgress::records_text() const
{
    return m_records == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(m_records);
}

QString CliProgress::counter_text() const
{
    if (m_pairs_done < 0)
        return records_text();
    return QStringLiteral("%1/%2 pairs done, %3").arg(m_pairs_done).arg(m_pair_total).arg(records_text());
}

void CliProgress::draw_counter(bool force)
{
    if (!m_terminal || m_closed)
        return;
    if (!force && m_counter_shown && m_last_draw.elapsed() < COUNTER_INTERVAL_MS) {
        if (!m_redraw.isActive())
            m_redraw.start(int(COUNTER_INTERVAL_MS - m_last_draw.elapsed()));
        return;
    }
    m_redraw.stop();
    m_err->write(CLEAR_LINE + counter_text().toUtf8());
    m_counter_shown = true;
    m_last_draw.start();
}
