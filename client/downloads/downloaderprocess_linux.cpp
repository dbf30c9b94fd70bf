#include "downloads/downloaderprocess.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QCoreApplication>

namespace {

// From linux/ioprio.h, which not every libc's headers carry.
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassBestEffort = 2;
constexpr int kIoprioWhoProcess = 1;

}  // namespace

DownloaderProcess::DownloaderProcess(QObject* parent)
    : QProcess(parent), m_clientPid(QCoreApplication::applicationPid()) {}

// In the child, between fork and exec: only async-signal-safe calls.
void DownloaderProcess::setupChildProcess() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The client may have ended before the request above was made.
    if (::getppid() != static_cast<pid_t>(m_clientPid))
        ::_exit(1);
    // Never higher than the client's own nice value: an unprivileged process cannot go back up.
    errno = 0;
    const int inherited = ::getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && inherited < kNiceValue)
        ::setpriority(PRIO_PROCESS, 0, kNiceValue);
    // A failure (an old kernel, a container that forbids it) leaves the inherited disk priority.
    ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0,
              (kIoprioClassBestEffort << kIoprioClassShift) | kIoPriorityLevel);
}
