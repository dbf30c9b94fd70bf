#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "errors/error.h"
#include "graber/dobatch.h"
#include "graber/event.h"
#include "graber/stats.h"
#include "graber/transfer.h"

namespace graber {

class HttpClient;

// One batch of transfers: its handles as they are collected, its live progress and its errors.
// Created by Worker::DownloadInode; every method may be called from any thread.
class Download {
  public:
    Download(std::int64_t size, std::size_t orders);
    // Cancels what is still running and waits for the batch's threads.
    ~Download();
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Progress now: a single pass over the collected handles, without a lock.
    graber::Stats Stats() const;
    // Returns once every handle has been collected (Done) and every transfer has ended (AllDone).
    void WaitDone() const { m_done.Wait(); }
    void WaitAllDone() const { m_allDone.Wait(); }
    // The transfers' failures as one aggregate ("<address>: <cause>" each), cancellations left
    // out; empty when none failed. Waits for the end of the batch.
    errors::Error Err() const;
    // Ends the transfers in flight and starts no more.
    void Cancel();
    // True when a transfer failed because the disk is full (the batch then stopped starting
    // new ones). Call once the batch has ended.
    bool DiskFull() const;

    // Problems met while the batch was set up (the comparison with the local folder, orders that
    // could not be built); the batch runs without those files. Empty when there were none.
    errors::Error PrepareErr() const { return m_prepareErr; }
    void SetPrepareErr(errors::Error err) { m_prepareErr = std::move(err); }

    // The handles collected so far, in collection order.
    std::vector<std::shared_ptr<const Transfer>> Responses() const;

    // Starts the transfers of orders on the batch's own thread with the given number of workers
    // (all at once when below 1), and the collector that publishes their handles. Called once.
    void DoBatch(std::shared_ptr<HttpClient> client, std::int64_t workers,
                 std::vector<Request> orders);

    const std::int64_t Size;  // sum of the expected sizes of all orders
    const std::chrono::steady_clock::time_point StartedAt;

  private:
    void collect(const std::shared_ptr<ResponseStream>& stream);
    std::int64_t lastResponse() const { return m_nextResponse.load(std::memory_order_acquire); }
    void setLastResponse(std::int64_t n) { m_nextResponse.store(n, std::memory_order_release); }

    const std::int64_t m_orders;
    // Written only by the collector, each slot once, before the count that covers it is published.
    std::vector<std::shared_ptr<Transfer>> m_responses;
    std::atomic<std::int64_t> m_nextResponse{0};
    Event m_done;
    Event m_allDone;
    errors::Error m_prepareErr;

    std::mutex m_runnerMutex;
    std::unique_ptr<BatchRunner> m_runner;
    std::thread m_runnerThread;
    std::thread m_collector;
};

}  // namespace graber
