#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/graber/answering.h"
#include "cmd/graber/log.h"
#include "cmd/graber/options.h"
#include "cmd/graber/progress.h"
#include "graber/rate_limiter.h"
#include "graber/worker.h"

namespace cli {

// Mirrors each remote folder of the options into the local folder, one after another.
class SyncRun {
  public:
    SyncRun(const Options& options, Log& log, ProgressWriter& writer, ProgressAnswering& answering,
            std::shared_ptr<graber::RateLimiter> limiter = nullptr)
        : m_options(options),
          m_log(log),
          m_writer(writer),
          m_answering(answering),
          m_limiter(std::move(limiter)) {}

    // The exit status: 0 when every folder was processed, 1 after a fatal error, 3 when the
    // local folder's disk cannot hold what is to be downloaded.
    int Run();

  private:
    // The settings of one remote folder's run, with a transport of its own.
    graber::Worker worker() const;
    // One remote folder; 0 to go on, else the exit status after a fatal error (logged).
    int download(const std::string& remoteFolder);

    const Options& m_options;
    Log& m_log;
    ProgressWriter& m_writer;
    ProgressAnswering& m_answering;
    std::shared_ptr<graber::RateLimiter> m_limiter;  // shared by every folder's client
};

// The whole program on the process's standard streams and environment; returns the exit status.
int Main(const std::vector<std::string>& args);

}  // namespace cli
