#include "uploadingprojects.h"

#include <QFileInfo>
#include <QPointer>
#include <QTextCodec>
#include <utility>

#include "base/logger.h"
#include "uploads/uploadaddress.h"
#include "uploads/uploadjournal.h"
#include "uploads/uploadregistry.h"
#include "uploads/uploadthread.h"

namespace {

// The refusal's body as UTF-8 text without surrounding white space; none when there is no body
// or it is not UTF-8.
std::optional<QString> refusalText(const tus::CommunicationError& e) {
    if (!e.responseContent())
        return std::nullopt;
    const QByteArray& body = *e.responseContent();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text =
        QTextCodec::codecForMib(106)->toUnicode(body.constData(), body.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return std::nullopt;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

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

// Whether an upload that failed can never succeed as it is: the endpoint refused it, or the file
// cannot be read. An endpoint that could not be reached may take it later.
bool failedForGood(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const tus::CommunicationError& e) {
        return e.statusCode().has_value();
    } catch (...) {
        return true;
    }
}

// The callbacks of an upload thread: they run on its thread, and use only what outlives it.
UploadThread::OffsetCallback offsetCallback(UploadRegistry* registry, UploadJournal* journal) {
    return [registry, journal](const QString& uuid, qint64 offset) {
        const bool uploaded = registry->updateOffset(uuid, offset);
        if (uploaded && journal)
            journal->remove(uuid);
    };
}

UploadThread::FailureCallback failureCallback(UploadRegistry* registry, UploadJournal* journal) {
    return [registry, journal](const QString& uuid, const std::exception_ptr& failure) {
        registry->reportException(uuid, failure);
        // Shown by now (the record is "error" in the copy just emitted): it will not continue.
        if (journal && failedForGood(failure))
            journal->remove(uuid);
    };
}

}  // namespace

UploadingProjects::UploadingProjects(CrashReporter& reporter, QObject* parent)
    : UploadingProjects(reporter, tus::RetryPolicy{}, parent) {}

UploadingProjects::UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry,
                                     QObject* parent)
    : UploadingProjects(reporter, retry, nullptr, parent) {}

UploadingProjects::UploadingProjects(CrashReporter& reporter, tus::RetryPolicy retry,
                                     UploadJournal* journal, QObject* parent)
    : QObject(parent),
      m_registry(std::make_unique<UploadRegistry>()),
      m_retry(retry),
      m_reporter(reporter),
      m_journal(journal) {
    qRegisterMetaType<ResumeSummary>();
}

UploadingProjects::~UploadingProjects() = default;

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

QMetaObject::Connection UploadingProjects::connectResumed(const QObject* context,
                                                          ResumedListener listener) {
    return connect(this, &UploadingProjects::resumed, context, std::move(listener));
}

void UploadingProjects::newUpload(const QString& endpoint, std::optional<qint64> chunkSize,
                                  const QString& filePath, const nlohmann::ordered_json& metadata,
                                  const QObject* context, StartedCallback done) {
    UploadRegistry* registry = m_registry.get();
    const QPointer<const QObject> guard(context);
    StartedCallback answer = [guard, done = std::move(done)](UploadStart start) {
        if (guard)
            done(std::move(start));
    };
    UploadThread* thread = nullptr;
    try {
        thread = new UploadThread(
            endpoint, chunkSize, filePath, metadata, offsetCallback(registry, m_journal),
            failureCallback(registry, m_journal), registry, m_retry, m_reporter);
    } catch (...) {
        // Through the event loop all the same: the caller hears of every start the same way.
        deliverLater(this, [answer, failure = std::current_exception()] {
            answer(UploadStart::failure(failure));
        });
        return;
    }
    thread->create(
        [this, thread, metadata, answer, session = m_session](const std::exception_ptr& failure) {
            onCreated(thread, failure, metadata, answer, session);
        });
}

