#pragma once

#include <QObject>

#include <QString>
#include <map>
#include <vector>

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "base/asyncresult.h"
#include "crashreport/crashreporter.h"
#include "uploads/tusuploader.h"
#include "uploads/uploadrecord.h"
#include "uploads/uploadstarted.h"

class UploadRegistry;
class UploadThread;

// What became of the start of an upload: the new record, or the endpoint's refusal (both to be
// answered to whoever asked for the upload), or a failure that the asker reports as one of its
// own.
using UploadStart = AsyncResult<UploadStarted>;

// Starts tus uploads of scene archives and keeps the state of every upload of the run.
//
// The client makes one per run (ClientServices). Its registry holds one map of upload records (in
// the order the uploads started, never pruned) under one lock, and its two signals. Each upload,
// its creation included, runs on a thread of its own; its progress reaches the listeners through
// their context object's event loop. The threads are stopped and joined when this object goes.
class UploadingProjects final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadingProjects)

  public:
    using UpdatesListener = std::function<void(const UploadMap& uploads)>;
    using NewListener = std::function<void(const UploadRecord& record)>;
    using StartedCallback = std::function<void(UploadStart start)>;

    // reporter: where the failures of the uploads started through this object are reported;
    // retry: how those uploads retry failed requests.
    explicit UploadingProjects(CrashReporter& reporter, QObject* parent = nullptr);
    UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry, QObject* parent = nullptr);
    ~UploadingProjects() override;

    // Listeners run on the context object's thread, in the order they were attached, each with
    // its own copy. A listener never gets a copy of the map older than one it already got.
    QMetaObject::Connection connectUpdates(const QObject* context, UpdatesListener listener);
    QMetaObject::Connection connectNew(const QObject* context, NewListener listener);
    template <typename Receiver, typename Slot>
    requires std::is_member_function_pointer_v<Slot> QMetaObject::Connection connectUpdates(
        Receiver* receiver, Slot slot) {
        return connectUpdates(static_cast<const QObject*>(receiver),
                              [receiver, slot](const UploadMap& m) { (receiver->*slot)(m); });
    }
    template <typename Receiver, typename Slot>
    requires std::is_member_function_pointer_v<Slot> QMetaObject::Connection connectNew(
        Receiver* receiver, Slot slot) {
        return connectNew(static_cast<const QObject*>(receiver),
                          [receiver, slot](const UploadRecord& r) { (receiver->*slot)(r); });
    }

    // Starts an upload and returns at once: the endpoint creates it from the upload's own thread.
    // Then `done` runs on this object's thread, never before this call has returned, with the
    // record (without exception), entered in the map and its upload running; or, when the
    // endpoint refuses, with the refusal; or with a failure that is not turned into an answer
    // here (see UploadThread). Nothing runs once `context` has gone.
    void newUpload(const QString& endpoint, std::optional<qint64> chunkSize,
                   const QString& filePath, const nlohmann::ordered_json& metadata,
                   const QObject* context, StartedCallback done);
    void updateOffset(const QString& uuid, qint64 offset);
    void reportException(const QString& uuid, std::exception_ptr failure);
    // Emits updates with a copy of the whole map. (Not "emit": that is a Qt keyword.)
    void emitUpdates();
    // The pace of a running upload (bytes per second, 0: none).
    void setRate(const QString& uuid, qint64 bytesPerSecond);
    // "Pause all transfers": no upload sends while paused, an upload started meanwhile waits, and
    // the resume goes on from the offset that each endpoint holds.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // The uuids of the uploads whose thread runs.
    std::vector<QString> running() const;

    // A copy of the whole map, taken under the lock.
    UploadMap uploads() const;
    // The account's session has ended: every upload stops as at the client's end and leaves the
    // map, which the listeners then get empty. A start still being created when this is called
    // is stopped once created and answered with an error result; it never enters the map.
    void clear();
    // The records and threads of the uploads started here.
    UploadRegistry& registry() const { return *m_registry; }

  signals:
    // An upload's thread has started carrying it, or has ended.
    void runningChanged(const QString& uuid, bool running, QPrivateSignal);

  private:
    void onCreated(UploadThread* thread, const std::exception_ptr& failure,
                   const nlohmann::ordered_json& metadata, const StartedCallback& done,
                   quint64 session);

    std::unique_ptr<UploadRegistry> m_registry;
    tus::RetryPolicy m_retry;
    CrashReporter& m_reporter;
    std::map<QString, UploadThread*> m_running;
    bool m_paused = false;
    quint64 m_session = 0;  // counts the clears: a start belongs to the session it began in
};
