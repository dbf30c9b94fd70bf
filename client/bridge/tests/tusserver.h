#pragma once

#include <QString>

#include <QString>
#include "hostprocess.h"

// The real tus server of the upload tests (@tus/server with @tus/file-store) as a child process
// on 127.0.0.1. Its upload addresses end in "/<project id>-<name>".
class TusServer {
  public:
    // maxSize: uploads larger than this are refused at creation (0: no limit).
    explicit TusServer(QString storeDir, qint64 maxSize = 0);
    ~TusServer();
    TusServer(const TusServer&) = delete;
    TusServer& operator=(const TusServer&) = delete;

    // Starts it and waits until it listens; false when it does not come up.
    bool start();
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1/files").arg(m_port); }
    QString storeDir() const { return m_storeDir; }
    // The stored upload whose name starts with "<projectId>-" (its bytes, and its info file).
    QString storedFile(qint64 projectId) const;

  private:
    QString m_storeDir;
    qint64 m_maxSize;
    HostProcess m_process{HostProcess::Errors::Dropped};
    int m_port = 0;
};
