#pragma once

#include <QObject>

#include <QString>
#include <QStringList>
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

class UploadJournal;
class UploadRegistry;
class UploadThread;
struct JournalEntry;

// What became of the uploads of an earlier run at the start of this one: how many continue, and
// for each that cannot, the user's message.
struct ResumeSummary {
    int resumed = 0;
    QStringList problems;
};
Q_DECLARE_METATYPE(ResumeSummary)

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
    using ResumedListener = std::function<void(const ResumeSummary& summary)>;

    // reporter: where the failures of the uploads started through this object are reported;
    // retry: how those uploads retry failed requests.
    explicit UploadingProjects(CrashReporter& reporter, QObject* parent = nullptr);
    UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry, QObject* parent = nullptr);
    // journal: where each upload started here is kept until it ends, so that a later run
    // continues it (resumeJournaled); it must outlive this object. None: uploads last one run.
    UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry, UploadJournal* journal,
                      QObject* parent = nullptr);
    ~UploadingProjects() override;

    // Listeners run on the context object's thread, in the order they were attached, each with
    // its own copy. A listener never gets a copy of the map older than one it already got.
    QMetaObject::Connection connectUpdates(const QObject* context, UpdatesListener listener);
    QMetaObject::Connection connectNew(const QObject* context, NewListener listener);
    // Once per resumeJournaled() that found uploads to continue, when each has been tried.
    QMetaObject::Connection connectResumed(const QObject* context, ResumedListener listener);
    template <typename Receiver, typename Slot>
    requires std::is_member_function_pointer_v<Slot> QMetaObject::Connection connectResumed(
        Receiver* receiver, Slot slot) {
        return connectResumed(static_cast<const QObject*>(receiver),
                              [receiver, slot](const ResumeSummary& s) { (receiver->*slot)(s); });
    }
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
    // Continues the journal's uploads of an earlier run and returns at once. Each whose file is
    // unchanged (size and modification time) goes on from the offset that its endpoint holds, as
    // a record of the map like a new one (without the new-upload signal); one whose file changed
    // or is gone, or that the endpoint no longer knows or refuses, becomes an "error" record and
    // leaves the journal. One whose endpoint cannot be reached stays journaled for the next run.
    void resumeJournaled();
    // Stops the running uploads (at quit); the journal keeps them for the next run, and the log
    // says how many.
    void stopAll();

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
    void resumed(const ResumeSummary& summary, QPrivateSignal);

  private:
    UploadThread* makeThread(const JournalEntry& entry);
    void startTracked(UploadThread* thread, const QString& uuid);
    void onResumed(UploadThread* thread, const std::exception_ptr& failure,
                   const JournalEntry& entry);
    void addFailedResume(const JournalEntry& entry, const QString& message, bool forget);
    void resumeDone();
    void onCreated(UploadThread* thread, const std::exception_ptr& failure,
                   const nlohmann::ordered_json& metadata, const StartedCallback& done,
                   quint64 session);

    std::unique_ptr<UploadRegistry> m_registry;
    tus::RetryPolicy m_retry;
    CrashReporter& m_reporter;
    std::map<QString, UploadThread*> m_running;
    bool m_paused = false;
    UploadJournal* m_journal = nullptr;
    int m_resumePending = 0;
    ResumeSummary m_summary;
    quint64 m_session = 0;  // counts the clears: a start belongs to the session it began in
};
