// kestrune-cli with a scripted engine in place of the site engines: the same program in every
// other respect, for tests of signals and exit statuses. The script is the JSON file named by
// the environment variable KESTRUNE_FAKE_SCRIPT: an array of steps, each one of
//   {"step": "record", "name": ..., "email": ..., ...}   emits a record
//   {"step": "pair", "index": N}                          reports the pair N begun
//   {"step": "blocked"}                                   reports blocking
//   {"step": "wait_for_stop"}                             waits until the run is stopped
#include "FakeEngine.h"
#include "cli/CliMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

ListingRecord record_of(const QJsonObject &o)
{
    ListingRecord r;
    r.name = o.value(QStringLiteral("name")).toString();
    r.email = o.value(QStringLiteral("email")).toString();
    r.phone = o.value(QStringLiteral("phone")).toString();
    r.address = o.value(QStringLiteral("address")).toString();
    r.category = o.value(QStringLiteral("category")).toString();
    r.keyword = o.value(QStringLiteral("keyword")).toString();
    r.location = o.value(QStringLiteral("location")).toString();
    r.website = o.value(QStringLiteral("website")).toString();
    return r;
}

void play(FakeEngine &engine, const QJsonArray &steps)
{
    for (const QJsonValue &value : steps) {
        const QJsonObject step = value.toObject();
        const QString kind = step.value(QStringLiteral("step")).toString();
        if (kind == QLatin1String("record"))
            emit engine.update_result(record_of(step));
        else if (kind == QLatin1String("pair"))
            emit engine.pair_started(step.value(QStringLiteral("index")).toInt());
        else if (kind == QLatin1String("blocked"))
            emit engine.ip_blocked();
        else if (kind == QLatin1String("wait_for_stop") && !engine.hold())
            return;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    return cli_main(argc, argv, [](const CliOptions &options) -> std::unique_ptr<ScrapeEngine> {
        QFile file(qEnvironmentVariable("KESTRUNE_FAKE_SCRIPT"));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        const QJsonArray steps = QJsonDocument::fromJson(file.readAll()).array();
        return std::make_unique<FakeEngine>(options.keywords, options.locations,
                                            [steps](FakeEngine &engine) { play(engine, steps); });
    });
}
