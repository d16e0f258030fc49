#pragma once

#include "net/ProxyMapping.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

// The saved proxy list and the random choice of one entry per request. The list is replaced as
// a whole: every reader sees either the whole old list or the whole new one. Readers only take
// a short lock to copy the pointer, so many engine threads can draw at once while a save runs.
class ProxyPool
{
public:
    ProxyPool();

    // Makes `entries` the list every later draw comes from.
    void replace(QStringList entries);

    // The current list (never null).
    std::shared_ptr<const QStringList> entries() const;

    // Nothing when the list is empty; otherwise one entry, each position equally likely, for
    // both the "http" and the "https" scheme. Safe from any thread; does no I/O.
    std::optional<ProxyMapping> get_random_proxy() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const QStringList> m_entries;
};
