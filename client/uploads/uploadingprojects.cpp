/*
 * Turns each request for an upload into an UploadThread and answers the asker once the creation
 * has succeeded or failed. newUpload() builds the thread, whose callbacks pass progress and
 * failures to the registry; onCreated() then either enters the record and starts the sending, or
 * answers with a refusal or a failure. m_running holds the threads that carry an upload until they
 * report their end. m_running, m_paused and m_session have no lock, so the calls that use them
 * belong on this object's thread.
 */
#include "uploadingprojects.h"

#include <QPointer>
#include <QTextCodec>
#include <utility>

#include "base/logger.h"
#include "uploads/uploadaddress.h"
#include "uploads/uploadregistry.h"
#include "uploads/uploadthread.h"

namespace {

// The refusal's body as UTF-8 text without surrounding white space; none when there is no body
// or it is not UTF-8.
std::optional<QString> refusalText(const tus::CommunicationError& e) {
    if (!e.responseContent())
        return std::nullopt;
    const QByteArray& body = *e.responseContent();
    // The state makes the codec count what it could not convert, which the plain conversion would
    // replace without a word.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text =
        QTextCodec::codecForMib(106)->toUnicode(body.constData(), body.size(), &state);
    // invalidChars counts malformed input, remainingChars the bytes of a character cut off at the
    // end: a body ending in a lone 0xC3 is refused by the second test.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Builds the answer for a refused creation from the endpoint's own text or, when that is missing,
// blank or not UTF-8, from the exception's message. The project id and filename come from the
// metadata, since a refused upload has no record to take them from.
UploadRefusal refusalOf(const tus::CommunicationError& e, const nlohmann::ordered_json& metadata) {
    std::optional<QString> content = refusalText(e);
    if (!content) {
        tarvolog::logger().debug(
            QStringLiteral("UploadingProjects.new_upload() - Can not decode response_content"));
        content = QString::fromUtf8(e.what());
    }
    tarvolog::logger().error(
        QStringLiteral("UploadingProjects.new_upload() - Could not start upload ") + *content);
    return {*content, e.statusCode(), submittedProjectId(metadata), submittedFilename(metadata)};
}

}  // namespace

UploadingProjects::UploadingProjects(CrashReporter& reporter, QObject* parent)
    : UploadingProjects(reporter, tus::RetryPolicy{}, parent) {}

UploadingProjects::UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry,
                                     QObject* parent)
    : QObject(parent),
      m_registry(std::make_unique<UploadRegistry>()),
      m_retry(retry),
      m_reporter(reporter) {}

UploadingProjects::~UploadingProjects() = default;

// Each connection has its own lastSeen, held by shared pointer so that copies of the lambda share
// one count. It needs no lock, because the lambda runs on the context's thread. If generation 5
// arrives before 4, the listener gets 5 and the late 4 is dropped.
QMetaObject::Connection UploadingProjects::connectUpdates(const QObject* context,
                                                          UpdatesListener listener) {
    // Copies emitted by several threads can arrive out of order; only newer ones pass.
    auto lastSeen = std::make_shared<quint64>(0);
    return connect(
        m_registry.get(), &UploadRegistry::updated, context,
        [listener = std::move(listener), lastSeen](const UploadMap& uploads, quint64 generation) {
            if (generation <= *lastSeen)
                return;
            *lastSeen = generation;
            listener(uploads);
        });
}

QMetaObject::Connection UploadingProjects::connectNew(const QObject* context,
                                                      NewListener listener) {
    return connect(m_registry.get(), &UploadRegistry::added, context, std::move(listener));
}

void UploadingProjects::newUpload(const QString& endpoint, std::optional<qint64> chunkSize,
                                  const QString& filePath, const nlohmann::ordered_json& metadata,
                                  const QObject* context, StartedCallback done) {
    UploadRegistry* registry = m_registry.get();
    const QPointer<const QObject> guard(context);
    // Wraps the callback so that each path below checks the context at the moment of the answer. A
    // null context counts as one that has gone, so done would not run at all.
    StartedCallback answer = [guard, done = std::move(done)](UploadStart start) {
        if (guard)
            done(std::move(start));
    };
    UploadThread* thread = nullptr;
    try {
        thread = new UploadThread(
            endpoint, chunkSize, filePath, metadata,
            [registry](const QString& uuid, qint64 offset) {
                registry->updateOffset(uuid, offset);
            },
            [registry](const QString& uuid, std::exception_ptr failure) {
                registry->reportException(uuid, std::move(failure));
            },
            registry, m_retry, m_reporter);
    } catch (...) {
        // Through the event loop all the same: the caller hears of every start the same way.
        deliverLater(this, [answer, failure = std::current_exception()] {
            // The exception was captured inside the handler; by the time this runs the handler has
            // been left and std::current_exception() would be empty.
            answer(UploadStart::failure(failure));
        });
        return;
    }
    // The session is copied now, at the request. If it is 0 here and clear() runs before the
    // creation ends, onCreated() compares 0 with 1 and stops the upload.
    thread->create(
        [this, thread, metadata, answer, session = m_session](const std::exception_ptr& failure) {
            onCreated(thread, failure, metadata, answer, session);
        });
}

