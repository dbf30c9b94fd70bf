/*
 * Runs a node tus server as a child process and drives uploads from a test's own thread, turning
 * signals and callbacks into calls that return or throw. Whatever finishes later is awaited
 * through waitUntil, which runs the calling thread's events until a condition holds.
 * WaitingUploader's signal handlers and await share a done flag and a failure, reset before each
 * operation, so one operation runs at a time. The server's endpoint() is usable only after a
 * successful start(), and its port outlives kill().
 */
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <functional>
#include <random>
#include <stdexcept>

#include "hostpeer.h"
#include "uploads/uploadingprojects.h"

namespace uploadtest {

TusServerProcess::TusServerProcess(const QString& storeDir, Options options)
    : m_storeDir(storeDir), m_options(options) {}

TusServerProcess::~TusServerProcess() {
    kill();
}

bool TusServerProcess::start() {
    const QString source = QStringLiteral(TARVO_TEST_SOURCE_DIR);
    // ADD_FAILURE records the failure without returning, so it works in a function that returns
    // bool, where the ASSERT macros would not compile.
    if (!QFileInfo::exists(source + "/farm/node_modules/@tus/server")) {
        ADD_FAILURE() << "farm/node_modules lacks @tus/server: run scripts/setup.sh";
        return false;
    }
    const QString node = hostpeer::nodeExecutable();
    if (node.isEmpty()) {
        ADD_FAILURE() << "node is not installed: run scripts/setup.sh";
        return false;
    }
    // The port is 0 on the first start and afterwards the one the child reported, so a restart
    // after kill() asks for the same address and upload URLs stay valid.
    QStringList args{source + "/client/uploads/tests/tus_server.js", "--dir",
                     hostpeer::hostPath(m_storeDir), "--port", QString::number(m_port)};
    if (m_options.maxSize > 0)
        args << "--max-size" << QString::number(m_options.maxSize);
    if (m_options.relativeLocation)
        args << "--relative";
    if (!m_process.start(node, args)) {
        ADD_FAILURE() << "node did not start: " << m_process.error().toStdString();
        return false;
    }
    // "listening <port>", once the socket accepts connections.
    const QByteArray line = m_process.readLine(std::chrono::seconds(30));
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 2 || words[0] != "listening") {
        ADD_FAILURE() << "the tus server did not start: " << line.toStdString();
        return false;
    }
    m_port = words[1].toInt();
    return true;
}

void TusServerProcess::kill() {
    m_process.kill();
}

QUrl TusServerProcess::endpoint() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/files").arg(m_port));
}

// The last path segment names the file: for .../files/4821-abc it is 4821-abc in the store
// directory.
QString TusServerProcess::storedFile(const QUrl& upload) const {
    return QDir(m_storeDir).filePath(upload.fileName());
}

void writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    QByteArray block(1 << 20, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(block.data());
    // The standard engine: QRandomGenerator::global() crashes in the static Windows build.
    std::mt19937 engine{std::random_device{}()};
    for (qint64 written = 0; written < size;) {
        // std::ref lets the engine advance across blocks; generate would otherwise copy it and
        // fill each block with the same numbers. A size of 1500000 is written as 1048576 and then
        // 451424 bytes.
        std::generate(words, words + block.size() / 4, std::ref(engine));
        const qint64 n = qMin<qint64>(block.size(), size - written);
        ASSERT_EQ(file.write(block.constData(), n), n);
        written += n;
    }
}

// Gives 64 hex digits, also for an empty file; an empty result means the file could not be opened.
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
        // Asks once more after the deadline, since the condition may have come true during the
        // last round.
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

WaitingUploader::WaitingUploader(const QUrl& endpoint, const QString& filePath,
                                 const nlohmann::ordered_json& metadata, qint64 chunkSize,
                                 tus::RetryPolicy retry,
                                 std::function<void(qint64 offset)> onProgress)
    : m_uploader(endpoint, filePath, metadata, chunkSize, retry) {
    if (onProgress)
        QObject::connect(&m_uploader, &tus::Uploader::progressed, onProgress);
    // Creation and upload both end in the same flag. The handlers are connected before create() is
    // called, so that its outcome cannot be missed.
    QObject::connect(&m_uploader, &tus::Uploader::created, [this] { m_done = true; });
    QObject::connect(&m_uploader, &tus::Uploader::finished, [this] { m_done = true; });
    QObject::connect(&m_uploader, &tus::Uploader::failed, [this](std::exception_ptr failure) {
        m_failure = failure;
        m_done = true;
    });
    await(&tus::Uploader::create);
}

void WaitingUploader::upload() {
    await(&tus::Uploader::upload);
}

void WaitingUploader::await(void (tus::Uploader::*operation)()) {
    // Cleared before the operation starts, so an outcome signalled before the call returns is
    // still seen.
    m_done = false;
    m_failure = nullptr;
    (m_uploader.*operation)();
    if (!waitUntil([this] { return m_done; }, std::chrono::minutes(4)))
        throw std::runtime_error("the uploader did not finish within 4 minutes");
    // Rethrowing keeps the exception's own type, so tests can catch tus::CommunicationError or
    // tus::FileError.
    if (m_failure)
        std::rethrow_exception(m_failure);
}

nlohmann::ordered_json startUpload(UploadingProjects& manager, const QString& endpoint,
                                   std::optional<qint64> chunkSize, const QString& filePath,
                                   const nlohmann::ordered_json& metadata) {
    QObject context;
    std::optional<UploadStart> start;
    manager.newUpload(endpoint, chunkSize, filePath, metadata, &context,
                      [&start](const UploadStart& s) { start = s; });
    if (!waitUntil([&start] { return start.has_value(); }, std::chrono::minutes(2)))
        throw std::runtime_error("the upload's start had no outcome within 2 minutes");
    return start->get().toJson();
}

}  // namespace uploadtest
