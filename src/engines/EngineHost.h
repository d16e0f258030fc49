#pragma once

#include "net/ProxyMapping.h"

#include <QtGlobal>

#include <optional>

// What an engine reaches of the program around it (the main window, or the command-line
// runner). Both calls may come from any engine or worker thread at any time.
class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // The proxy for the next request to a directory site, or none (connect directly).
    virtual std::optional<ProxyMapping> get_random_proxy() = 0;

    // The engine of run `run_id` has paused itself and asks that the pause button read "Resume".
    // Implementations hand the change to their own thread and ignore runs that are no longer
    // current; they never block.
    virtual void show_resume_on_pause_button(quint64 run_id) = 0;
};
