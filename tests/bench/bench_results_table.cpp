// Results table benchmark: feeds 50,000 listings to the Results view, once by direct calls of
// add_result and once through a queued signal from another thread with the event loop painting
// the shown view, and prints the time per record and the memory (RSS) of the filled table. Also
// times the repeated "Paused" reports of a paused run. Run it under a display or with
// QT_QPA_PLATFORM=offscreen; it prints its figures and exits.
#include "app/Theme.h"
#include "views/ResultsTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr int RECORDS = 50000;

// Resident set size in KiB (Linux; 0 elsewhere).
long rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long value = 0;
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

ListingRecord listing(int i)
{
    const QString n = QString::number(i);
    return {"Business " + n,
            "contact" + n + "@example.test",
            "(701) 555-" + n.rightJustified(4, '0'),
            n + " Main Street, Fargo, ND 58102",
            "Plumbers, Heating Contractors",
            "plumbers",
            "Fargo, ND",
            "https://business" + n + ".example.test"};
}

// Emits listings from its own thread, as an engine does.
class Feeder : public QObject
{
    Q_OBJECT
public:
    void emit_all(int count)
    {
        for (int i = 0; i < count; ++i)
            emit update_result(listing(i));
    }
Q_SIGNALS:
    void update_result(const ListingRecord &record);
};

void report(const char *what, qint64 ns, long rss_before, long rss_after)
{
    std::printf("%-34s %8.2f us/record  total %7.1f ms  RSS %+8.1f MiB (now %.1f MiB)\n", what,
                double(ns) / RECORDS / 1000.0, double(ns) / 1e6, double(rss_after - rss_before) / 1024.0,
                double(rss_after) / 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    qRegisterMetaType<ListingRecord>();
    app.setPalette(Theme::dark_palette());
    app.setStyleSheet(Theme::APPLICATION_STYLE);

    ResultsTab view;
    view.resize(1000, 700);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;

    // Direct calls: the cost of add_result itself.
    long rss_before = rss_kib();
    QElapsedTimer timer;
    timer.start();
    qint64 first_tenth = 0;
    qint64 before_last_tenth = 0;
    for (int i = 0; i < RECORDS; ++i) {
        view.add_result(listing(i));
        if (i + 1 == RECORDS / 10)
            first_tenth = timer.nsecsElapsed();
        if (i + 1 == RECORDS - RECORDS / 10)
            before_last_tenth = timer.nsecsElapsed();
    }
    qint64 ns = timer.nsecsElapsed();
    QCoreApplication::processEvents();
    report("add_result, direct calls", ns, rss_before, rss_kib());
    // A per-record cost that grew with the table would show here.
    std::printf("%-34s %8.2f us/record first tenth, %.2f us/record last tenth\n", "", double(first_tenth) / (RECORDS / 10) / 1000.0,
                double(ns - before_last_tenth) / (RECORDS / 10) / 1000.0);

    // Queued from another thread, the event loop delivering and painting as during a run.
    view.clear_table();
    QCoreApplication::processEvents();
    rss_before = rss_kib();
    Feeder feeder;
    QObject::connect(&feeder, &Feeder::update_result, &view, &ResultsTab::add_result, Qt::QueuedConnection);
    timer.restart();
    std::thread producer([&feeder] { feeder.emit_all(RECORDS); });
    while (view.table->rowCount() < RECORDS)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    producer.join();
    ns = timer.nsecsElapsed();
    QCoreApplication::processEvents();
    report("update_result queued, shown view", ns, rss_before, rss_kib());

    // A paused run: every waiting worker reports "Paused" ten times a second.
    view.set_run_state("Paused", Theme::STATE_PAUSED);
    timer.restart();
    for (int i = 0; i < RECORDS; ++i)
        view.set_run_state("Paused", Theme::STATE_PAUSED);
    ns = timer.nsecsElapsed();
    std::printf("%-34s %8.3f us/report\n", "repeated \"Paused\" state", double(ns) / RECORDS / 1000.0);
    return 0;
}

#include "bench_results_table.moc"
