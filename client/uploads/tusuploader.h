#pragma once

#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "uploads/httpanswer.h"
#include "uploads/tuserrors.h"

class QNetworkAccessManager;

namespace tus {

// How often, and how far apart, a failed request is tried again. The count starts afresh each
// time the endpoint accepts bytes, so a long upload survives several separate outages.
struct RetryPolicy {
    int retries = 5;
    std::chrono::milliseconds delay{5000};
};

// One tus 1.0 upload of a file (creation and core protocol), on Qt's network stack.
//
// The constructor creates the upload on the endpoint at once, on the calling thread: a POST with
// the file's length and metadata, then a HEAD for the offset that the endpoint holds (both through
// a QNetworkAccessManager). upload() then sends the rest of the file in PATCH requests of at most
// chunkSize bytes; each PATCH body is streamed from the file, so memory stays small whatever the
// chunk and file sizes (see PatchTransport for the way the bytes travel).
//
// Requests wait in a local event loop on the calling thread (user input held back). A wait ends
// early when the thread is asked to stop (QThread::requestInterruption() and quit()); the
// operation then throws Cancelled.
class Uploader final {
  public:
    using ProgressCallback = std::function<void(qint64 offset)>;

    // How PATCH bodies travel. Direct: straight into a socket of the uploading thread wherever no
    // proxy applies (see StreamedPatch), else through the access manager. AccessManager: always
    // through the access manager.
    enum class PatchTransport { Direct, AccessManager };

    static constexpr std::chrono::milliseconds kTransferTimeout{60000};

    // Throws CommunicationError when the endpoint refuses or cannot be reached, FileError when the
    // file cannot be opened, std::invalid_argument for metadata that cannot be sent.
    Uploader(const QUrl& endpoint, const QString& filePath, const nlohmann::ordered_json& metadata,
             qint64 chunkSize, RetryPolicy retry = {}, ProgressCallback onProgress = {});
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // The upload's address, from the creation's "Location" (resolved against the endpoint).
    const QUrl& url() const { return m_url; }
    qint64 fileSize() const { return m_fileSize; }
    qint64 chunkSize() const { return m_chunkSize; }
    // The number of bytes the endpoint has confirmed. Readable from any thread.
    qint64 offset() const { return m_offset.load(); }

    void setPatchTransport(PatchTransport transport) { m_patchTransport = transport; }

    // Sends the file from the current offset to its end, calling the progress callback after
    // each accepted chunk (and once at the end). A failed request is retried after the policy's
    // delay, resuming from the offset that a HEAD request reads from the endpoint. Throws
    // CommunicationError when the retries are used up, FileError, or Cancelled.
    void upload();
    void upload(QNetworkAccessManager& network);

  private:
    void create(QNetworkAccessManager& network, const nlohmann::ordered_json& metadata);
    qint64 fetchOffset(QNetworkAccessManager& network) const;
    qint64 sendChunk(QNetworkAccessManager& network, qint64 offset) const;
    void report(qint64 offset);

    QUrl m_endpoint;
    QString m_filePath;
    qint64 m_fileSize = 0;
    qint64 m_chunkSize = 0;
    RetryPolicy m_retry;
    ProgressCallback m_onProgress;
    QUrl m_url;
    std::atomic<qint64> m_offset{0};
    PatchTransport m_patchTransport = PatchTransport::Direct;
    qint64 m_lastReported = -1;
};

}  // namespace tus
