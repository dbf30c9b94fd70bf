#include "downloads/downloaderprocess.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <QCoreApplication>

DownloaderProcess::DownloaderProcess(QObject* parent)
    : QProcess(parent), m_clientPid(QCoreApplication::applicationPid()) {}

// In the child, between fork and exec: only async-signal-safe calls.
void DownloaderProcess::setupChildProcess() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The client may have ended before the request above was made.
    if (::getppid() != static_cast<pid_t>(m_clientPid))
        ::_exit(1);
}
