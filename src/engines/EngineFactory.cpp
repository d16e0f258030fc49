#include "engines/EngineFactory.h"

#include "engines/CanadaScraperThread.h"

std::unique_ptr<ScrapeEngine> make_engine(DirectorySite site, const QStringList &keywords, const QStringList &locations)
{
    // Each site's engine is added here as it lands.
    switch (site) {
    case DirectorySite::CanadianYellowPages:
        return std::make_unique<CanadaScraperThread>(keywords, locations);
    case DirectorySite::UsYellowPages:
    case DirectorySite::Justdial:
        break;
    }
    return nullptr;
}
