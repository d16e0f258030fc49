#pragma once

#include <QString>

#include <functional>
#include <semaphore>

// The batched page and listing workers shared by the two Yellow Pages engines. Page workers
// start in batches of 5 and listing workers in batches of 10; each batch is joined before the
// next starts. At most 5 page workers and 20 listing workers (across the whole run) are past
// their permit at any moment.
class BatchedRunner
{
public:
    static constexpr int PAGE_BATCH = 5;
    static constexpr int LISTING_BATCH = 10;
    static constexpr int PAGE_PERMITS = 5;
    static constexpr int LISTING_PERMITS = 20;
    // The "user-agent" of the run's client, the same for both Yellow Pages engines.
    static constexpr const char *USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                              "(KHTML, like Gecko) Chrome/132.0.0.0 Safari/537.36";

    // `gate` is the engine's pause gate: it returns false when the engine is stopping, and the
    // worker then ends without doing its work. `on_failure` receives the description of a body
    // that threw (the worker ends; the run goes on).
    BatchedRunner(std::function<bool()> gate, std::function<void(const QString &)> on_failure);

    // Page workers for pages 1..page_count; returns when every one has ended. Each worker takes
    // a page permit, passes the gate, runs body(page) and releases the permit.
    // Throws std::system_error when a thread cannot be started (after joining those started).
    void run_pages(int page_count, const std::function<void(int page)> &body);

    // Listing workers for indexes 0..count-1, run from a page worker; same rules with a listing
    // permit and batches of 10.
    void run_listings(int count, const std::function<void(int index)> &body);

    std::counting_semaphore<PAGE_PERMITS> page_semaphore{PAGE_PERMITS};
    std::counting_semaphore<LISTING_PERMITS> listing_semaphore{LISTING_PERMITS};

private:
    template<typename Semaphore>
    void run_batches(int count, int batch_size, Semaphore &permits, int first,
                     const std::function<void(int)> &body);

    std::function<bool()> m_gate;
    std::function<void(const QString &)> m_on_failure;
};
