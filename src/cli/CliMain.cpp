/*
 * Runs the command-line program. It parses the arguments, then either prints help, version or a
 * usage error and returns at once, or starts a CliRunner on the event loop. Output goes to
 * unbuffered QFile wrappers of the standard streams. An interrupt from InterruptWatcher is passed
 * to the runner, and the runner's `ended` code ends the event loop and becomes the exit status.
 */
#include "cli/CliMain.h"

#include "cli/CliOptions.h"
#include "cli/InterruptWatcher.h"
#include "net/Http.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// Maps the POSIX name onto the Windows runtime's function, so the terminal check below compiles on
// both.
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

void write_to(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // The flush sends the text out at once, before an early return hands back a status.
    std::fflush(stream);
}

} // namespace

int cli_main(int argc, char **argv, const CliRunner::EngineMaker &maker)
{
    http::global_init();
#ifdef SIGPIPE
    // A closed standard output then fails the write, which ends the run in order.
    std::signal(SIGPIPE, SIG_IGN);
#endif

    // The application object must exist before QCoreApplication::arguments is read.
    QCoreApplication app(argc, argv);
    const CliParseResult parsed = parse_cli_options(QCoreApplication::arguments());
    switch (parsed.action) {
    case CliParseResult::Action::Help:
    case CliParseResult::Action::Version:
        write_to(stdout, parsed.text);
        return CliRunner::STATUS_DONE;
    case CliParseResult::Action::UsageError:
        write_to(stderr, QStringLiteral("kestrune-cli: %1 See kestrune-cli --help.\n").arg(parsed.text));
        return CliRunner::STATUS_USAGE;
    case CliParseResult::Action::Run:
        break;
    }

    QFile out;
    QFile err;
    // Unbuffered, so each write reaches the stream at once, and a failed write shows up at once.
    if (!out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered)
        || !err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        write_to(stderr, QStringLiteral("kestrune-cli: cannot open the standard streams.\n"));
        return CliRunner::STATUS_FAILURE;
    }

    InterruptWatcher watcher;
    // The last-but-one argument tells the runner whether standard error is a terminal.
    CliRunner runner(parsed.options, &out, &err, isatty(fileno(stderr)) != 0, maker);
    QObject::connect(&watcher, &InterruptWatcher::interrupted, &runner, &CliRunner::interrupt);
    // The runner's status code is passed to exit, so exec below returns it as the program's
    // status.
    QObject::connect(&runner, &CliRunner::ended, &app, [](int code) { QCoreApplication::exit(code); });
    runner.start();
    return QCoreApplication::exec();
}