void UploadingProjects::onCreated(UploadThread* thread, const std::exception_ptr& failure,
                                  const nlohmann::ordered_json& metadata,
                                  const StartedCallback& done, quint64 session) {
    // A creation that failed takes the failure branch below even after a logout, since there is no
    // upload to stop.
    if (!failure && session != m_session) {
        // Created for an account that has logged out meanwhile: it goes no further.
        connect(thread, &UploadThread::ended, thread, &QObject::deleteLater);
        // Stopped after the connection to ended is made, so that the signal cannot be missed and
        // the thread object gets deleted.
        thread->requestStop();
        const QString text =
            QStringLiteral("TARVOSync was logged out while the upload was created");
        tarvolog::logger().info(QStringLiteral("UploadingProjects.new_upload() - ") + text);
        // The asker gets a refusal as a value, not a failure; the empty status says that no HTTP
        // answer stands behind it.
        done(UploadStart::success(UploadStarted(UploadRefusal{
            text, std::nullopt, submittedProjectId(metadata), submittedFilename(metadata)})));
        return;
    }
    if (failure) {
        // No record: the thread goes as soon as it has ended.
        connect(thread, &UploadThread::ended, thread, &QObject::deleteLater);
        // Rethrown to sort it by type: a CommunicationError becomes a refusal, and anything else
        // is handed on as the same exception pointer.
        try {
            std::rethrow_exception(failure);
        } catch (const tus::CommunicationError& e) {
            done(UploadStart::success(UploadStarted(refusalOf(e, metadata))));
        } catch (...) {
            done(UploadStart::failure(failure));
        }
        return;
    }
    const UploadRecord record = thread->record();
    m_registry->add(record);
    m_running[record.uuid] = thread;
    // Connected before startUpload(), so even an upload that ends at once is taken out of
    // m_running. erase() returns the number removed, so the end is announced once for an entry
    // that was there.
    connect(thread, &UploadThread::ended, this, [this, uuid = record.uuid] {
        if (m_running.erase(uuid))
            emit runningChanged(uuid, false, QPrivateSignal{});
    });
    // The pause has to reach the thread before it starts, or an upload created during a pause
    // would begin to send.
    if (m_paused)
        thread->setPaused(true);
    thread->startUpload();
    emit runningChanged(record.uuid, true, QPrivateSignal{});
    m_registry->emitUpdates();
    m_registry->emitNew(record);
    // The asker is answered last: by now the record is in the registry and the signals for it have
    // been emitted.
    done(UploadStart::success(UploadStarted(record)));
}

void UploadingProjects::updateOffset(const QString& uuid, qint64 offset) {
    m_registry->updateOffset(uuid, offset);
}

void UploadingProjects::reportException(const QString& uuid, std::exception_ptr failure) {
    m_registry->reportException(uuid, std::move(failure));
}

void UploadingProjects::emitUpdates() {
    m_registry->emitUpdates();
}

UploadMap UploadingProjects::uploads() const {
    return m_registry->uploads();
}

// A uuid that is unknown, or whose thread has ended, is ignored.
void UploadingProjects::setRate(const QString& uuid, qint64 bytesPerSecond) {
    if (const auto found = m_running.find(uuid); found != m_running.end())
        found->second->setRate(bytesPerSecond);
}

// Reaches the threads running now; those started later read m_paused in onCreated().
void UploadingProjects::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    for (const auto& [uuid, thread] : m_running)
        thread->setPaused(paused);
}

// The uuids come in the map's sorted order, not in the order the uploads started.
std::vector<QString> UploadingProjects::running() const {
    std::vector<QString> uuids;
    for (const auto& [uuid, thread] : m_running)
        uuids.push_back(uuid);
    return uuids;
}

// Raising the session number marks the creations still under way as belonging to the old session.
// m_running is not emptied here: its entries go as each thread reports its end. A pause stays in
// force for the next session.
void UploadingProjects::clear() {
    ++m_session;
    const int stopped = m_registry->clear();
    tarvolog::logger().info(
        QStringLiteral("UploadingProjects.clear() - the session ended: %1 upload(s) stopped")
            .arg(stopped));
}
