/*
 * Runs one upload on its own thread by queueing closures to m_context, whose event loop runs them
 * one after another, so the uploader and the pause and rate state need no lock. create() leads to
 * makeUploader(), whose outcome is queued back to this object's thread; only after a successful
 * creation should startUpload() follow. Offsets and failures are reported directly from the
 * upload's thread. Every way out passes through end(), which releases the uploader and quits the
 * event loop.
 */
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
    // The demangled name is a malloc'd buffer, so it is copied and then freed here; when
    // demangling fails, the raw name is used.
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

// A request for 5000000 stays as it is, while 200000000, 0 and a missing size all become
// 100000001.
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
      m_reporter(reporter),
      m_endpoint(endpoint),
      m_filePath(filePath),
      m_metadata(metadata),
      m_chunkSize(chunkSizeFor(chunkSize)),
      m_retry(retry) {
    m_record.submittedProjectId = submittedProjectId(metadata);
    m_record.filename = submittedFilename(metadata);
    m_record.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    m_thread.setObjectName(QStringLiteral("upload ") + m_record.uuid);
    // Only the context moves; this object stays on the thread that made it, which is why invoking
    // on "this" from the upload's thread queues the call back there.
    m_context.moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, this, &UploadThread::ended);
}

UploadThread::~UploadThread() {
    // The members used by the upload's thread are destroyed next, so it has to be joined first. If
    // create() was never called, the wait returns at once.
    requestStop();
    wait();
}

void UploadThread::create(CreatedCallback onCreated) {
    m_onCreated = std::move(onCreated);
    m_thread.start();
    // Calls made before create() are already in the queue and run first, so an earlier setRate()
    // or setPaused() has taken effect by the time the uploader is made.
    onThread([this] { makeUploader(); });
}

void UploadThread::onThread(std::function<void()> work) {
    // Dropped, with the rest of what is queued for it, once the thread has ended.
    QMetaObject::invokeMethod(&m_context, std::move(work), Qt::QueuedConnection);
}

void UploadThread::makeUploader() {
    try {
        // Made here rather than in the constructor, so that the uploader belongs to the upload's
        // thread, as its parent m_context does.
        m_uploader =
            new tus::Uploader(m_endpoint, m_filePath, m_metadata, m_chunkSize, m_retry, &m_context);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        QMetaObject::invokeMethod(this, [this, failure] { m_onCreated(failure); });
        end();
        return;
    }
    // setRate() may have run before there was an uploader; the rate it stored is applied now.
    m_uploader->setRate(m_rate);
    const QString uuid = m_record.uuid;
    connect(m_uploader, &tus::Uploader::created, &m_context, [this] {
        // The values are read while still on the upload's thread and travel as copies, because the
        // uploader may already be gone when the queued call runs.
        QMetaObject::invokeMethod(
            this, [this, address = m_uploader->url(), size = m_uploader->fileSize(),
                   offset = m_uploader->offset()] { onCreated(address, size, offset); });
    });
    connect(m_uploader, &tus::Uploader::progressed, &m_context, [this, uuid](qint64 offset) {
        if (m_onOffset)
            m_onOffset(uuid, offset);
    });
    connect(m_uploader, &tus::Uploader::finished, &m_context, [this] { end(); });
    connect(m_uploader, &tus::Uploader::failed, &m_context,
            [this](const std::exception_ptr& failure) {
                // Until startUpload() has run, a failure belongs to the creation and goes to the
                // created callback; afterwards it is a failed upload and goes through fail().
                if (m_uploading) {
                    fail(failure);
                } else {
                    QMetaObject::invokeMethod(this, [this, failure] { m_onCreated(failure); });
                }
                end();
            });
    m_uploader->create();
}

void UploadThread::onCreated(const QUrl& address, qint64 fileSize, qint64 offset) {
    const QString text = address.toString(QUrl::FullyEncoded);
    const std::optional<qint64> id = projectIdFromUploadAddress(text);
    if (!id) {
        // The upload stays created on the endpoint, but nothing more is sent.
        onThread([this] { end(); });
        m_onCreated(std::make_exception_ptr(
            std::invalid_argument("The upload address " + text.toStdString() +
                                  " does not end with \"/<project id>-<name>\"")));
        return;
    }
    m_record.id = *id;
    m_record.fileSize = fileSize;
    m_record.offset = offset;
    m_record.createdAt = QDateTime::currentSecsSinceEpoch();
    // Called last, since the callback may read record() and expects it complete.
    m_onCreated(nullptr);
}

void UploadThread::startUpload() {
    onThread([this] {
        // Null when the upload has already failed or been stopped; the start is then ignored.
        if (!m_uploader)
            return;
        // Set even when the start is held back by a pause, so that setPaused(false) knows there is
        // an upload to begin.
        m_uploading = true;
        if (m_paused) {
            m_startOnResume = true;
            return;
        }
        m_uploader->upload();
    });
}

void UploadThread::setRate(qint64 bytesPerSecond) {
    onThread([this, bytesPerSecond] {
        m_rate = bytesPerSecond;
        if (m_uploader)
            m_uploader->setRate(bytesPerSecond);
    });
}

void UploadThread::setPaused(bool paused) {
    onThread([this, paused] {
        if (paused == m_paused)
            return;
        m_paused = paused;
        // Before the start only the flag is kept, and startUpload() looks at it.
        if (!m_uploader || !m_uploading)
            return;
        if (paused) {
            tarvolog::logger().info(QStringLiteral("UploadThread - uuid: %1 ; paused at offset %2")
                                        .arg(m_record.uuid)
                                        .arg(m_uploader->offset()));
            m_uploader->pause();
        } else if (m_startOnResume) {
            // The upload was never begun, so it needs upload() and not resume(). The flag is
            // cleared so that the next pause and resume take the ordinary path.
            m_startOnResume = false;
            m_uploader->upload();
        } else {
            m_uploader->resume();
        }
    });
}

void UploadThread::requestStop() {
    onThread([this] {
        if (m_uploader && m_uploading) {
            tarvolog::logger().info(
                QStringLiteral("UploadThread.run() - uuid: %1 ; stopped at offset %2")
                    .arg(m_record.uuid)
                    .arg(m_uploader->offset()));
        }
        // Ends without calling the failure callback: a requested stop is not a failure.
        end();
    });
}

void UploadThread::wait() {
    m_thread.wait();
}

// Releases the uploader (aborting what it has in flight) and ends the thread.
void UploadThread::end() {
    if (m_uploader) {
        m_uploader->abort();
        // end() is reached from the uploader's own signals, so deleting it outright would destroy
        // the sender in the middle of its emission. The null pointer makes calls still queued, and
        // a second end(), skip it.
        m_uploader->deleteLater();
        m_uploader = nullptr;
    }
    m_uploading = false;
    m_thread.quit();
}

void UploadThread::fail(const std::exception_ptr& failure) {
    QString text = QStringLiteral("Unknown failure of the upload");
    std::string type = "unknown";
    try {
        // An exception_ptr can be looked into only by rethrowing it; something that is no
        // std::exception keeps the default text and type.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
        type = typeName(e);
    } catch (...) {
    }
    tarvolog::logger().error(
        QStringLiteral("UploadThread.run() - uuid: %1 ; %2").arg(m_record.uuid, text));
    if (m_onFailure)
        m_onFailure(m_record.uuid, failure);
    std::fprintf(stderr, "Upload %s failed: %s: %s\n", qPrintable(m_record.uuid), type.c_str(),
                 tarvolog::escapeControlCharacters(text).toUtf8().constData());
    std::fflush(stderr);
    m_reporter.captureException(failure);
}
