#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "hostprocess.h"
#include "uploads/tusuploader.h"

class UploadingProjects;

namespace uploadtest {

// The real tus server (tus_server.js: @tus/server with @tus/file-store) as a child process on
// 127.0.0.1, storing into one directory that outlives restarts.
class TusServerProcess {
  public:
    struct Options {
        qint64 maxSize = 0;  // 0: no limit
        bool relativeLocation = false;
        qint64 expireMs = 0;  // 0: unfinished uploads never expire
    };

    TusServerProcess(const QString& storeDir, Options options);
    ~TusServerProcess();
    TusServerProcess(const TusServerProcess&) = delete;
    TusServerProcess& operator=(const TusServerProcess&) = delete;

    // Starts the server (on the port it had before, after a kill) and waits until it listens.
    // Fails the current test and returns false when it does not come up.
    bool start();
    // SIGKILL, as a crash would: no chance to finish what it was writing.
    void kill();
    int port() const { return m_port; }
    QUrl endpoint() const;
    QString storeDir() const { return m_storeDir; }
    // The stored bytes of the upload at this address.
    QString storedFile(const QUrl& upload) const;

  private:
    QString m_storeDir;
    Options m_options;
    HostProcess m_process;
    int m_port = 0;
};

// A file of `size` random bytes, written in pieces.
void writeRandomFile(const QString& path, qint64 size);
QByteArray sha256OfFile(const QString& path);

// Runs the event loop until `done` holds or the timeout passes; gives `done`'s last answer.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A tus::Uploader whose operations the test waits for, on its own thread's event loop, so that a
// case reads as a sequence: the constructor creates the upload (throwing the creation's
// failure), upload() sends it (throwing the upload's failure).
class WaitingUploader {
  public:
    WaitingUploader(const QUrl& endpoint, const QString& filePath,
                    const nlohmann::ordered_json& metadata, qint64 chunkSize,
                    tus::RetryPolicy retry = {},
                    std::function<void(qint64 offset)> onProgress = {});
    WaitingUploader(const WaitingUploader&) = delete;
    WaitingUploader& operator=(const WaitingUploader&) = delete;

    const QUrl& url() const { return m_uploader.url(); }
    qint64 fileSize() const { return m_uploader.fileSize(); }
    qint64 offset() const { return m_uploader.offset(); }
    void setPatchTransport(tus::Uploader::PatchTransport transport) {
        m_uploader.setPatchTransport(transport);
    }
    void upload();

  private:
    // Runs the operation and waits for its end; rethrows its failure.
    void await(void (tus::Uploader::*operation)());

    tus::Uploader m_uploader;
    bool m_done = false;
    std::exception_ptr m_failure;
};

// Starts an upload and waits for the outcome of its start: the answer, or the failure thrown.
nlohmann::ordered_json startUpload(UploadingProjects& manager, const QString& endpoint,
                                   std::optional<qint64> chunkSize, const QString& filePath,
                                   const nlohmann::ordered_json& metadata);

}  // namespace uploadtest
