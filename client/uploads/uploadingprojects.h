#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>

#include "crashreport/crashreporter.h"
#include "uploads/tusuploader.h"
#include "uploads/uploadrecord.h"

class UploadRegistry;

// Starts tus uploads of scene archives and keeps the state of every upload of the run.
//
// Every UploadingProjects fronts the same registry: one map of upload records (in the order the
// uploads started, never pruned) under one lock, and its two signals. Each upload runs on a thread
// of its own; its progress reaches the listeners through their context object's event loop.
// The threads are stopped and joined when the last UploadingProjects goes.
class UploadingProjects final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadingProjects)

  public:
    using UpdatesListener = std::function<void(const UploadMap& uploads)>;
    using NewListener = std::function<void(const UploadRecord& record)>;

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

    // Creates the upload on the endpoint (on the calling thread, waiting in a local event loop),
    // enters its record and starts its thread. Gives the record (without exception), or, when
    // the endpoint refuses, the error result {error, details{status_code, response_content,
    // submitted_project_id, filename}}. Other failures are thrown (see UploadThread).
    nlohmann::ordered_json newUpload(const QString& endpoint, std::optional<qint64> chunkSize,
                                     const QString& filePath,
                                     const nlohmann::ordered_json& metadata);
    void updateOffset(const QString& uuid, qint64 offset);
    void reportException(const QString& uuid, std::exception_ptr failure);
    // Emits updates with a copy of the whole map. (Not "emit": that is a Qt keyword.)
    void emitUpdates();
    // A copy of the whole map, taken under the lock.
    UploadMap uploads() const;

  private:
    std::shared_ptr<UploadRegistry> m_registry;
    tus::RetryPolicy m_retry;
    CrashReporter& m_reporter;
};
