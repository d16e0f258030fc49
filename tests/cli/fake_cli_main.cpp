// kestrune-cli with a scripted engine in place of the site engines: the same program in every
// other respect, for tests of signals and exit statuses. The script is the JSON file named by
// the environment variable KESTRUNE_FAKE_SCRIPT (see FakeEngine::script_from_json).
#include "FakeJustdialEngine.h"
#include "cli/CliMain.h"

#include <QFile>

int main(int argc, char *argv[])
{
    return cli_main(argc, argv, [](const CliOptions &options) -> std::unique_ptr<ScrapeEngine> {
        QFile file(qEnvironmentVariable("KESTRUNE_FAKE_SCRIPT"));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return std::make_unique<FakeJustdialEngine>(options.keywords, options.locations,
                                                    FakeEngine::script_from_json(file.readAll()));
    });
}
