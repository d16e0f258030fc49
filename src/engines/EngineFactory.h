#pragma once

#include "engines/DirectorySite.h"
#include "engines/ScrapeEngine.h"

#include <memory>

// The engine for a site, constructed with the run's keyword and location lists.
std::unique_ptr<ScrapeEngine> make_engine(DirectorySite site, const QStringList &keywords, const QStringList &locations);

// The same, with the Canadian or Justdial engine's requests sent to `base_address`
// ("scheme://host[:port]") instead of the site (tests point it at a local server). An empty text
// keeps the built-in address. The US engine takes its address from the publisher service and
// accepts no other. Nothing when the site's engine cannot be pointed elsewhere.
std::unique_ptr<ScrapeEngine> make_engine_at(DirectorySite site, const QStringList &keywords,
                                             const QStringList &locations, const QString &base_address);
