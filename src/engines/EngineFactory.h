#pragma once

#include "engines/DirectorySite.h"
#include "engines/ScrapeEngine.h"

#include <memory>

// The engine for a site, constructed with the run's keyword and location lists.
std::unique_ptr<ScrapeEngine> make_engine(DirectorySite site, const QStringList &keywords, const QStringList &locations);
