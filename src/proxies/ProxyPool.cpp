#include "proxies/ProxyPool.h"

#include <random>

namespace {

// Each thread draws from its own generator, seeded once from the system's entropy source, so
// concurrent draws never contend and never share state.
qsizetype random_position(qsizetype count)
{
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    return std::uniform_int_distribution<qsizetype>(0, count - 1)(generator);
}

} // namespace

ProxyPool::ProxyPool()
    : m_entries(std::make_shared<const QStringList>())
{
}

void ProxyPool::replace(QStringList entries)
{
    auto fresh = std::make_shared<const QStringList>(std::move(entries));
    std::lock_guard lock(m_lock);
    m_entries.swap(fresh);
    // The old list (now in `fresh`) is released after the lock, by whoever holds it last.
}

std::shared_ptr<const QStringList> ProxyPool::entries() const
{
    std::lock_guard lock(m_lock);
    return m_entries;
}

std::optional<ProxyMapping> ProxyPool::get_random_proxy() const
{
    const std::shared_ptr<const QStringList> list = entries();
    if (list->isEmpty())
        return std::nullopt;
    return ProxyMapping::both(list->at(random_position(list->size())));
}
