#include "downloads/downloaderprocess.h"

#include <sys/resource.h>

#include <QCoreApplication>

DownloaderProcess::DownloaderProcess(QObject* parent)
    : QProcess(parent), m_clientPid(QCoreApplication::applicationPid()) {}

// No parent-death request on these systems: the client stops its downloaders when it quits. Only
// the processor priority is lowered (no portable disk priority).
void DownloaderProcess::setupChildProcess() {
    if (::getpriority(PRIO_PROCESS, 0) < kNiceValue)
        ::setpriority(PRIO_PROCESS, 0, kNiceValue);
}
