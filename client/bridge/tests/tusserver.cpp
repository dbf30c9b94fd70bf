#include "tusserver.h"

#include <QDeadlineTimer>
#include <QDir>

#include "hostpeer.h"

TusServer::TusServer(QString storeDir, qint64 maxSize)
    : m_storeDir(std::move(storeDir)), m_maxSize(maxSize) {}

TusServer::~TusServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool TusServer::start() {
    QStringList arguments{
        QStringLiteral(TARVO_TEST_SOURCE_DIR "/client/uploads/tests/tus_server.js"),
        QStringLiteral("--dir"), hostpeer::hostPath(m_storeDir)};
    if (m_maxSize > 0)
        arguments << QStringLiteral("--max-size") << QString::number(m_maxSize);
    // Its stderr stays with us (not the test's output), so that a server outliving a crashed
    // test never holds the test runner's pipe open.
    m_process.start(hostpeer::nodeExecutable(), arguments);
    if (!m_process.waitForStarted(10000))
        return false;
    // "listening <port>"; generous for a loaded machine.
    const QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!deadline.hasExpired() && !out.contains('\n')) {
        if (!m_process.waitForReadyRead(500) && m_process.state() == QProcess::NotRunning)
            break;
        out += m_process.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("listening "))
        return false;
    m_port = line.mid(10).toInt();
    return m_port > 0;
}

QString TusServer::storedFile(qint64 projectId) const {
    const QStringList names =
        QDir(m_storeDir).entryList({QStringLiteral("%1-*").arg(projectId)}, QDir::Files);
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".json")))
            return QDir(m_storeDir).filePath(name);
    }
    return {};
}
