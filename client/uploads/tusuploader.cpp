/*
 * Sends one local file to a tus endpoint: a POST creates the upload, a HEAD reads how many bytes
 * the endpoint holds, and PATCH requests carry chunks from that offset to the end. create() has to
 * succeed before upload(), as it sets the address, size and offset the chunks rely on. Answers are
 * handled inside step(), which turns exceptions into a retry or the failed signal; only
 * communication errors during an upload are retried. One request runs at a time, held in m_reply
 * or m_patch, and abort() drops whichever it is.
 */
#include "tusuploader.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <optional>
#include <utility>

#include "base/logger.h"
#include "uploads/filewindowdevice.h"
#include "uploads/regularfile.h"
#include "uploads/streamedpatch.h"
#include "uploads/tusmetadata.h"

namespace tus {
namespace {

const QByteArray kTusVersion = QByteArrayLiteral("1.0.0");

// Whole seconds, rounded down: 1500 ms reads as 1 s.
QString inactivityText(std::chrono::milliseconds inactivity) {
    return QStringLiteral("no data moved for %1 s").arg(inactivity.count() / 1000);
}

// The timeout counts time without any bytes moving, not the length of the whole request, so a slow
// but steady chunk is not cut off.
QNetworkRequest tusRequest(const QUrl& url, std::chrono::milliseconds inactivity) {
    QNetworkRequest request(url);
    request.setRawHeader("Tus-Resumable", kTusVersion);
    request.setTransferTimeout(static_cast<int>(inactivity.count()));
    return request;
}

// The status stays unset when no HTTP answer arrived, which is how throwFailure() tells the two
// kinds of failure apart. A canceled reply is worded as inactivity because abort() disconnects its
// reply first, so deliberate cancels do not get here.
HttpAnswer answerOf(QNetworkReply& reply, std::chrono::milliseconds inactivity) {
    HttpAnswer answer;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    answer.body = reply.readAll();
    answer.location = reply.rawHeader("Location");
    answer.uploadOffset = reply.rawHeader("Upload-Offset");
    answer.transportError = reply.error() == QNetworkReply::OperationCanceledError
                                ? inactivityText(inactivity)
                                : reply.errorString();
    return answer;
}

[[noreturn]] void throwFailure(const QString& what, const HttpAnswer& answer) {
    if (answer.status) {
        throw CommunicationError(
            QStringLiteral("%1 failed with HTTP status %2").arg(what).arg(*answer.status),
            answer.status, answer.body);
    }
    throw CommunicationError(QStringLiteral("%1 failed: %2").arg(what, answer.transportError),
                             std::nullopt, std::nullopt);
}

// Accepts plain digits only, so a sign or blank gives no value. At most 18 digits are allowed: the
// largest, 999999999999999999, still fits qint64, so the conversion cannot overflow.
std::optional<qint64> parseOffset(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

}  // namespace

Uploader::Uploader(const QUrl& endpoint, const QString& filePath, nlohmann::ordered_json metadata,
                   qint64 chunkSize, RetryPolicy retry, QObject* parent)
    : QObject(parent),
      m_endpoint(endpoint),
      m_filePath(filePath),
      m_metadata(std::move(metadata)),
      m_chunkSize(chunkSize),
      m_retry(retry) {
    // With a size of zero, sendChunk() would send empty chunks and the offset could never advance.
    if (chunkSize <= 0)
        throw std::invalid_argument("The chunk size must be positive");
    m_retryTimer.setSingleShot(true);
    // The failed request may still have delivered part of its chunk, so a retry asks for the
    // offset instead of trusting m_offset.
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        step([this] {
            fetchOffset([this](qint64 offset) {
                m_offset = offset;
                next();
            });
        });
    });
}

Uploader::~Uploader() {
    abort();
}

