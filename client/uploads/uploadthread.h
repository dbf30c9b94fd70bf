#pragma once

#include <QObject>
#include <QThread>
#include <QUrl>

#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "crashreport/crashreporter.h"
#include "uploads/tusuploader.h"
#include "uploads/uploadrecord.h"

// One upload on a thread of its own, with its own event loop: the tus uploader lives there and
// every request of the upload, its creation included, runs there. Calls go in queued, outcomes
// come out as callbacks; nothing here waits on the calling thread.
//
// create() starts the thread and creates the upload on the endpoint; its outcome comes back on
// this object's thread. startUpload() then carries the upload, which reports through the offset
// and failure callbacks from the upload's thread. The thread ends when the upload does.
class UploadThread final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadThread)

  public:
    using OffsetCallback = std::function<void(const QString& uuid, qint64 offset)>;
    using FailureCallback = std::function<void(const QString& uuid, std::exception_ptr failure)>;
    // Null when the upload was created (record() holds it), else why it was not.
    using CreatedCallback = std::function<void(std::exception_ptr failure)>;

    // Larger or missing chunk sizes become this one.
    static constexpr qint64 kMaxChunkSize = 100000001;
    static qint64 chunkSizeFor(std::optional<qint64> requested);

    // Throws std::invalid_argument for metadata without an integer project_id or a text filename
    // (before anything is sent, so that bad metadata leaves no orphan upload on the endpoint).
    UploadThread(const QString& endpoint, std::optional<qint64> chunkSize, const QString& filePath,
                 const nlohmann::ordered_json& metadata, OffsetCallback onOffset,
                 FailureCallback onFailure, QObject* parent, tus::RetryPolicy retry,
                 CrashReporter& reporter);
    // Stops the upload if it still runs and waits for its thread.
    ~UploadThread() override;

    // Creates the upload. onCreated runs on this object's thread with no failure once record()
    // is complete; or with tus::CommunicationError when the endpoint refuses the upload,
    // tus::FileError when the file cannot be read, std::invalid_argument for metadata that cannot
    // be sent or an upload address that does not end in "/<project id>-<name>". After a failure
    // the thread ends by itself.
    void create(CreatedCallback onCreated);
    // Carries the created upload to its end.
    void startUpload();

    // The record as made; the registry keeps the live one.
    const UploadRecord& record() const { return m_record; }

    // The pace of the upload's bytes (0: none), and "Pause all transfers": while paused nothing
    // is sent; the resume goes on from the offset that the endpoint holds. Both without waiting,
    // also before the upload has started.
    void setRate(qint64 bytesPerSecond);
    void setPaused(bool paused);

    // Asks the upload to stop, without waiting; wait() then joins its thread.
    void requestStop();
    void wait();
    bool isFinished() const { return m_thread.isFinished(); }

  signals:
    // The thread has ended (on this object's thread).
    void ended();

  private:
    // Runs on this object's thread once the endpoint has made the upload.
    void onCreated(const QUrl& address, qint64 fileSize, qint64 offset);
    // The rest run on the upload's thread.
    void onThread(std::function<void()> work);
    void makeUploader();
    void fail(const std::exception_ptr& failure);
    void end();

    UploadRecord m_record;
    CreatedCallback m_onCreated;
    OffsetCallback m_onOffset;
    FailureCallback m_onFailure;
    CrashReporter& m_reporter;

    // What the uploader is made from, on the upload's thread.
    QUrl m_endpoint;
    QString m_filePath;
    nlohmann::ordered_json m_metadata;
    qint64 m_chunkSize = 0;
    tus::RetryPolicy m_retry;

    QThread m_thread;
    QObject m_context;  // lives on m_thread: the receiver of the calls that go there
    // Touched only on m_thread.
    tus::Uploader* m_uploader = nullptr;  // child of m_context
    bool m_uploading = false;
    bool m_paused = false;
    bool m_startOnResume = false;  // startUpload() came while paused
    qint64 m_rate = 0;
};
