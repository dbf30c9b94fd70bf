/*
 * Gives tests access to the output a child has written so far, plus a one-call way to run a
 * command to its end. Drain threads append to the buffers under m_mutex and signal m_changed; the
 * readers here copy under the same mutex.
 */
#include "subprocess.h"

#include <algorithm>

namespace testsupport {

bool Subprocess::WaitForLines(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Counts line breaks, so an unfinished last line does not count. False means the timeout
    // passed.
    return m_changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count(m_stdout.begin(), m_stdout.end(), '\n')) >= n;
    });
}

std::vector<std::string> Subprocess::StdoutLines() const {
    return Lines(Stdout());
}

std::string Subprocess::Stdout() const {
    const std::lock_guard lock(m_mutex);
    return m_stdout;
}

std::string Subprocess::Stderr() const {
    const std::lock_guard lock(m_mutex);
    return m_stderr;
}

RunResult RunToEnd(Subprocess::Options options, std::chrono::milliseconds timeout) {
    Subprocess p(std::move(options));
    p.CloseStdin();
    RunResult r;
    // Wait() joins the drains, so the output is read after it.
    r.status = p.Wait(timeout);
    r.out = p.Stdout();
    r.err = p.Stderr();
    return r;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace testsupport
