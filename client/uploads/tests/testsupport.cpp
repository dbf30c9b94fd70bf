#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

namespace uploadtest {

TusServerProcess::TusServerProcess(const QString& storeDir, Options options)
    : m_storeDir(storeDir), m_options(options) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

TusServerProcess::~TusServerProcess() {
    kill();
}

bool TusServerProcess::start() {
    const QString source = QStringLiteral(TARVO_TEST_SOURCE_DIR);
    if (!QFileInfo::exists(source + "/farm/node_modules/@tus/server")) {
        ADD_FAILURE() << "farm/node_modules lacks @tus/server: run scripts/setup.sh";
        return false;
    }
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty()) {
        ADD_FAILURE() << "node is not installed: run scripts/setup.sh";
        return false;
    }
    QStringList args{source + "/client/uploads/tests/tus_server.js", "--dir", m_storeDir, "--port",
                     QString::number(m_port)};
    if (m_options.maxSize > 0)
        args << "--max-size" << QString::number(m_options.maxSize);
    if (m_options.relativeLocation)
        args << "--relative";
    m_process.start(node, args);
    if (!m_process.waitForStarted(30000)) {
        ADD_FAILURE() << "node did not start: " << m_process.errorString().toStdString();
        return false;
    }
    // "listening <port>", once the socket accepts connections.
    QByteArray line;
    QDeadlineTimer deadline(30000);
    while (!line.endsWith('\n') && !deadline.hasExpired()) {
        if (!m_process.canReadLine())
            m_process.waitForReadyRead(1000);
        if (m_process.canReadLine())
            line = m_process.readLine();
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    const QList<QByteArray> words = line.trimmed().split(' ');
    if (words.size() != 2 || words[0] != "listening") {
        ADD_FAILURE() << "the tus server did not start: " << line.toStdString();
        return false;
    }
    m_port = words[1].toInt();
    return true;
}

void TusServerProcess::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(30000);
}

QUrl TusServerProcess::endpoint() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/files").arg(m_port));
}

QString TusServerProcess::storedFile(const QUrl& upload) const {
    return QDir(m_storeDir).filePath(upload.fileName());
}

void writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    QByteArray block(1 << 20, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(block.data());
    for (qint64 written = 0; written < size;) {
        QRandomGenerator::global()->fillRange(words, block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - written);
        ASSERT_EQ(file.write(block.constData(), n), n);
        written += n;
    }
}

QByteArray sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace uploadtest
