#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>

#include "uploads/httpanswer.h"
#include "uploads/tuserrors.h"
#include "uploads/uploadpacer.h"

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace tus {

class StreamedPatch;

// How often, and how far apart, a failed request is tried again, and how long a request may go
// without moving data before it counts as failed. The count starts afresh each time the endpoint
// accepts bytes, so a long upload survives several separate outages.
struct RetryPolicy {
    int retries = 5;
    std::chrono::milliseconds delay{5000};
    std::chrono::milliseconds inactivity{60000};
};

// One tus 1.0 upload of a file (creation and core protocol), on Qt's network stack, driven by the
// event loop of the thread this object lives on: each operation returns at once and its outcome
// arrives as a signal.
//
// create() creates the upload on the endpoint: a POST with the file's length and metadata, then
// a HEAD for the offset that the endpoint holds. upload() then sends the rest of the file in
// PATCH requests of at most chunkSize bytes; each PATCH body is streamed from the file, so memory
// stays small whatever the chunk and file sizes (see PatchTransport for the way the bytes
// travel). A failed request of the upload is tried again after the policy's delay, resuming from
// the offset that a HEAD request reads from the endpoint.
class Uploader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Uploader)

  public:
    // How PATCH bodies travel. Direct: straight into a socket of the uploading thread wherever no
    // proxy applies (see StreamedPatch), else through the access manager. AccessManager: always
    // through the access manager.
    enum class PatchTransport { Direct, AccessManager };

    // Throws std::invalid_argument for a chunk size of zero or less. Sends nothing yet.
    Uploader(const QUrl& endpoint, const QString& filePath, nlohmann::ordered_json metadata,
             qint64 chunkSize, RetryPolicy retry = {}, QObject* parent = nullptr);
    ~Uploader() override;

    // The upload's address, from the creation's "Location" (resolved against the endpoint).
    const QUrl& url() const { return m_url; }
    // Known once the upload is created.
    qint64 fileSize() const { return m_fileSize; }
    qint64 chunkSize() const { return m_chunkSize; }
    // The number of bytes the endpoint has confirmed. Readable from any thread.
    qint64 offset() const { return m_offset.load(); }

    void setPatchTransport(PatchTransport transport) { m_patchTransport = transport; }

    // Creates the upload: created(), or failed() with FileError when the file cannot be opened,
    // std::invalid_argument for metadata that cannot be sent, CommunicationError when the
    // endpoint refuses or cannot be reached. Not retried.
    void create();
    // Sends the file from the current offset to its end: progressed() after each accepted chunk
    // (and once at the end), then finished(); or failed() with CommunicationError when the
    // retries are used up, or FileError.
    void upload();
    // Drops the request in flight or the wait for a retry; no signal follows.
    void abort();
    // "Pause all transfers": the request in flight is dropped (what the endpoint took of it
    // stays there) and nothing is sent until resume(), which reads the endpoint's offset (HEAD)
    // and goes on from there, so at most one chunk travels twice. No signal of their own.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }
    // The pace of the chunks' bytes (0: none); callable from any thread. Paces the PATCH bodies
    // sent straight on a socket (the access manager's, through a proxy, go unpaced).
    void setRate(qint64 bytesPerSecond) { m_pacer.setRate(bytesPerSecond); }

  signals:
    void created();
    void progressed(qint64 offset);
    void finished();
    void failed(std::exception_ptr failure);

  private:
    using Continuation = std::function<void(const HttpAnswer&)>;

    // Runs a step of the upload; a failure it throws ends the operation or, for a communication
    // failure while uploading, waits for a retry.
    void step(const std::function<void()>& work);
    void exchange(const QNetworkRequest& request, const QByteArray& verb, QIODevice* body,
                  Continuation then);
    void onCreated(const HttpAnswer& answer);
    void fetchOffset(std::function<void(qint64)> then);
    void next();
    void sendChunk();
    void onChunkSent(const HttpAnswer& answer, qint64 offset, qint64 length);
    void retryAfter(const CommunicationError& failure);
    void report(qint64 offset);
    void fail(std::exception_ptr failure);

    QUrl m_endpoint;
    QString m_filePath;
    nlohmann::ordered_json m_metadata;
    qint64 m_fileSize = 0;
    qint64 m_chunkSize = 0;
    RetryPolicy m_retry;
    QUrl m_url;
    std::atomic<qint64> m_offset{0};
    PatchTransport m_patchTransport = PatchTransport::Direct;
    qint64 m_lastReported = -1;
    bool m_uploading = false;
    bool m_paused = false;
    int m_retried = 0;
    UploadPacer m_pacer;

    // Made on first use, so that it belongs to the thread that runs the upload.
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;  // the request in flight through the access manager
    StreamedPatch* m_patch = nullptr;  // or the PATCH in flight straight on a socket
    QTimer m_retryTimer;
};

}  // namespace tus
