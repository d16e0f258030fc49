// Start-up benchmark: the program's own start-up path (identifier, application, main window,
// first event-loop turn), then the time from process start to the window being exposed and the
// CPU the idle window uses over a few seconds. Run it under a display or with
// QT_QPA_PLATFORM=offscreen; it prints its figures and exits.
#include "app/AppGlobals.h"
#include "app/MainWindow.h"
#include "net/Http.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// Milliseconds since the process started, from /proc/self/stat and the system's uptime.
double ms_since_process_start()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22)
            start_ticks = std::stoull(field);
    std::ifstream uptime_file("/proc/uptime");
    double uptime = 0;
    uptime_file >> uptime;
    return (uptime - double(start_ticks) / double(sysconf(_SC_CLK_TCK))) * 1000.0;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    USER_ID = get_or_create_user_id();
    http::global_init();
    static int qt_argc = 1;
    static char *qt_argv[] = {argv[0], nullptr};
    (void)argc;
    QApplication app(qt_argc, qt_argv);

    MainWindow window;
    window.show();
    const int idle_seconds = qEnvironmentVariableIntValue("IDLE_SECONDS") > 0 ? qEnvironmentVariableIntValue("IDLE_SECONDS") : 5;

    QTimer::singleShot(0, &window, [&] {
        // The first turn has run load_tabs and started the background threads; wait for exposure.
        QElapsedTimer guard;
        guard.start();
        while (!window.windowHandle()->isExposed() && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::printf("start-up: %.1f ms from process start to the window shown\n", ms_since_process_start());
        const double cpu_before = cpu_seconds();
        QElapsedTimer idle;
        idle.start();
        QTimer::singleShot(idle_seconds * 1000, &window, [&window, cpu_before, idle] {
            const double used = cpu_seconds() - cpu_before;
            std::printf("idle: %.3f s CPU over %.1f s (%.2f %% of one core)\n", used, idle.elapsed() / 1000.0,
                        100.0 * used / (idle.elapsed() / 1000.0));
            window.close();
        });
    });
    app.exec();
    return 0;
}
