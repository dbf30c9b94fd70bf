#pragma once

#include <QObject>

#include <exception>
#include <mutex>

#include "uploads/uploadrecord.h"

// The map of uploads under one lock, its two signals, and the upload threads (its children).
// Owned by the run's UploadingProjects; going, it stops and joins the threads.
class UploadRegistry final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadRegistry)

  public:
    UploadRegistry();
    ~UploadRegistry() override;

    void add(const UploadRecord& record);
    void updateOffset(const QString& uuid, qint64 offset);
    void reportException(const QString& uuid, std::exception_ptr failure);
    void emitUpdates();
    void emitNew(const UploadRecord& record);
    UploadMap uploads() const;
    // Stops the uploads in the map as the registry's end does (side by side, joined, nothing
    // reported as a failure), forgets them and emits the empty map. Uploads still being created
    // are not in the map and go on. The number stopped.
    int clear();

  signals:
    // Each emission carries a copy of the map taken under the lock, numbered in the order the
    // copies were taken; listeners drop a copy older than one they have seen.
    void updated(const UploadMap& uploads, quint64 generation, QPrivateSignal);
    void added(const UploadRecord& record, QPrivateSignal);

  private:
    // A standard mutex rather than QMutex: Qt's futex is invisible to ThreadSanitizer, which
    // then could not check the upload threads against the window's.
    mutable std::mutex m_lock;
    UploadMap m_uploads;
    quint64 m_generation = 0;
};
