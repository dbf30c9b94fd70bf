#include "graber/dobatch.h"

#include <algorithm>

#include "graber/curl_loop.h"
#include "graber/http_client.h"

namespace graber {

namespace {
// More transfers than this would only wait inside curl for a connection (the transport allows 10
// per host) while each holds its receive buffer: with "all at once" over ten thousand files
// that is a gigabyte of memory and a slower run.
constexpr std::size_t kMaxInFlight = 256;
// Threads that close, check and land the written files.
constexpr std::size_t kMaxFinishers = 4;

std::size_t workerCount(std::int64_t parallel, std::size_t orders) {
    const std::size_t wanted = parallel >= 1 ? static_cast<std::size_t>(parallel) : orders;
    return std::min(wanted, kMaxInFlight);
}
}  // namespace

// Some of the batch's workers on one connection pool, driven by one curl loop.
class BatchRunner::Lane final : private Transfer::Host {
  public:
    Lane(BatchRunner& batch, std::size_t pool, std::size_t workers)
        : m_batch(batch), m_pool(pool), m_workers(workers) {}

    // Drives the lane on the calling thread until its workers have stopped.
    void Run() {
        CurlLoop loop(*m_batch.m_client, m_pool);
        {
            std::lock_guard lock(m_loopMutex);
            m_loop = &loop;
        }
        loop.Post([this] { fill(); });
        loop.Run([this] {
            return !m_inFlight.empty() || (m_batch.ordersLeft() && !m_batch.m_cancelled);
        });
        m_idle.clear();
        m_exchanges.clear();
        std::lock_guard lock(m_loopMutex);
        m_loop = nullptr;
    }

    void Cancel() {
        std::lock_guard lock(m_loopMutex);
        if (!m_loop)
            return;
        m_loop->Post([this] {
            std::vector<std::shared_ptr<Transfer>> running;
            running.reserve(m_inFlight.size());
            for (auto& entry : m_inFlight)
                running.push_back(entry.second);
            for (auto& transfer : running)
                transfer->Cancel(ErrCanceled);
        });
    }

  private:
    void fill() {
        while (m_inFlight.size() < m_workers && !m_batch.m_cancelled) {
            std::optional<Request> order = m_batch.take();
            if (!order)
                return;
            auto transfer = std::make_shared<Transfer>(std::move(*order));
            Exchange* exchange;
            if (m_idle.empty()) {
                m_exchanges.push_back(std::make_unique<Exchange>(*m_batch.m_client, *m_loop));
                exchange = m_exchanges.back().get();
            } else {
                exchange = m_idle.back();
                m_idle.pop_back();
            }
            m_inFlight.emplace(transfer.get(), transfer);
            transfer->Start(*this, *exchange);
        }
    }

    void prepared(Transfer& transfer) override {
        m_batch.m_results->Push(transfer.shared_from_this());
    }
    void release(Exchange& exchange) override { m_idle.push_back(&exchange); }
    void finish(Transfer& transfer) override { m_batch.finish(transfer); }
    // The worker's slot frees on the loop thread; ending never starts the next transfer
    // directly, so a long run of files that are already complete does not nest calls.
    void ended(Transfer& transfer) override {
        // A full disk fails every transfer after this one too: the batch ends here, its
        // temporary files kept for the next run to resume.
        if (localfs::IsNoSpace(transfer.Err()))
            m_batch.Cancel();
        Transfer* key = &transfer;
        m_loop->Post([this, key] {
            m_inFlight.erase(key);
            fill();
        });
    }
    localfile::Folders& folders() override { return m_batch.m_folders; }

    BatchRunner& m_batch;
    const std::size_t m_pool;
    const std::size_t m_workers;
    // Loop thread only.
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> m_inFlight;
    std::vector<std::unique_ptr<Exchange>> m_exchanges;
    std::vector<Exchange*> m_idle;
    std::mutex m_loopMutex;
    CurlLoop* m_loop = nullptr;
};

BatchRunner::BatchRunner(std::shared_ptr<HttpClient> client, std::int64_t workers,
                         std::vector<Request> orders, std::shared_ptr<ResponseStream> results)
    : m_client(std::move(client)),
      m_orders(std::move(orders)),
      m_workers(workerCount(workers, m_orders.size())),
      m_results(std::move(results)) {}

BatchRunner::~BatchRunner() {
    {
        std::lock_guard lock(m_finishMutex);
        m_finishStop = true;
    }
    m_finishCv.notify_all();
    for (std::thread& finisher : m_finishers) {
        if (finisher.joinable())
            finisher.join();
    }
}

void BatchRunner::Run() {
    // A few finishing threads: a rename that waits for the file system's journal must not hold
    // up the checks and landings of the other files.
    const std::size_t finishers = std::clamp<std::size_t>(m_workers, 1, kMaxFinishers);
    for (std::size_t i = 0; i < finishers; ++i)
        m_finishers.emplace_back([this] { finisherLoop(); });
    // One lane per pool, each with its share of the workers; never a lane without one.
    const std::size_t lanes = std::max<std::size_t>(1, std::min(m_client->pools(), m_workers));
    {
        std::lock_guard lock(m_lanesMutex);
        for (std::size_t i = 0; i < lanes; ++i) {
            const std::size_t share = m_workers / lanes + (i < m_workers % lanes ? 1 : 0);
            m_lanes.push_back(std::make_unique<Lane>(*this, i, share));
        }
    }
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < lanes; ++i)
        others.emplace_back([lane = m_lanes[i].get()] { lane->Run(); });
    m_lanes[0]->Run();
    for (std::thread& thread : others)
        thread.join();
    {
        std::lock_guard lock(m_finishMutex);
        m_finishStop = true;
    }
    m_finishCv.notify_all();
    for (std::thread& finisher : m_finishers)
        finisher.join();
    m_results->Close();
}

void BatchRunner::Cancel() {
    m_cancelled = true;
    std::lock_guard lock(m_lanesMutex);
    for (auto& lane : m_lanes)
        lane->Cancel();
}

std::optional<Request> BatchRunner::take() {
    const std::size_t i = m_next.fetch_add(1);
    if (i >= m_orders.size())
        return std::nullopt;
    return std::move(m_orders[i]);
}

bool BatchRunner::ordersLeft() const {
    return m_next.load() < m_orders.size();
}

void BatchRunner::finish(Transfer& transfer) {
    {
        std::lock_guard lock(m_finishMutex);
        m_finishQueue.push_back(transfer.shared_from_this());
    }
    m_finishCv.notify_one();
}

void BatchRunner::finisherLoop() {
    for (;;) {
        std::shared_ptr<Transfer> next;
        {
            std::unique_lock lock(m_finishMutex);
            m_finishCv.wait(lock, [this] { return m_finishStop || !m_finishQueue.empty(); });
            if (m_finishQueue.empty())
                return;
            next = std::move(m_finishQueue.front());
            m_finishQueue.pop_front();
        }
        next->FinishOnDisk();
    }
}

}  // namespace graber
