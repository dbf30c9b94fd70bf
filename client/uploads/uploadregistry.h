#pragma once

#include <QMutex>
#include <QObject>

#include <exception>
#include <memory>
#include <vector>

#include "uploads/uploadrecord.h"

class UploadThread;

// The run's one map of uploads under one lock, its two signals, and the upload threads.
// Shared by every UploadingProjects; the last of them to go stops and joins the threads.
class UploadRegistry final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadRegistry)

  public:
    // The registry of the run, made on first use by the calling thread.
    static std::shared_ptr<UploadRegistry> shared();
    ~UploadRegistry() override;

    // Enters the record; its thread (made with this registry as parent, not yet started) may be
    // null where a test drives the record by hand.
    void add(const UploadRecord& record, UploadThread* thread);
    void updateOffset(const QString& uuid, qint64 offset);
    void reportException(const QString& uuid, std::exception_ptr failure);
    void emitUpdates();
    void emitNew(const UploadRecord& record);
    UploadMap uploads() const;

  signals:
    // Each emission carries a copy of the map taken under the lock, numbered in the order the
    // copies were taken; listeners drop a copy older than one they have seen.
    void updated(const UploadMap& uploads, quint64 generation, QPrivateSignal);
    void added(const UploadRecord& record, QPrivateSignal);

  private:
    UploadRegistry();

    mutable QMutex m_lock;
    UploadMap m_uploads;
    quint64 m_generation = 0;
    std::vector<UploadThread*> m_threads;  // children of this object
};
