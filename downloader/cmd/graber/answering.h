#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "cmd/graber/progress.h"
#include "graber/stats.h"

namespace cli {

// Answers every byte read from the input with one progress line of the batch in progress.
//
// One reader thread serves the whole process, so each byte is answered exactly once even when
// several remote folders run one after another. Bytes that arrive while no batch runs are
// kept and answered when the next batch starts. At the end of the input the reader stops.
// The reader blocks in a read that cannot be interrupted portably, so it is never joined:
// it owns its state, touches nothing else, and ends with the process.
class ProgressAnswering {
  public:
    using StatsSource = std::function<graber::Stats()>;

    ProgressAnswering(int inputFd, std::shared_ptr<ProgressWriter> writer);
    ~ProgressAnswering();
    ProgressAnswering(const ProgressAnswering&) = delete;
    ProgressAnswering& operator=(const ProgressAnswering&) = delete;

    // Starts answering for a batch: one line at once, then one per byte (pending ones first).
    void Attach(StatsSource source);
    // Stops answering for the current batch; no line of it is written after this returns.
    void Detach();

  private:
    struct State {
        std::mutex mutex;
        std::shared_ptr<ProgressWriter> writer;
        StatsSource source;
        std::int64_t pending = 0;  // bytes read while no batch was attached
    };
    static void readLoop(int fd, const std::shared_ptr<State>& state);

    int m_inputFd;
    std::shared_ptr<State> m_state;
    bool m_started = false;
};

}  // namespace cli
