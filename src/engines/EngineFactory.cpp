/*
 * Picks the engine class for each selectable site and builds it with the run's keyword and
 * location lists.
 */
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
    // Reached only for a value outside the three enumerators; the caller then gets an empty
    // pointer.
    return nullptr;
}
