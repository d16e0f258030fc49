#pragma once

#include <functional>

// Polls `condition`, processing events in between, until it holds or `timeout_ms` passes.
bool wait_until(const std::function<bool()> &condition, int timeout_ms = 10000);
