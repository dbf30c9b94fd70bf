/*
 * Polls a small file from a background thread and passes a changed rate to the shared limiter. The
 * constructor polls once and then starts the thread; the destructor sets the stop flag, wakes the
 * thread and joins it. The mutex guards the stop flag, not the polling.
 */
#include "cmd/graber/rate_file.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace cli {
namespace {

std::string trimmed(std::string text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

}  // namespace

RateFile::RateFile(std::string path, std::shared_ptr<graber::RateLimiter> limiter, Log& log,
                   std::chrono::milliseconds interval)
    : m_path(std::move(path)), m_limiter(std::move(limiter)), m_log(log), m_interval(interval) {
    // The first poll ends before the thread exists, so the file's cap is in force when the
    // constructor returns.
    Poll();
    m_thread = std::thread([this] { run(); });
}

RateFile::~RateFile() {
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check and its sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RateFile::Poll() {
    // The path is UTF-8 on every system.
    std::ifstream in(std::filesystem::u8path(m_path), std::ios::binary);
    if (!in)
        return;
    // A rate is a few bytes; anything longer is not one.
    std::string content(64, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // Short files end the read early, so gcount gives the real length.
    content.resize(static_cast<std::size_t>(in.gcount()));
    content = trimmed(std::move(content));
    // An empty read is most likely the client replacing the file: wait for its next content.
    if (content.empty() || content == m_last)
        return;
    // Remembered before parsing, so a malformed text is logged once and not at each poll.
    m_last = content;
    const auto rate = graber::ParseRate(content);
    if (!rate) {
        m_log.Println("max-rate-file: not a rate, the cap stays: " + content);
        return;
    }
    if (*rate != m_limiter->Rate()) {
        m_limiter->SetRate(*rate);
        m_log.Println("max rate: " + (*rate == 0 ? std::string("none") : std::to_string(*rate)));
    }
}

void RateFile::run() {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stop; })) {
        // Unlocked while the file is read. A stop set meanwhile is not lost, because wait_for
        // tests the flag before it sleeps.
        lock.unlock();
        Poll();
        lock.lock();
    }
}

}  // namespace cli
