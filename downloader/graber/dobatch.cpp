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

std::size_t workerCount(std::int64_t parallel, std::size_t orders) {
    const std::size_t wanted = parallel >= 1 ? static_cast<std::size_t>(parallel) : orders;
    return std::min(wanted, kMaxInFlight);
}
}  // namespace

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
    if (m_finisher.joinable())
        m_finisher.join();
}

void BatchRunner::Run() {
    m_finisher = std::thread([this] { finisherLoop(); });
    {
        CurlLoop loop(*m_client);
        {
            std::lock_guard lock(m_loopMutex);
            m_loop = &loop;
        }
        loop.Post([this] { fill(); });
        loop.Run(
            [this] { return !m_inFlight.empty() || (m_next < m_orders.size() && !m_cancelled); });
        m_idle.clear();
        m_exchanges.clear();
        std::lock_guard lock(m_loopMutex);
        m_loop = nullptr;
    }
    {
        std::lock_guard lock(m_finishMutex);
        m_finishStop = true;
    }
    m_finishCv.notify_all();
    m_finisher.join();
    m_results->Close();
}

void BatchRunner::Cancel() {
    m_cancelled = true;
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

void BatchRunner::fill() {
    while (m_inFlight.size() < m_workers && m_next < m_orders.size() && !m_cancelled) {
        auto transfer = std::make_shared<Transfer>(std::move(m_orders[m_next++]));
        Exchange* exchange;
        if (m_idle.empty()) {
            m_exchanges.push_back(std::make_unique<Exchange>(*m_client, *m_loop));
            exchange = m_exchanges.back().get();
        } else {
            exchange = m_idle.back();
            m_idle.pop_back();
        }
        m_inFlight.emplace(transfer.get(), transfer);
        transfer->Start(*this, *exchange);
    }
}

void BatchRunner::prepared(Transfer& transfer) {
    m_results->Push(transfer.shared_from_this());
}

void BatchRunner::release(Exchange& exchange) {
    m_idle.push_back(&exchange);
}

void BatchRunner::finish(Transfer& transfer) {
    {
        std::lock_guard lock(m_finishMutex);
        m_finishQueue.push_back(transfer.shared_from_this());
    }
    m_finishCv.notify_one();
}

// The worker's slot frees on the loop thread; ending never starts the next transfer directly, so
// a long run of files that are already complete does not nest calls.
void BatchRunner::ended(Transfer& transfer) {
    Transfer* key = &transfer;
    m_loop->Post([this, key] {
        m_inFlight.erase(key);
        fill();
    });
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