// Stops everything without emitting a signal. The address, size and offset stay, which is what
// lets resume() go on after a pause.
void Uploader::abort() {
    m_uploading = false;
    m_retryTimer.stop();
    if (m_reply) {
        // Disconnecting comes first because QNetworkReply::abort() emits finished, which would
        // otherwise run the continuation of a request that is being dropped.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    delete m_patch;  // aborts its connection
    m_patch = nullptr;
}

// Does nothing during create(), when m_uploading is false. The connection is cut in the middle of
// a chunk; resume() finds out how much of it arrived.
void Uploader::pause() {
    if (!m_uploading)
        return;
    abort();
    m_paused = true;
}

void Uploader::resume() {
    if (!m_paused)
        return;
    m_paused = false;
    // Set before the HEAD goes out, so that a failure of that request is retried like one of a
    // chunk. The retry count starts afresh too.
    m_uploading = true;
    m_retried = 0;
    step([this] {
        fetchOffset([this](qint64 offset) {
            m_offset = offset;
            next();
        });
    });
}

// Continuations run from Qt signals, through which exceptions must not escape, so they end here.
// File errors and bad metadata fail at once, since repeating the request would not cure them.
void Uploader::step(const std::function<void()>& work) {
    try {
        work();
    } catch (const CommunicationError& e) {
        if (m_uploading)
            retryAfter(e);
        else
            fail(std::current_exception());
    } catch (...) {
        fail(std::current_exception());
    }
}

void Uploader::fail(std::exception_ptr failure) {
    // The uploader is already idle when listeners hear of the failure, and no retry is pending.
    abort();
    emit failed(std::move(failure));
}

// Starts a request and returns at once; then runs from the event loop when it finishes, inside
// step(), so it may throw. Only verbs other than HEAD and POST send the body.
void Uploader::exchange(const QNetworkRequest& request, const QByteArray& verb, QIODevice* body,
                        Continuation then) {
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    if (verb == "HEAD") {
        m_reply = m_network->head(request);
    } else if (verb == "POST") {
        m_reply = m_network->post(request, QByteArray());
    } else {
        m_reply = m_network->sendCustomRequest(request, verb, body);
    }
    if (body)
        body->setParent(m_reply);  // read by the reply until it goes
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, then = std::move(then)] {
        // Cleared before the continuation runs, as that may start the next request and store it in
        // m_reply. The finished reply stays readable until control returns to the event loop,
        // because deleteLater() only schedules its deletion.
        m_reply = nullptr;
        reply->deleteLater();
        const HttpAnswer answer = answerOf(*reply, m_retry.inactivity);
        step([&] { then(answer); });
    });
}

void Uploader::create() {
    // With this off, step() reports a failed creation instead of retrying it, which could leave a
    // second upload at the endpoint.
    m_uploading = false;
    step([this] {
        QFile file;
        QString error;
        // Opened only to check the file and take its size; sendChunk() opens it again by path. The
        // size read here stays the upload's length.
        if (!openRegularFile(m_filePath, file, &error))
            throw FileError(error);
        m_fileSize = file.size();
        file.close();

        QNetworkRequest request = tusRequest(m_endpoint, m_retry.inactivity);
        request.setRawHeader("Upload-Length", QByteArray::number(m_fileSize));
        const QByteArray encoded = encodeMetadata(m_metadata);
        if (!encoded.isEmpty())
            request.setRawHeader("Upload-Metadata", encoded);
        exchange(request, "POST", nullptr, [this](const HttpAnswer& answer) { onCreated(answer); });
    });
}

void Uploader::onCreated(const HttpAnswer& answer) {
    const QString what = QStringLiteral("Creating the upload at %1").arg(m_endpoint.toString());
    if (!answer.succeeded())
        throwFailure(what, answer);
    const QUrl location = QUrl::fromEncoded(answer.location.trimmed(), QUrl::TolerantMode);
    if (answer.location.trimmed().isEmpty() || !location.isValid()) {
        throw CommunicationError(what + QStringLiteral(" gave no valid upload address (Location)"),
                                 answer.status, answer.body);
    }
    // A relative address names a place on the endpoint's server.
    m_url = m_endpoint.resolved(location);
    // The offset is known before created goes out, so a listener may call upload() straight from
    // its slot. If this HEAD fails, the creation fails as well.
    fetchOffset([this](qint64 offset) {
        m_offset = offset;
        emit created();
    });
}

void Uploader::fetchOffset(std::function<void(qint64)> then) {
    exchange(
        tusRequest(m_url, m_retry.inactivity), "HEAD", nullptr,
        [this, then = std::move(then)](const HttpAnswer& answer) {
            const QString what = QStringLiteral("Reading the offset of %1").arg(m_url.toString());
            if (!answer.succeeded())
                throwFailure(what, answer);
            const std::optional<qint64> offset = parseOffset(answer.uploadOffset);
            // An offset equal to the size is valid and means that all bytes are there. A larger
            // one must be refused, as next() would take it for a finished upload.
            if (!offset || *offset > m_fileSize) {
                throw CommunicationError(QStringLiteral("%1 gave the invalid Upload-Offset \"%2\"")
                                             .arg(what, QString::fromLatin1(answer.uploadOffset)),
                                         answer.status, answer.body);
            }
            then(*offset);
        });
}

void Uploader::upload() {
    // From here on, step() retries communication errors.
    m_uploading = true;
    m_retried = 0;
    step([this] { next(); });
}

