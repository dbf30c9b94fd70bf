#include "downloads/downloaderprocess.h"

#include <windows.h>

#include <QCoreApplication>

DownloaderProcess::DownloaderProcess(QObject* parent)
    : QProcess(parent), m_clientPid(QCoreApplication::applicationPid()) {
    // Created below normal priority; the downloader then enters background mode itself (only a
    // process can do that for itself), which lowers its disk and memory priority too.
    setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= BELOW_NORMAL_PRIORITY_CLASS;
    });
    // wine leaves the creation flag's priority class out: set it again once the process is there.
    connect(this, &QProcess::started, this, [this] {
        if (HANDLE process =
                OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                            static_cast<DWORD>(processId()))) {
            if (GetPriorityClass(process) == NORMAL_PRIORITY_CLASS)
                SetPriorityClass(process, BELOW_NORMAL_PRIORITY_CLASS);
            CloseHandle(process);
        }
    });
}

// No parent-death request on Windows: the client stops its downloaders when it quits and when
// the session ends (the application's aboutToQuit).
void DownloaderProcess::setupChildProcess() {}
