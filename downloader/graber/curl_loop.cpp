#include "graber/curl_loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "graber/exchange.h"
#include "graber/http_client.h"

namespace graber {

CurlLoop::CurlLoop(HttpClient& client, std::size_t pool)
    : m_client(client),
      m_lease(client.multiMutex(pool)),
      m_multi(client.multi(pool)),
      m_thread(std::this_thread::get_id()) {}

CurlLoop::~CurlLoop() {
    for (Exchange* exchange : m_active)
        curl_multi_remove_handle(m_multi, exchange->m_easy);
}

void CurlLoop::Post(std::function<void()> task) {
    // Read first: once the task is queued, the loop may run it, end and be gone; the pool it
    // wakes belongs to the client and outlives the loop.
    CURLM* multi = m_multi;
    const bool otherThread = std::this_thread::get_id() != m_thread;
    {
        std::lock_guard lock(m_postMutex);
        m_posted.push_back(std::move(task));
    }
    if (otherThread)
        curl_multi_wakeup(multi);
}

bool CurlLoop::runPosted() {
    bool ran = false;
    for (;;) {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_postMutex);
            tasks.swap(m_posted);
        }
        if (tasks.empty())
            return ran;
        for (auto& task : tasks)
            task();
        ran = true;
    }
}

void CurlLoop::add(Exchange& exchange) {
    m_active.insert(&exchange);
    curl_multi_add_handle(m_multi, exchange.m_easy);
}

void CurlLoop::remove(Exchange& exchange) {
    if (m_active.erase(&exchange))
        curl_multi_remove_handle(m_multi, exchange.m_easy);
}

// One message at a time: a handler may abort another exchange, whose pending message curl then
// drops together with its handle.
void CurlLoop::finishDone() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        Exchange* exchange = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &exchange);
        if (!exchange || !m_active.count(exchange))
            continue;
        remove(*exchange);
        exchange->finished(code);
    }
}

std::optional<std::chrono::steady_clock::time_point> CurlLoop::checkTimers() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<Exchange*, errors::Error>> expired;
    std::vector<Exchange*> overdue;
    std::vector<Exchange*> held;
    std::vector<Exchange*> resumable;
    std::optional<std::chrono::steady_clock::time_point> nextHeld;
    for (Exchange* exchange : m_active) {
        if (auto err = exchange->expired(now)) {
            expired.emplace_back(exchange, std::move(*err));
        } else if (exchange->redirectOverdue(now)) {
            overdue.push_back(exchange);
        } else {
            if (auto paced = exchange->pacedUntil(now)) {
                if (*paced <= now) {
                    resumable.push_back(exchange);
                } else if (!nextHeld || *paced < *nextHeld) {
                    nextHeld = paced;
                }
            }
            if (auto until = exchange->heldUntil()) {
                if (*until <= now) {
                    held.push_back(exchange);
                } else if (!nextHeld || *until < *nextHeld) {
                    nextHeld = until;
                }
            }
        }
    }
    for (auto& [exchange, err] : expired)
        exchange->Abort(std::move(err));
    for (Exchange* exchange : overdue)
        exchange->cutRedirect();
    // Resumed first: a resumed piece may fill the block that is held back.
    for (Exchange* exchange : resumable)
        exchange->resumePaced();
    for (Exchange* exchange : held)
        exchange->writeHeld();
    return nextHeld;
}

void CurlLoop::Run(const std::function<bool()>& more) {
    for (;;) {
        runPosted();
        if (!more())
            return;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        finishDone();
        const auto nextHeld = checkTimers();
        const bool ranTasks = runPosted();
        if (!more())
            return;
        if (ranTasks)
            continue;  // tasks may have started exchanges: drive them at once
        // Time limits are checked at least every 100 ms while exchanges run, and held-back body
        // is written when it is due.
        long wait = m_active.empty() ? 1000 : 100;
        if (nextHeld) {
            const auto due = std::chrono::ceil<std::chrono::milliseconds>(
                *nextHeld - std::chrono::steady_clock::now());
            wait = std::clamp<long>(static_cast<long>(due.count()), 1, wait);
        }
        long suggested = -1;
        curl_multi_timeout(m_multi, &suggested);
        if (suggested >= 0 && suggested < wait)
            wait = suggested;
        if (wait > 0)
            curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
}

}  // namespace graber