// Sends the next chunk, or ends the upload once the endpoint holds the whole file.
void Uploader::next() {
    if (m_offset < m_fileSize) {
        sendChunk();
        return;
    }
    // Also covers an empty file and an upload that the endpoint already held whole.
    m_uploading = false;
    // Normally the last chunk has reported this offset already. It is still unreported when, say,
    // the answer to the last chunk was lost and a retry learned from the HEAD that the bytes had
    // arrived.
    if (m_lastReported != m_offset)
        report(m_offset);
    emit finished();
}

void Uploader::sendChunk() {
    const qint64 offset = m_offset;
    // The last chunk takes what is left: a file of 12000000 bytes with chunks of 5242880 goes out
    // as 5242880, 5242880 and 1514240.
    const qint64 length = qMin(m_chunkSize, m_fileSize - offset);
    auto* body = new FileWindowDevice(m_filePath, offset, length, this);
    if (!body->open(QIODevice::ReadOnly)) {
        const QString reason = body->errorString();
        // No request has taken the device over yet, so it is deleted here instead of lingering
        // until the uploader goes.
        delete body;
        throw FileError(reason);
    }
    const auto then = [this, body, offset, length](const HttpAnswer& answer) {
        // Checked before the answer, because a failed read also spoils the request. Otherwise it
        // would pass for a communication error and be retried.
        if (body->failed())
            throw FileError(body->errorString());
        onChunkSent(answer, offset, length);
    };

    const QByteArray contentType = QByteArrayLiteral("application/offset+octet-stream");
    // Both ways send the same tus headers and end in the same continuation, so the checks and
    // retries do not depend on the transport.
    if (m_patchTransport == PatchTransport::Direct && StreamedPatch::canReach(m_url)) {
        m_patch = new StreamedPatch(m_url,
                                    {{"Tus-Resumable", kTusVersion},
                                     {"Upload-Offset", QByteArray::number(offset)},
                                     {"Content-Type", contentType}},
                                    *body, m_retry.inactivity, this);
        m_patch->setPacer(&m_pacer);
        body->setParent(m_patch);  // read by the PATCH until it goes
        StreamedPatch* patch = m_patch;
        connect(patch, &StreamedPatch::finished, this,
                [this, patch, then](const HttpAnswer& answer) {
                    // Cleared first, so that an abort() within the continuation does not delete
                    // the object whose signal is still being delivered.
                    m_patch = nullptr;
                    patch->deleteLater();
                    step([&] { then(answer); });
                });
        patch->start();
    } else {
        QNetworkRequest request = tusRequest(m_url, m_retry.inactivity);
        request.setRawHeader("Upload-Offset", QByteArray::number(offset));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, length);
        exchange(request, "PATCH", body, then);
    }
}

void Uploader::onChunkSent(const HttpAnswer& answer, qint64 offset, qint64 length) {
    const QString what = QStringLiteral("Sending bytes %1 to %2 of %3")
                             .arg(offset)
                             .arg(offset + length)
                             .arg(m_url.toString());
    if (!answer.succeeded())
        throwFailure(what, answer);
    const std::optional<qint64> sent = parseOffset(answer.uploadOffset);
    // The endpoint may keep only part of a chunk: for offset 5242880 and an equal length, 5242881
    // to 10485760 are accepted, and next() goes on from there. An unchanged offset counts as a
    // failure, or the same chunk could be sent forever without using up a retry.
    if (!sent || *sent <= offset || *sent > offset + length) {
        throw CommunicationError(QStringLiteral("%1 gave the invalid Upload-Offset \"%2\"")
                                     .arg(what, QString::fromLatin1(answer.uploadOffset)),
                                 answer.status, answer.body);
    }
    m_offset = *sent;
    // Progress restores the full number of retries, so the limit applies to failures in a row, not
    // to the whole upload.
    m_retried = 0;
    report(*sent);
    if (m_uploading)  // a listener may have aborted the upload
        next();
}

void Uploader::retryAfter(const CommunicationError& failure) {
    // With retries at 3, three failures in a row each start the timer and the fourth is reported;
    // with 0, the first is. The exception is copied into a new pointer, as the caught one ends
    // with step().
    if (m_retried >= m_retry.retries) {
        fail(std::make_exception_ptr(failure));
        return;
    }
    ++m_retried;
    tarvolog::logger().warning(QStringLiteral("Uploader.upload() - %1; retry %2 of %3 in %4 ms")
                                   .arg(QString::fromStdString(failure.what()))
                                   .arg(m_retried)
                                   .arg(m_retry.retries)
                                   .arg(m_retry.delay.count()));
    // Then the offset that the endpoint holds, and on from there.
    m_retryTimer.start(m_retry.delay);
}

void Uploader::report(qint64 offset) {
    // Stored before the signal, so that next() does not report the same offset again.
    m_lastReported = offset;
    emit progressed(offset);
}

}  // namespace tus
