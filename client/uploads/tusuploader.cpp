#include "tusuploader.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <optional>

#include "base/logger.h"
#include "uploads/filewindowdevice.h"
#include "uploads/streamedpatch.h"
#include "uploads/tusmetadata.h"

namespace tus {
namespace {

const QByteArray kTusVersion = QByteArrayLiteral("1.0.0");

using Answer = HttpAnswer;

void throwIfInterrupted() {
    if (QThread::currentThread()->isInterruptionRequested())
        throw Cancelled();
}

QNetworkRequest tusRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Tus-Resumable", kTusVersion);
    request.setTransferTimeout(static_cast<int>(Uploader::kTransferTimeout.count()));
    return request;
}

// Sends one request and waits for its answer in a local event loop on the calling thread.
Answer exchange(QNetworkAccessManager& network, const QNetworkRequest& request,
                const QByteArray& verb, QIODevice* body = nullptr) {
    throwIfInterrupted();
    std::unique_ptr<QNetworkReply> reply;
    if (verb == "HEAD") {
        reply.reset(network.head(request));
    } else if (verb == "POST") {
        reply.reset(network.post(request, QByteArray()));
    } else {
        reply.reset(network.sendCustomRequest(request, verb, body));
    }
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!reply->isFinished()) {
        // The loop was told to quit from outside: the thread is being stopped.
        reply->abort();
        throw Cancelled();
    }
    Answer answer;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        answer.status = status.toInt();
    answer.body = reply->readAll();
    answer.location = reply->rawHeader("Location");
    answer.uploadOffset = reply->rawHeader("Upload-Offset");
    answer.transportError = reply->error() == QNetworkReply::OperationCanceledError
                                ? QStringLiteral("no data moved for %1 s")
                                      .arg(Uploader::kTransferTimeout.count() / 1000)
                                : reply->errorString();
    return answer;
}

[[noreturn]] void throwFailure(const QString& what, const Answer& answer) {
    if (answer.status) {
        throw CommunicationError(
            QStringLiteral("%1 failed with HTTP status %2").arg(what).arg(*answer.status),
            answer.status, answer.body);
    }
    throw CommunicationError(QStringLiteral("%1 failed: %2").arg(what, answer.transportError),
                             std::nullopt, std::nullopt);
}

std::optional<qint64> parseOffset(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

void sleepFor(std::chrono::milliseconds delay) {
    if (delay.count() > 0) {
        QEventLoop loop;
        QTimer::singleShot(delay, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    throwIfInterrupted();
}

}  // namespace

Uploader::Uploader(const QUrl& endpoint, const QString& filePath,
                   const nlohmann::ordered_json& metadata, qint64 chunkSize, RetryPolicy retry,
                   ProgressCallback onProgress)
    : m_endpoint(endpoint),
      m_filePath(filePath),
      m_chunkSize(chunkSize),
      m_retry(retry),
      m_onProgress(std::move(onProgress)) {
    if (chunkSize <= 0)
        throw std::invalid_argument("The chunk size must be positive");
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Could not open the file to upload %1: %2")
                            .arg(filePath, file.errorString()));
    }
    m_fileSize = file.size();
    file.close();

    QNetworkAccessManager network;
    create(network, metadata);
    m_offset = fetchOffset(network);
}

void Uploader::create(QNetworkAccessManager& network, const nlohmann::ordered_json& metadata) {
    QNetworkRequest request = tusRequest(m_endpoint);
    request.setRawHeader("Upload-Length", QByteArray::number(m_fileSize));
    const QByteArray encoded = encodeMetadata(metadata);
    if (!encoded.isEmpty())
        request.setRawHeader("Upload-Metadata", encoded);

    const Answer answer = exchange(network, request, "POST");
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
}

qint64 Uploader::fetchOffset(QNetworkAccessManager& network) const {
    const Answer answer = exchange(network, tusRequest(m_url), "HEAD");
    const QString what = QStringLiteral("Reading the offset of %1").arg(m_url.toString());
    if (!answer.succeeded())
        throwFailure(what, answer);
    const std::optional<qint64> offset = parseOffset(answer.uploadOffset);
    if (!offset || *offset > m_fileSize) {
        throw CommunicationError(QStringLiteral("%1 gave the invalid Upload-Offset \"%2\"")
                                     .arg(what, QString::fromLatin1(answer.uploadOffset)),
                                 answer.status, answer.body);
    }
    return *offset;
}

qint64 Uploader::sendChunk(QNetworkAccessManager& network, qint64 offset) const {
    const qint64 length = qMin(m_chunkSize, m_fileSize - offset);
    FileWindowDevice body(m_filePath, offset, length);
    if (!body.open(QIODevice::ReadOnly))
        throw FileError(body.errorString());

    const QByteArray contentType = QByteArrayLiteral("application/offset+octet-stream");
    Answer answer;
    if (m_patchTransport == PatchTransport::Direct && StreamedPatch::canReach(m_url)) {
        answer = StreamedPatch::send(m_url,
                                     {{"Tus-Resumable", kTusVersion},
                                      {"Upload-Offset", QByteArray::number(offset)},
                                      {"Content-Type", contentType}},
                                     body, kTransferTimeout);
    } else {
        QNetworkRequest request = tusRequest(m_url);
        request.setRawHeader("Upload-Offset", QByteArray::number(offset));
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, length);
        answer = exchange(network, request, "PATCH", &body);
    }
    if (body.failed())
        throw FileError(body.errorString());
    const QString what = QStringLiteral("Sending bytes %1 to %2 of %3")
                             .arg(offset)
                             .arg(offset + length)
                             .arg(m_url.toString());
    if (!answer.succeeded())
        throwFailure(what, answer);
    const std::optional<qint64> next = parseOffset(answer.uploadOffset);
    if (!next || *next <= offset || *next > offset + length) {
        throw CommunicationError(QStringLiteral("%1 gave the invalid Upload-Offset \"%2\"")
                                     .arg(what, QString::fromLatin1(answer.uploadOffset)),
                                 answer.status, answer.body);
    }
    return *next;
}

void Uploader::upload() {
    QNetworkAccessManager network;
    upload(network);
}

void Uploader::upload(QNetworkAccessManager& network) {
    int retried = 0;
    bool resync = false;
    for (;;) {
        try {
            if (resync) {
                m_offset = fetchOffset(network);
                resync = false;
            }
            if (m_offset >= m_fileSize)
                break;
            m_offset = sendChunk(network, m_offset);
            retried = 0;
            report(m_offset);
        } catch (const CommunicationError& e) {
            if (retried >= m_retry.retries)
                throw;
            ++retried;
            tarvolog::logger().warning(
                QStringLiteral("Uploader.upload() - %1; retry %2 of %3 in %4 ms")
                    .arg(QString::fromStdString(e.what()))
                    .arg(retried)
                    .arg(m_retry.retries)
                    .arg(m_retry.delay.count()));
            sleepFor(m_retry.delay);
            resync = true;
        }
    }
    // Also covers an empty file and an upload that the endpoint already held whole.
    if (m_lastReported != m_offset)
        report(m_offset);
}

void Uploader::report(qint64 offset) {
    m_lastReported = offset;
    if (m_onProgress)
        m_onProgress(offset);
}

}  // namespace tus
