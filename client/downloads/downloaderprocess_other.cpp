#include "downloads/downloaderprocess.h"

#include <QCoreApplication>

DownloaderProcess::DownloaderProcess(QObject* parent)
    : QProcess(parent), m_clientPid(QCoreApplication::applicationPid()) {}

// No such request on these systems: the client stops its downloaders when it quits, and on
// Windows when the session ends (the application's aboutToQuit).
void DownloaderProcess::setupChildProcess() {}
