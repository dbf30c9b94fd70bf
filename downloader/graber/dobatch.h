#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "graber/channel.h"
#include "graber/transfer.h"

namespace graber {

class CurlLoop;
class HttpClient;

using ResponseStream = Channel<std::shared_ptr<Transfer>>;

// Runs the transfers of a batch with W workers: at most W transfers in flight, a worker taking
// the next order only when its previous transfer has ended, every handle put on the result stream
// once its preparation has finished, the stream closed when all workers stopped.
//
// The workers are spread over lanes, one per connection pool of the client, each lane a curl
// loop on a thread of its own, so that receiving and writing bodies use every core. Closing
// files, after-copy checks and landings run on a few more threads so that the network side never
// waits for the disk.
class BatchRunner final {
  public:
    BatchRunner(std::shared_ptr<HttpClient> client, std::int64_t workers,
                std::vector<Request> orders, std::shared_ptr<ResponseStream> results);
    ~BatchRunner();
    BatchRunner(const BatchRunner&) = delete;
    BatchRunner& operator=(const BatchRunner&) = delete;

    // Runs the batch until every started transfer has ended (the first lane on the calling
    // thread).
    void Run();
    // Ends the transfers in flight and starts no more; callable from any thread.
    void Cancel();

  private:
    class Lane;

    // The next order, in list order, for whichever lane asks first.
    std::optional<Request> take();
    bool ordersLeft() const;
    void finish(Transfer& transfer);
    void finisherLoop();

    std::shared_ptr<HttpClient> m_client;
    std::vector<Request> m_orders;
    std::size_t m_workers;
    std::shared_ptr<ResponseStream> m_results;
    localfile::Folders m_folders;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_cancelled{false};

    std::mutex m_lanesMutex;  // guards the list against Cancel() while lanes start and stop
    std::vector<std::unique_ptr<Lane>> m_lanes;

    // The finishing threads and their queue.
    std::mutex m_finishMutex;
    std::condition_variable m_finishCv;
    std::deque<std::shared_ptr<Transfer>> m_finishQueue;
    bool m_finishStop = false;
    std::vector<std::thread> m_finishers;
};

}  // namespace graber
