#include "cmd/graber/answering.h"

#include <array>
#include <thread>

#include "cmd/graber/platform.h"

namespace cli {

ProgressAnswering::ProgressAnswering(int inputFd, std::shared_ptr<ProgressWriter> writer)
    : m_inputFd(inputFd), m_state(std::make_shared<State>()) {
    m_state->writer = std::move(writer);
}

ProgressAnswering::~ProgressAnswering() {
    Detach();
}

void ProgressAnswering::Attach(StatsSource source) {
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->source = std::move(source);
        // Attaching writes once unasked, then once per waiting byte: three pending bytes give four
        // writes.
        m_state->writer->Write(m_state->source());
        for (; m_state->pending > 0; --m_state->pending) {
            m_state->writer->Write(m_state->source());
        }
    }
    // Nothing reads the input before the first batch: a run without batches leaves it alone.
    if (!m_started) {
        m_started = true;
        // The thread shares ownership of State, so it may outlive this object.
        std::thread(readLoop, m_inputFd, m_state).detach();
    }
}

void ProgressAnswering::Detach() {
    // Waits for a batch of answers in progress, so the source is not called after this returns.
    const std::lock_guard lock(m_state->mutex);
    m_state->source = nullptr;
}

void ProgressAnswering::readLoop(int fd, const std::shared_ptr<State>& state) {
    std::array<char, 4096> buffer{};
    for (;;) {
        const long n = ReadSome(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return;  // end of input or a failure: stop answering
        const std::lock_guard lock(state->mutex);
        for (long i = 0; i < n; ++i) {
            if (state->source) {
                state->writer->Write(state->source());
            } else {
                ++state->pending;
            }
        }
    }
}

}  // namespace cli
