#include "engines/EngineFactory.h"

#include "engines/justdial.h"

std::unique_ptr<ScrapeEngine> make_engine(DirectorySite site, const QStringList &keywords, const QStringList &locations)
{
    // Each site's engine is added here as it lands.
    (void)keywords;
    (void)locations;
    switch (site) {
    case DirectorySite::UsYellowPages:
    case DirectorySite::CanadianYellowPages:
        break;
    case DirectorySite::Justdial:
        return std::make_unique<justdial>(keywords, locations);
    }
    return nullptr;
}
