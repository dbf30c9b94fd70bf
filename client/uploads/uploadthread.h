#pragma once

#include <QObject>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "crashreport/crashreporter.h"
#include "uploads/tusuploader.h"
#include "uploads/uploadrecord.h"

// One upload on a thread of its own. The constructor creates the upload on the endpoint (on the
// calling thread) and its record; start() runs the upload on the thread, which reports through
// the two callbacks from there.
class UploadThread final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadThread)

  public:
    using OffsetCallback = std::function<void(const QString& uuid, qint64 offset)>;
    using FailureCallback = std::function<void(const QString& uuid, std::exception_ptr failure)>;

    // Larger or missing chunk sizes become this one.
    static constexpr qint64 kMaxChunkSize = 100000001;
    static qint64 chunkSizeFor(std::optional<qint64> requested);

    // Throws tus::CommunicationError when the endpoint refuses the upload, tus::FileError when the
    // file cannot be read, std::invalid_argument for metadata without an integer project_id or a
    // text filename and for an upload address that does not end in "/<project id>-<name>".
    UploadThread(const QString& endpoint, std::optional<qint64> chunkSize, const QString& filePath,
                 const nlohmann::ordered_json& metadata, OffsetCallback onOffset,
                 FailureCallback onFailure, QObject* parent, tus::RetryPolicy retry,
                 CrashReporter& reporter);
    // Stops the upload if it still runs and waits for its thread.
    ~UploadThread() override;

    // The record as made; the registry keeps the live one.
    const UploadRecord& record() const { return m_record; }

    void start();
    // Asks a running upload to stop, without waiting; wait() then joins it.
    void requestStop();
    void wait();
    bool isFinished() const { return m_thread.isFinished(); }

    // Carries the upload; runs on the upload's thread.
    void run();

  private:
    void fail(std::exception_ptr failure, const std::exception& e);

    UploadRecord m_record;
    std::unique_ptr<tus::Uploader> m_uploader;
    OffsetCallback m_onOffset;
    FailureCallback m_onFailure;
    CrashReporter& m_reporter;
    QThread m_thread;
    QObject m_worker;  // lives on m_thread: the context of run()
};
