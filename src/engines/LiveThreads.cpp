/*
 * Keeps one shared atomic counter of registered threads: Scope and spawn raise it when a thread
 * begins and lower it when it ends, and count adds one for the main thread.
 */
#include "engines/LiveThreads.h"

#include <atomic>

namespace LiveThreads {

namespace {
std::atomic<int> registered{0};
}

int count()
{
    return 1 + registered.load(std::memory_order_acquire);
}

Scope::Scope()
{
    registered.fetch_add(1, std::memory_order_acq_rel);
}

Scope::~Scope()
{
    registered.fetch_sub(1, std::memory_order_acq_rel);
}

std::thread spawn(std::function<void()> body)
{
    // Counted before the thread exists, so the caller already sees it; undone below if starting
    // the thread throws.
    registered.fetch_add(1, std::memory_order_acq_rel);
    try {
        return std::thread([body = std::move(body)] {
            try {
                body();
            } catch (...) {
            }
            registered.fetch_sub(1, std::memory_order_acq_rel);
        });
    } catch (...) {
        registered.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
}

} // namespace LiveThreads
