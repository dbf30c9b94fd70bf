#include "uploadthread.h"

#include <QDateTime>
#include <QUuid>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <typeinfo>
#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

#include "base/logger.h"
#include "uploads/uploadaddress.h"

namespace {

std::string typeName(const std::exception& e) {
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        std::string name(demangled);
        std::free(demangled);
        return name;
    }
#endif
    return typeid(e).name();
}

}  // namespace

qint64 UploadThread::chunkSizeFor(std::optional<qint64> requested) {
    // Zero or less cannot make progress: treated like a missing size.
    if (!requested || *requested <= 0 || *requested > kMaxChunkSize)
        return kMaxChunkSize;
    return *requested;
}

UploadThread::UploadThread(const QString& endpoint, std::optional<qint64> chunkSize,
                           const QString& filePath, const nlohmann::ordered_json& metadata,
                           OffsetCallback onOffset, FailureCallback onFailure, QObject* parent,
                           tus::RetryPolicy retry, CrashReporter& reporter)
    : QObject(parent),
      m_onOffset(std::move(onOffset)),
      m_onFailure(std::move(onFailure)),
      m_reporter(reporter) {
    // Read before the creation so that bad metadata leaves no orphan upload on the endpoint.
    m_record.submittedProjectId = submittedProjectId(metadata);
    m_record.filename = submittedFilename(metadata);
    m_record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    const QString uuid = m_record.uuid;
    m_uploader =
        std::make_unique<tus::Uploader>(QUrl(endpoint), filePath, metadata, chunkSizeFor(chunkSize),
                                        retry, [this, uuid](qint64 offset) {
                                            if (m_onOffset)
                                                m_onOffset(uuid, offset);
                                        });

    const QString address = m_uploader->url().toString(QUrl::FullyEncoded);
    const std::optional<qint64> id = projectIdFromUploadAddress(address);
    if (!id) {
        throw std::invalid_argument("The upload address " + address.toStdString() +
                                    " does not end with \"/<project id>-<name>\"");
    }
    m_record.id = *id;
    m_record.fileSize = m_uploader->fileSize();
    m_record.offset = m_uploader->offset();
    m_record.createdAt = QDateTime::currentSecsSinceEpoch();

    m_thread.setObjectName(QStringLiteral("upload ") + uuid);
    m_worker.moveToThread(&m_thread);
    connect(&m_thread, &QThread::started, &m_worker, [this] { run(); });
}

UploadThread::~UploadThread() {
    requestStop();
    wait();
}

void UploadThread::start() {
    m_thread.start();
}

void UploadThread::requestStop() {
    m_thread.requestInterruption();
    // Ends the waits of the upload's local event loops, including one about to begin.
    m_thread.quit();
}

void UploadThread::wait() {
    m_thread.wait();
}

void UploadThread::run() {
    try {
        m_uploader->upload();
    } catch (const tus::Cancelled&) {
        tarvolog::logger().info(
            QStringLiteral("UploadThread.run() - uuid: %1 ; stopped at offset %2")
                .arg(m_record.uuid)
                .arg(m_uploader->offset()));
    } catch (const std::exception& e) {
        fail(std::current_exception(), e);
    } catch (...) {
        const std::runtime_error e("Unknown failure of the upload");
        fail(std::make_exception_ptr(e), e);
    }
    m_uploader.reset();
    QThread::currentThread()->quit();
}

void UploadThread::fail(std::exception_ptr failure, const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    tarvolog::logger().error(
        QStringLiteral("UploadThread.run() - uuid: %1 ; %2").arg(m_record.uuid, text));
    if (m_onFailure)
        m_onFailure(m_record.uuid, failure);
    std::fprintf(stderr, "Upload %s failed: %s: %s\n", qPrintable(m_record.uuid),
                 typeName(e).c_str(), e.what());
    std::fflush(stderr);
    m_reporter.captureException(failure);
}
