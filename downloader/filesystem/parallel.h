#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace filesystem::detail {

// The threads that share independent per-file work: one per core, at most eight (beyond that
// the disk, not the CPU, is what waits).
inline unsigned workerCount() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Calls job(i) once for every i below count, on up to `workers` threads, the caller's included.
// The first exception a job throws is rethrown here once all threads are done.
template <class Job>
void forEachIndex(std::size_t count, unsigned workers, Job&& job) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto run = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                job(i);
        } catch (...) {
            next = count;
            const std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::jthread> helpers;
    const std::size_t threads = std::min<std::size_t>(std::max(workers, 1u), count);
    for (std::size_t t = 1; t < threads; ++t)
        helpers.emplace_back(run);
    run();
    helpers.clear();  // joins
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace filesystem::detail
