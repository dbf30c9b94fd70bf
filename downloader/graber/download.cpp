/*
 * Runs one batch on two threads and lets other threads watch it without a lock. DoBatch() starts a
 * runner, which pushes transfer handles into a stream, and a collector, which stores them in slots
 * and then publishes their count. Readers load that count once and touch only the slots below it,
 * since later slots may still be null.
 */
#include "graber/download.h"

#include "graber/http_client.h"
#include "localfs/localfs.h"

namespace graber {

Download::Download(std::int64_t size, std::size_t orders)
    : Size(size),
      StartedAt(std::chrono::steady_clock::now()),
      m_orders(static_cast<std::int64_t>(orders)),
      m_responses(orders) {}

Download::~Download() {
    // Cancel before joining, or the destructor would sit through the rest of the batch. The runner
    // goes first: the collector's loop ends only when Run() closes the stream.
    Cancel();
    if (m_runnerThread.joinable())
        m_runnerThread.join();
    if (m_collector.joinable())
        m_collector.join();
}

void Download::DoBatch(std::shared_ptr<HttpClient> client, std::int64_t workers,
                       std::vector<Request> orders) {
    auto stream = std::make_shared<ResponseStream>();
    {
        // Cancel() may look at m_runner from another thread while it is being set.
        std::lock_guard lock(m_runnerMutex);
        m_runner =
            std::make_unique<BatchRunner>(std::move(client), workers, std::move(orders), stream);
    }
    m_runnerThread = std::thread([runner = m_runner.get()] { runner->Run(); });
    m_collector = std::thread([this, stream = std::move(stream)] { collect(stream); });
}

void Download::collect(const std::shared_ptr<ResponseStream>& stream) {
    std::int64_t n = 0;
    while (auto transfer = stream->Pop()) {
        if (n >= m_orders)
            continue;  // cannot happen: one handle per order
        // Fill the slot, then publish: with n = 0, slot 0 is written and the count becomes 1. The
        // vector got its full size in the constructor, so it never reallocates under a reader.
        m_responses[static_cast<std::size_t>(n)] = std::move(*transfer);
        setLastResponse(++n);
    }
    m_done.Fire();
    for (std::int64_t i = 0; i < n; ++i)
        m_responses[static_cast<std::size_t>(i)]->Wait();
    m_allDone.Fire();
}

void Download::Cancel() {
    std::lock_guard lock(m_runnerMutex);
    if (m_runner)
        m_runner->Cancel();
}

graber::Stats Download::Stats() const {
    graber::Stats stats;
    stats.BytesExpected = Size;
    stats.FilesExpected = m_orders;
    const std::int64_t n = lastResponse();
    for (std::int64_t i = 0; i < n; ++i) {
        const Transfer& transfer = *m_responses[static_cast<std::size_t>(i)];
        stats.BytesCompleted += transfer.BytesWritten() + transfer.BytesResumed();
        // A failed transfer still adds its bytes above, but not a completed file.
        if (transfer.IsComplete() && !transfer.Err())
            ++stats.FilesCompleted;
    }
    const auto elapsed = std::chrono::steady_clock::now() - StartedAt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    // Whole seconds plus the remainder: 3000 bytes after 1.5 s give 3000 / (1 + 0.5) = 2000.
    stats.BytesPerSecondSinceStart =
        static_cast<double>(stats.BytesCompleted) /
        (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9);
    return stats;
}

errors::Error Download::Err() const {
    // After this the count is final, so no failure is missed.
    m_done.Wait();
    errors::Error all;
    const std::int64_t n = lastResponse();
    for (std::int64_t i = 0; i < n; ++i) {
        const Transfer& transfer = *m_responses[static_cast<std::size_t>(i)];
        transfer.Wait();
        if (errors::Error err = transfer.Err(); err && !err.Is(ErrCanceled)) {
            all = errors::Append(std::move(all), errors::Error::Wrap(transfer.Order().URL, err));
        }
    }
    return all;
}

bool Download::DiskFull() const {
    const std::int64_t n = lastResponse();
    for (std::int64_t i = 0; i < n; ++i) {
        const Transfer& transfer = *m_responses[static_cast<std::size_t>(i)];
        // Completion is tested first, so the error of a running transfer is not read.
        if (transfer.IsComplete() && localfs::IsNoSpace(transfer.Err()))
            return true;
    }
    return false;
}

std::vector<std::shared_ptr<const Transfer>> Download::Responses() const {
    const std::int64_t n = lastResponse();
    return {m_responses.begin(), m_responses.begin() + n};
}

}  // namespace graber
