#include "engines/EngineFactory.h"

#include "engines/CanadaScraperThread.h"
#include "engines/ScraperThread.h"
#include "engines/justdial.h"

std::unique_ptr<ScrapeEngine> make_engine(DirectorySite site, const QStringList &keywords, const QStringList &locations)
{
    switch (site) {
    case DirectorySite::UsYellowPages:
        return std::make_unique<ScraperThread>(keywords, locations);
    case DirectorySite::CanadianYellowPages:
        return std::make_unique<CanadaScraperThread>(keywords, locations);
    case DirectorySite::Justdial:
        return std::make_unique<justdial>(keywords, locations);
    }
    return nullptr;
}

std::unique_ptr<ScrapeEngine> make_engine_at(DirectorySite site, const QStringList &keywords,
                                             const QStringList &locations, const QString &base_address)
{
    if (base_address.isEmpty())
        return make_engine(site, keywords, locations);
    switch (site) {
    case DirectorySite::UsYellowPages:
        break;
    case DirectorySite::CanadianYellowPages:
        return std::make_unique<CanadaScraperThread>(keywords, locations, base_address);
    case DirectorySite::Justdial:
        return std::make_unique<justdial>(keywords, locations, base_address);
    }
    return nullptr;
}