void UploadingProjects::onCreated(UploadThread* thread, const std::exception_ptr& failure,
                                  const nlohmann::ordered_json& metadata,
                                  const StartedCallback& done, quint64 session) {
    if (!failure && session != m_session) {
        // Created for an account that has logged out meanwhile: it goes no further.
        connect(thread, &UploadThread::ended, thread, &QObject::deleteLater);
        thread->requestStop();
        const QString text =
            QStringLiteral("TARVOSync was logged out while the upload was created");
        tarvolog::logger().info(QStringLiteral("UploadingProjects.new_upload() - ") + text);
        done(UploadStart::success(UploadStarted(UploadRefusal{
            text, std::nullopt, submittedProjectId(metadata), submittedFilename(metadata)})));
        return;
    }
    if (failure) {
        // No record: the thread goes as soon as it has ended.
        connect(thread, &UploadThread::ended, thread, &QObject::deleteLater);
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
    // Journaled before a byte is sent: from now on a restart continues it.
    if (m_journal)
        m_journal->add(thread->journalEntry());
    m_registry->add(record);
    startTracked(thread, record.uuid);
    m_registry->emitUpdates();
    m_registry->emitNew(record);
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

void UploadingProjects::startTracked(UploadThread* thread, const QString& uuid) {
    // New or resumed, an upload takes its share of the cap and follows a pause.
    m_running[uuid] = thread;
    connect(thread, &UploadThread::ended, this, [this, uuid] {
        if (m_running.erase(uuid))
            emit runningChanged(uuid, false, QPrivateSignal{});
    });
    if (m_paused)
        thread->setPaused(true);
    thread->startUpload();
    emit runningChanged(uuid, true, QPrivateSignal{});
}

void UploadingProjects::setRate(const QString& uuid, qint64 bytesPerSecond) {
    if (const auto found = m_running.find(uuid); found != m_running.end())
        found->second->setRate(bytesPerSecond);
}

void UploadingProjects::setPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    for (const auto& [uuid, thread] : m_running)
        thread->setPaused(paused);
}

std::vector<QString> UploadingProjects::running() const {
    std::vector<QString> uuids;
    for (const auto& [uuid, thread] : m_running)
        uuids.push_back(uuid);
    return uuids;
}

void UploadingProjects::resumeJournaled() {
    if (!m_journal)
        return;
    const std::vector<JournalEntry> entries = m_journal->load();
    auto& log = tarvolog::logger();
    log.info(QStringLiteral("UploadingProjects.resumeJournaled() - %1 unfinished uploads in %2")
                 .arg(entries.size())
                 .arg(m_journal->path()));
    if (entries.empty())
        return;
    m_summary = {};
    m_resumePending = static_cast<int>(entries.size());
    for (const JournalEntry& entry : entries) {
        const QFileInfo file(entry.filePath);
        if (!file.exists()) {
            addFailedResume(entry,
                            QStringLiteral("The file %1 is gone since its upload started: send it "
                                           "again from your 3D application")
                                .arg(entry.filePath),
                            true);
            continue;
        }
        if (file.size() != entry.fileSize ||
            file.lastModified().toMSecsSinceEpoch() != entry.modifiedMs) {
            addFailedResume(entry,
                            QStringLiteral("The file %1 changed since its upload started: send it "
                                           "again from your 3D application")
                                .arg(entry.filePath),
                            true);
            continue;
        }
        UploadThread* thread = makeThread(entry);
        thread->create([this, thread, entry](const std::exception_ptr& failure) {
            onResumed(thread, failure, entry);
        });
    }
}

UploadThread* UploadingProjects::makeThread(const JournalEntry& entry) {
    UploadRegistry* registry = m_registry.get();
    return new UploadThread(entry, offsetCallback(registry, m_journal),
                            failureCallback(registry, m_journal), registry, m_retry, m_reporter);
}

void UploadingProjects::onResumed(UploadThread* thread, const std::exception_ptr& failure,
                                  const JournalEntry& entry) {
    if (!failure) {
        const UploadRecord record = thread->record();
        tarvolog::logger().info(
            QStringLiteral("UploadingProjects.resumeJournaled() - uuid: %1 ; %2 continues at "
                           "offset %3 of %4")
                .arg(record.uuid, entry.filePath)
                .arg(record.offset)
                .arg(record.fileSize));
        m_registry->add(record);
        startTracked(thread, record.uuid);
        m_registry->emitUpdates();
        ++m_summary.resumed;
        resumeDone();
        return;
    }
    connect(thread, &UploadThread::ended, thread, &QObject::deleteLater);
    QString message;
    bool forget = true;
    try {
        std::rethrow_exception(failure);
    } catch (const tus::CommunicationError& e) {
        if (!e.statusCode()) {
            message = QStringLiteral(
                          "The upload of %1 could not reach the farm (%2): it is tried "
                          "again at the next start")
                          .arg(entry.filePath, QString::fromUtf8(e.what()));
            forget = false;
        } else if (*e.statusCode() == 404 || *e.statusCode() == 410) {
            message = QStringLiteral(
                          "The farm no longer holds the upload of %1 (it has expired): "
                          "send it again from your 3D application")
                          .arg(entry.filePath);
        } else {
            message = QStringLiteral(
                          "The farm refused to continue the upload of %1 (HTTP status "
                          "%2): send it again from your 3D application")
                          .arg(entry.filePath)
                          .arg(*e.statusCode());
        }
    } catch (const std::exception& e) {
        message = QStringLiteral(
                      "The upload of %1 cannot continue (%2): send it again from your "
                      "3D application")
                      .arg(entry.filePath, QString::fromUtf8(e.what()));
    } catch (...) {
        message = QStringLiteral(
                      "The upload of %1 cannot continue: send it again from your 3D "
                      "application")
                      .arg(entry.filePath);
    }
    addFailedResume(entry, message, forget);
}

void UploadingProjects::addFailedResume(const JournalEntry& entry, const QString& message,
                                        bool forget) {
    tarvolog::logger().error(QStringLiteral("UploadingProjects.resumeJournaled() - uuid: %1 ; %2")
                                 .arg(entry.uuid, message));
    UploadRecord record;
    record.status = UploadRecord::kError;
    record.submittedProjectId = entry.submittedProjectId;
    record.id = entry.id;
    record.filename = entry.filename;
    record.fileSize = entry.fileSize;
    record.uuid = entry.uuid;
    record.createdAt = entry.createdAt;
    record.exception = std::make_exception_ptr(std::runtime_error(message.toStdString()));
    m_registry->add(record);
    m_registry->emitUpdates();
    if (forget)
        m_journal->remove(entry.uuid);
    m_summary.problems.append(message);
    resumeDone();
}

void UploadingProjects::resumeDone() {
    if (--m_resumePending > 0)
        return;
    tarvolog::logger().info(
        QStringLiteral("UploadingProjects.resumeJournaled() - %1 uploads resumed, %2 not")
            .arg(m_summary.resumed)
            .arg(m_summary.problems.size()));
    emit resumed(m_summary, QPrivateSignal());
}

void UploadingProjects::stopAll() {
    int running = 0;
    for (const UploadRecord& record : m_registry->uploads()) {
        if (record.status == UploadRecord::kUploading)
            ++running;
    }
    const int journaled = m_journal ? static_cast<int>(m_journal->entries().size()) : 0;
    tarvolog::logger().info(
        QStringLiteral("UploadingProjects - stopping %1 running uploads; %2 uploads will resume "
                       "at the next start")
            .arg(running)
            .arg(journaled));
    m_registry->stopAll();
}

void UploadingProjects::clear() {
    ++m_session;
    const UploadMap forgotten = m_registry->uploads();
    const int stopped = m_registry->clear();
    // The account's uploads go with its session: another account's next start does not send
    // them.
    if (m_journal) {
        for (const UploadRecord& record : forgotten)
            m_journal->remove(record.uuid);
    }
    tarvolog::logger().info(
        QStringLiteral("UploadingProjects.clear() - the session ended: %1 upload(s) stopped")
            .arg(stopped));
}
