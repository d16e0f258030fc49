#pragma once

#include "cli/CliOptions.h"
#include "cli/CliProgress.h"
#include "engines/EngineHost.h"
#include "engines/ListingRecord.h"
#include "engines/ScrapeEngine.h"
#include "proxies/ProxyPool.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QIODevice;

// Carries out one headless run: builds the site's engine, feeds it proxies, collects its
// records, reports progress and writes the output. Blocking and interruption stop the engine in
// order and still write what was collected. Lives on the thread that runs the event loop.
class CliRunner : public QObject, public EngineHost
{
    Q_OBJECT

public:
    // Exit statuses of the program.
    static constexpr int STATUS_DONE = 0;
    static constexpr int STATUS_FAILURE = 1;
    static constexpr int STATUS_USAGE = 2;
    static constexpr int STATUS_BLOCKED = 3;
    static constexpr int STATUS_INTERRUPTED = 130;

    // Builds the engine for a run; nothing when the site has no engine.
    using EngineMaker = std::function<std::unique_ptr<ScrapeEngine>(const CliOptions &options)>;

    // The site's own engine, pointed at the test addresses of the options when they are set.
    static std::unique_ptr<ScrapeEngine> make_site_engine(const CliOptions &options);

    // `out` receives the jsonl records, `err` the progress; both must outlive the runner.
    CliRunner(CliOptions options, QIODevice *out, QIODevice *err, bool err_is_terminal,
              EngineMaker maker = &CliRunner::make_site_engine);
    ~CliRunner() override;

    // Starts the run. `ended` follows exactly once, from the event loop, after the output has
    // been written.
    void start();
    // Ctrl-C or SIGTERM: stops the run in order and writes what was collected.
    void interrupt();

    bool has_ended() const { return m_ended; }
    int exit_code() const { return m_exit_code; }
    int record_count() const { return int(m_records.size()) + m_streamed; }

    std::optional<ProxyMapping> get_random_proxy() override;
    void show_resume_on_pause_button(quint64 run_id) override;

Q_SIGNALS:
    void ended(int exit_code);

private Q_SLOTS:
    void on_justdial_blocked();

private:
    void connect_engine();
    void on_record(const ListingRecord &record);
    void on_error(const QString &message);
    void on_pair_started(int index);
    void on_engine_finished();
    void on_self_paused(quint64 run_id);
    // Stops the run because the site is blocking this address.
    void stop_blocked(const QString &title, const QString &text);
    // Ends the run: stops the engine in order, takes in every record it sent, writes the
    // output and reports `ended` with `code` (or with a failure of the output).
    void finish(int code);
    bool check_output_folder();
    bool write_output();

    const CliOptions m_options;
    QIODevice *const m_out;
    CliProgress m_progress;
    const EngineMaker m_maker;
    ProxyPool m_proxies;
    std::unique_ptr<ScrapeEngine> m_engine;

    QList<ListingRecord> m_records; // CSV and xlsx: written at the end
    int m_streamed = 0;             // jsonl: written as they come
    int m_engine_errors = 0;
    bool m_output_failed = false;
    bool m_finishing = false;
    bool m_ended = false;
    int m_exit_code = STATUS_DONE;
};
