/*
 * Keeps the upload records behind one lock and publishes them as numbered copies, while the upload
 * threads hang below it as child objects. Offsets and failures change a record found by uuid and
 * then emit the whole map; add() changes the map silently, so its caller has to emit. Signals go
 * out after the lock is released, so a directly connected slot may call uploads() without a
 * deadlock.
 */
#include "uploadregistry.h"

#include <utility>

#include "uploads/uploadthread.h"

UploadRegistry::UploadRegistry() {
    // A queued connection to a listener on another thread can carry only argument types that are
    // registered.
    qRegisterMetaType<UploadRecord>();
    qRegisterMetaType<UploadMap>();
}

UploadRegistry::~UploadRegistry() {
    // Ask every upload to stop first, so that they wind down side by side.
    const QList<UploadThread*> threads =
        findChildren<UploadThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (UploadThread* thread : threads)
        thread->requestStop();
    for (UploadThread* thread : threads)
        thread->wait();
}

int UploadRegistry::clear() {
    UploadMap forgotten;
    {
        std::lock_guard locker(m_lock);
        // The map is emptied before the threads are stopped, so a late offset or failure from one
        // of them finds no record and is ignored.
        std::swap(forgotten, m_uploads);
    }
    QList<UploadThread*> threads;
    for (UploadThread* thread : findChildren<UploadThread*>(QString(), Qt::FindDirectChildrenOnly))
        if (forgotten.contains(thread->record().uuid))
            threads.append(thread);
    for (UploadThread* thread : threads)
        thread->requestStop();
    for (UploadThread* thread : threads) {
        thread->wait();
        delete thread;
    }
    emitUpdates();
    return forgotten.size();
}

void UploadRegistry::add(const UploadRecord& record) {
    std::lock_guard locker(m_lock);
    m_uploads.insert(record);
}

void UploadRegistry::updateOffset(const QString& uuid, qint64 offset) {
    {
        std::lock_guard locker(m_lock);
        UploadRecord* record = m_uploads.find(uuid);
        if (!record)
            return;
        record->offset = offset;
        // An empty file counts as uploaded at its first report, as 0 equals 0.
        if (record->offset == record->fileSize)
            record->status = UploadRecord::kUploaded;
    }
    emitUpdates();
}

void UploadRegistry::reportException(const QString& uuid, std::exception_ptr failure) {
    {
        std::lock_guard locker(m_lock);
        UploadRecord* record = m_uploads.find(uuid);
        if (!record)
            return;
        record->exception = std::move(failure);
        record->status = UploadRecord::kError;
    }
    emitUpdates();
}

void UploadRegistry::emitUpdates() {
    UploadMap copy;
    quint64 generation = 0;
    {
        std::lock_guard locker(m_lock);
        copy = m_uploads;
        // Copy and number are taken under the same lock, so a higher number means a later copy
        // even when emissions from several threads overtake each other.
        generation = ++m_generation;
    }
    emit updated(copy, generation, QPrivateSignal());
}

void UploadRegistry::emitNew(const UploadRecord& record) {
    emit added(record, QPrivateSignal());
}

UploadMap UploadRegistry::uploads() const {
    std::lock_guard locker(m_lock);
    return m_uploads;
}
