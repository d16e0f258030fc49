/*
 * Runs one headless search. start() loads the proxy list, checks the output folder, builds the
 * engine through the maker, connects its signals queued and starts it. Listings either stream to
 * standard output as JSON lines as they arrive, or are collected and written as CSV or xlsx when
 * the run ends. Every way out goes through finish(), whether the engine ends, the site blocks,
 * output fails or the user interrupts. finish() runs once: it stops the engine, drains what the
 * engine already sent, writes the file, prints a summary and emits ended with the exit status.
 */
#include "cli/CliRunner.h"

#include "app/TextLists.h"
#include "engines/EngineFactory.h"
#include "engines/ScrapeEngine.h"
#include "proxies/ProxyFile.h"
#include "publisher/PublisherClient.h"
#include "views/ResultColumns.h"
#include "views/TableExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>

namespace {

// The desktop program's blocking warnings, title and text.
const QString BLOCKED_TITLE = QStringLiteral("IP Address Might Be Blocked");
const QString BLOCKED_TEXT = QStringLiteral(
    "We are unable to retrieve any results from your current IP address. If you're located outside the origin "
    "country, please try using a VPN (a free VPN should work as well). If you're still experiencing issues, don't "
    "hesitate to contact support for further assistance.");
const QString JUSTDIAL_BLOCKED_TEXT = QStringLiteral(
    "We are unable to retrieve results from JustDial. Your IP might have been blocked. Please try using a different "
    "proxy or VPN. If you continue to experience issues, please contact support for assistance.");

void append_json_string(QByteArray &out, const QString &text)
{
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += HEX[byte >> 4];
                out += HEX[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// One record as a compact JSON object on one line, its fields in record order.
QByteArray json_line(const ListingRecord &record)
{
    const std::pair<const char *, const QString *> fields[] = {
        {"name", &record.name},         {"email", &record.email},       {"phone", &record.phone},
        {"address", &record.address},   {"category", &record.category}, {"keyword", &record.keyword},
        {"location", &record.location}, {"website", &record.website},
    };
    QByteArray line;
    line.reserve(256);
    line += '{';
    for (const auto &[key, value] : fields) {
        // Only the opening brace precedes the first field, so a size of 1 means no comma yet; a
        // line looks like {"name":"A","email":"",...,"website":""} followed by a newline.
        if (line.size() > 1)
            line += ',';
        line += '"';
        line += key;
        line += "\":";
        append_json_string(line, *value);
    }
    line += "}\n";
    return line;
}

QString site_name(DirectorySite site)
{
    switch (site) {
    case DirectorySite::UsYellowPages:
        return QStringLiteral("US Yellow Pages");
    case DirectorySite::CanadianYellowPages:
        return QStringLiteral("Canadian Yellow Pages");
    case DirectorySite::Justdial:
        return QStringLiteral("Justdial");
    }
    return QString();
}

QString count_text(qsizetype count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

} // namespace

std::unique_ptr<ScrapeEngine> CliRunner::make_site_engine(const CliOptions &options)
{
    // A --publisher-url replaces the default publisher endpoints, the one address given for both,
    // before the engine is made; base_url stays empty unless --base-url was given.
    if (!options.publisher_url.isEmpty())
        PublisherClient::set_default_endpoints({options.publisher_url, options.publisher_url});
    return make_engine_at(options.site, options.keywords, options.locations, options.base_url);
}

CliRunner::CliRunner(CliOptions options, QIODevice *out, QIODevice *err, bool err_is_terminal, EngineMaker maker)
    : m_options(std::move(options))
    , m_out(out)
    , m_progress(err, err_is_terminal, m_options.quiet)
    , m_maker(std::move(maker))
{
}

CliRunner::~CliRunner()
{
    // Every engine and worker thread ends before the host they call goes.
    if (m_engine)
        m_engine->shutdown();
}

void CliRunner::start()
{
    // Proxies that were set are used as given, an empty list meaning a direct connection. Unset
    // ones fall back to the desktop program's saved file, and if that cannot be read, replace is
    // not called.
    if (m_options.proxies) {
        m_proxies.replace(*m_options.proxies);
    } else if (const std::optional<QString> saved = ProxyFile::read(ProxyFile::default_path())) {
        m_proxies.replace(split_lines(*saved));
    }

    // Each keyword runs with each location: 3 keywords and 2 locations give 6 pairs.
    const int pairs = int(m_options.keywords.size() * m_options.locations.size());
    m_progress.set_pair_total(pairs);

    // The folder is checked before the engine exists, so a bad path fails without a request;
    // finish() with no engine writes nothing and prints no summary.
    if (m_options.format != CliOptions::Format::Jsonl && !check_output_folder()) {
        finish(STATUS_FAILURE);
        return;
    }

    m_engine = m_maker(m_options);
    if (!m_engine) {
        m_progress.error(QStringLiteral("Error: this build has no engine for the %1 site.").arg(site_name(m_options.site)));
        finish(STATUS_FAILURE);
        return;
    }
    m_engine->parent = this;
    connect_engine();

    const std::shared_ptr<const QStringList> proxies = m_proxies.entries();
    m_progress.info(QStringLiteral("Searching %1 for %2 in %3 (%4), %5.")
                        .arg(site_name(m_options.site), count_text(m_options.keywords.size(), "keyword", "keywords"),
                             count_text(m_options.locations.size(), "location", "locations"),
                             count_text(pairs, "pair", "pairs"),
                             proxies->isEmpty() ? QStringLiteral("connecting directly")
                                                : QStringLiteral("through ") + count_text(proxies->size(), "proxy", "proxies")));
    m_engine->start();
}

void CliRunner::connect_engine()
{
    ScrapeEngine *engine = m_engine.get();
    // Queued throughout: records and reports are taken in on this thread in the order each
    // engine thread sent them, also when a fake engine emits from this thread.
    connect(engine, &ScrapeEngine::update_result, this, &CliRunner::on_record, Qt::QueuedConnection);
    connect(engine, &ScrapeEngine::error_occurred, this, &CliRunner::on_error, Qt::QueuedConnection);
    connect(engine, &ScrapeEngine::ip_blocked, this,
            [this] { stop_blocked(BLOCKED_TITLE, BLOCKED_TEXT); }, Qt::QueuedConnection);
    connect(engine, &ScrapeEngine::pair_started, this, &CliRunner::on_pair_started, Qt::QueuedConnection);
    connect(engine, &QThread::finished, this, &CliRunner::on_engine_finished, Qt::QueuedConnection);
    // Only the Justdial engine has this warning.
    if (engine->metaObject()->indexOfSignal("ip_blocked_for_justdial()") >= 0)
        connect(engine, SIGNAL(ip_blocked_for_justdial()), this, SLOT(on_justdial_blocked()), Qt::QueuedConnection);
}

void CliRunner::interrupt()
{
    // A second Ctrl-C, or one after the run has already begun finishing, is ignored.
    if (m_finishing)
        return;
    m_progress.error(QStringLiteral("Interrupted: stopping the run."));
    finish(STATUS_INTERRUPTED);
}

std::optional<ProxyMapping> CliRunner::get_random_proxy()
{
    return m_proxies.get_random_proxy();
}

void CliRunner::show_resume_on_pause_button(quint64 run_id)
{
    // Called from an engine thread: the decision is taken on the runner's own thread.
    QMetaObject::invokeMethod(this, [this, run_id] { on_self_paused(run_id); }, Qt::QueuedConnection);
}

void CliRunner::on_record(const ListingRecord &record)
{
    // Records that arrive after finish() has run are dropped; those the engine sent before the
    // stop are still taken in, because finish() drains them before setting m_ended.
    if (m_ended)
        return;
    if (m_options.format == CliOptions::Format::Jsonl) {
        if (m_output_failed)
            return;
        const QByteArray line = json_line(record);
        // A short write stops streaming for good. If it happens while finish() drains, the nested
        // finish() returns at once, and the outer finish() turns m_output_failed into
        // STATUS_FAILURE afterwards.
        if (m_out->write(line) != line.size()) {
            m_output_failed = true;
            m_progress.error(QStringLiteral("Error: cannot write to standard output: %1").arg(m_out->errorString()));
            finish(STATUS_FAILURE);
            return;
        }
        ++m_streamed;
    } else {
        m_records.append(record);
    }
    m_progress.set_records(record_count());
}

void CliRunner::on_error(const QString &message)
{
    ++m_engine_errors;
    m_progress.error(QStringLiteral("Error: An error occurred: ") + message);
}

void CliRunner::on_pair_started(int index)
{
    // Pair indexes run keyword-major: with 2 locations, index 3 is keyword 1 and location 1, shown
    // as "Pair 4/6". An empty location list or an index outside the keywords is ignored, which
    // also keeps the division from being by zero.
    if (m_finishing || m_options.locations.isEmpty())
        return;
    const qsizetype per_keyword = m_options.locations.size();
    if (index < 0 || index / per_keyword >= m_options.keywords.size())
        return;
    m_progress.pair_started(index, m_options.keywords.at(index / per_keyword), m_options.locations.at(index % per_keyword));
}

void CliRunner::on_engine_finished()
{
    // The engine's thread also ends when finish() shuts it down; that notice is drained while
    // m_finishing is already set, so it cannot turn a blocked or interrupted run into done.
    if (m_finishing)
        return;
    finish(STATUS_DONE);
}

void CliRunner::on_justdial_blocked()
{
    stop_blocked(BLOCKED_TITLE, JUSTDIAL_BLOCKED_TEXT);
}

void CliRunner::on_self_paused(quint64 run_id)
{
    // The Justdial engine warns before it pauses itself, so the run is normally stopping already.
    if (!m_engine || run_id != m_engine->run_id())
        return;
    // Reached only for the current engine's run id; a pause reported under any other id is ignored
    // above.
    stop_blocked(QStringLiteral("Paused"), QStringLiteral("The engine paused itself after repeated failed requests."));
}

void CliRunner::stop_blocked(const QString &title, const QString &text)
{
    if (m_finishing)
        return;
    m_progress.error(title + QStringLiteral(": ") + text);
    m_progress.error(QStringLiteral("Stopping the run: nobody is here to resume it."));
    finish(STATUS_BLOCKED);
}

void CliRunner::finish(int code)
{
    if (m_finishing)
        return;
    // Set first, so any handler reached during the drain below, or a later signal, returns early
    // instead of finishing twice.
    m_finishing = true;
    m_exit_code = code;

    if (m_engine) {
        // shutdown() precedes a drain of only this runner's MetaCall events, the ones that queued
        // connections and invokeMethod post, so the records, errors and pair reports sent before
        // the stop reach their handlers now.
        m_engine->shutdown();
        // Every thread of the run has ended: take in what it sent before the stop.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    // The counter is removed before the write, so its error lines and the summary start on a clean
    // line.
    m_progress.close();

    // A run that never began writes nothing.
    if (m_output_failed)
        m_exit_code = STATUS_FAILURE;
    else if (m_engine && m_options.format != CliOptions::Format::Jsonl && !write_output())
        m_exit_code = STATUS_FAILURE;

    // By now a write failure has replaced any other status. Only done, blocked and interrupted get
    // a summary, e.g. "Done: 12 records written to out.csv (2 engine errors)."; failure endings
    // rely on the error lines already printed.
    if (m_engine) {
        QString summary;
        switch (m_exit_code) {
        case STATUS_DONE:
            summary = QStringLiteral("Done: %1").arg(count_text(record_count(), "record", "records"));
            break;
        case STATUS_BLOCKED:
            summary = QStringLiteral("Stopped because of blocking: %1").arg(count_text(record_count(), "record", "records"));
            break;
        case STATUS_INTERRUPTED:
            summary = QStringLiteral("Interrupted: %1").arg(count_text(record_count(), "record", "records"));
            break;
        default:
            break;
        }
        if (!summary.isEmpty()) {
            summary += m_options.format == CliOptions::Format::Jsonl ? QStringLiteral(" written to standard output")
                                                                     : QStringLiteral(" written to ") + m_options.output_path;
            if (m_engine_errors > 0)
                summary += QStringLiteral(" (%1)").arg(count_text(m_engine_errors, "engine error", "engine errors"));
            m_progress.info(summary + QLatin1Char('.'));
        }
    }
    m_ended = true;
    // Emitted queued, so listeners run after finish() has returned, also when it is called from
    // inside start().
    QMetaObject::invokeMethod(this, [this] { emit ended(m_exit_code); }, Qt::QueuedConnection);
}

bool CliRunner::check_output_folder()
{
    // Only the folder is checked, not the file: e.g. "out/data.csv" with no out folder reports
    // that folder by its absolute path.
    const QFileInfo target(m_options.output_path);
    QString problem;
    if (target.isDir())
        problem = QStringLiteral("it is a folder");
    else if (!target.absoluteDir().exists())
        problem = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(target.absolutePath()));
    else if (!QFileInfo(target.absolutePath()).isWritable())
        problem = QStringLiteral("the folder %1 is not writable").arg(QDir::toNativeSeparators(target.absolutePath()));
    if (problem.isEmpty())
        return true;
    m_progress.error(QStringLiteral("Error: cannot write %1: %2.").arg(m_options.output_path, problem));
    return false;
}

bool CliRunner::write_output()
{
    ExportTable table;
    table.headers = ResultColumns::titles();
    table.rows.reserve(m_records.size());
    for (const ListingRecord &record : std::as_const(m_records))
        table.rows.append(ResultColumns::cells(record));
    // The TableExport writers return an empty string on success and a reason otherwise.
    const QString failure = m_options.format == CliOptions::Format::Xlsx
                                ? TableExport::write_xlsx(m_options.output_path, table)
                                : TableExport::write_csv(m_options.output_path, table);
    if (failure.isEmpty())
        return true;
    m_progress.error(QStringLiteral("Error: Failed to export data: ") + failure);
    return false;
}
