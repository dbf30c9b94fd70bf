/*
 * Runs a Node upload server as a child process for tests. The process reports its port on its
 * first output line, start() keeps that number for the endpoint, and storedFile() looks straight
 * into the storage directory.
 */
#include "tusserver.h"

#include <QDeadlineTimer>
#include <QDir>

#include "hostpeer.h"

TusServer::TusServer(QString storeDir, qint64 maxSize)
    : m_storeDir(std::move(storeDir)), m_maxSize(maxSize) {}

TusServer::~TusServer() = default;

bool TusServer::start() {
    QStringList arguments{
        QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/uploads/tests/tus_server.js"),
        QStringLiteral("--dir"), hostpeer::hostPath(m_storeDir)};
    if (m_maxSize > 0)
        arguments << QStringLiteral("--max-size") << QString::number(m_maxSize);
    if (!m_process.start(hostpeer::nodeExecutable(), arguments))
        return false;
    // "listening <port>"; generous for a loaded machine.
    const QByteArray line = m_process.readLine(std::chrono::seconds(30));
    if (!line.startsWith("listening "))
        return false;
    // Skips the 10 characters of "listening "; text that is no number gives 0, which counts as a
    // failed start.
    m_port = line.mid(10).toInt();
    return m_port > 0;
}

QString TusServer::storedFile(qint64 projectId) const {
    // The dash keeps project 1 from matching "12-name".
    const QStringList names =
        QDir(m_storeDir).entryList({QStringLiteral("%1-*").arg(projectId)}, QDir::Files);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".json")))
            return QDir(m_storeDir).filePath(name);
    }
    return {};
}
