#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graber/channel.h"
#include "graber/transfer.h"

namespace graber {

class CurlLoop;
class HttpClient;

using ResponseStream = Channel<std::shared_ptr<Transfer>>;

// Runs the transfers of a batch with W workers on one thread's curl loop: at most W transfers in
// flight, a worker taking the next order only when its previous transfer has ended, every handle
// put on the result stream once its preparation has finished, the stream closed when all workers
// stopped. Closing files and after-copy checks run on a second thread so that the network side
// never waits for the disk.
class BatchRunner final : private Transfer::Host {
  public:
    BatchRunner(std::shared_ptr<HttpClient> client, std::int64_t workers,
                std::vector<Request> orders, std::shared_ptr<ResponseStream> results);
    ~BatchRunner() override;
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Runs the batch on the calling thread until every started transfer has ended.
    void Run();
    // Ends the transfers in flight and starts no more; callable from any thread.
    void Cancel();

  private:
    void fill();
    void finisherLoop();

    void prepared(Transfer& transfer) override;
    void release(Exchange& exchange) override;
    void finish(Transfer& transfer) override;
    void ended(Transfer& transfer) override;
    localfile::Folders& folders() override { return m_folders; }

    std::shared_ptr<HttpClient> m_client;
    std::vector<Request> m_orders;
    std::size_t m_workers;
    std::shared_ptr<ResponseStream> m_results;
    localfile::Folders m_folders;

    // Loop thread only.
    std::size_t m_next = 0;
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> m_inFlight;
    std::vector<std::unique_ptr<Exchange>> m_exchanges;
    std::vector<Exchange*> m_idle;

    std::atomic<bool> m_cancelled{false};
    std::mutex m_loopMutex;
    CurlLoop* m_loop = nullptr;

    // The finishing thread and its queue.
    std::mutex m_finishMutex;
    std::condition_variable m_finishCv;
    std::deque<std::shared_ptr<Transfer>> m_finishQueue;
    bool m_finishStop = false;
    std::thread m_finisher;
};

}  // namespace graber
