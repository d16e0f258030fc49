/*
 * Runs numbered work items on threads in fixed-size batches. Each worker checks a shared semaphore
 * and the engine's pause gate around its body, and reports exceptions through a callback.
 */
#include "engines/BatchedRunner.h"

#include "engines/LiveThreads.h"

#include <exception>
#include <thread>
#include <vector>

BatchedRunner::BatchedRunner(std::function<bool()> gate, std::function<void(const QString &)> on_failure)
    : m_gate(std::move(gate))
    , m_on_failure(std::move(on_failure))
{
}

void BatchedRunner::run_pages(int page_count, const std::function<void(int)> &body)
{
    // Pages are numbered from 1, so the first item is 1.
    run_batches(page_count, PAGE_BATCH, page_semaphore, 1, body);
}

void BatchedRunner::run_listings(int count, const std::function<void(int)> &body)
{
    // Listings are indexes, so the first item is 0.
    run_batches(count, LISTING_BATCH, listing_semaphore, 0, body);
}

template<typename Semaphore>
void BatchedRunner::run_batches(int count, int batch_size, Semaphore &permits, int first,
                                const std::function<void(int)> &body)
{
    std::vector<std::thread> batch;
    batch.reserve(size_t(batch_size));
    auto join_batch = [&batch] {
        for (std::thread &t : batch)
            t.join();
        batch.clear();
    };

    for (int i = 0; i < count; ++i) {
        const int item = first + i;
        try {
            // The permit is taken inside the thread, so a started worker may wait for one. With 12
            // pages, threads are joined after items 5 and 10, and the last 2 are joined at the
            // end.
            batch.push_back(LiveThreads::spawn([this, &permits, &body, item] {
                permits.acquire();
                try {
                    // The gate is checked after the permit is taken, so a stopping engine skips
                    // the body but still releases the permit.
                    if (m_gate())
                        body(item);
                } catch (const std::exception &e) {
                    if (m_on_failure)
                        m_on_failure(QString::fromUtf8(e.what()));
                } catch (...) {
                    if (m_on_failure)
                        m_on_failure(QStringLiteral("unknown failure"));
                }
                // This comes after both catch blocks, so a body that throws still gives its permit
                // back.
                permits.release();
            }));
        } catch (...) {
            // The started threads are joined before rethrowing, because destroying a joinable
            // std::thread ends the program.
            join_batch();
            throw;
        }
        if (int(batch.size()) == batch_size)
            join_batch();
    }
    join_batch();
}
