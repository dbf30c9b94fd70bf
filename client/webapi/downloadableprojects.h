#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "webapi/pollresult.h"
#include "crashreport/crashreporter.h"

class SwebClient;

// The poller of the projects that have files to download. Every poll hands its PollResult to
// the listeners, in the order in which they were attached.
//
// The poll timer is shared by every DownloadableProjects alive: it is idle until the first poll
// with a key, then fires 10 s after each completed poll; a refused key stops it until the next
// refresh(). With an empty key a poll does nothing at all.
class DownloadableProjects final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadableProjects)

  public:
    using Listener = std::function<void(const PollResult&)>;

    static constexpr std::chrono::milliseconds kPollInterval{10000};

    struct Options {
        std::chrono::milliseconds pollInterval = kPollInterval;
    };

    // reporter: where failed polls are reported (all but a refused key).
    DownloadableProjects(SwebClient& client, CrashReporter& reporter, QObject* parent = nullptr);
    DownloadableProjects(SwebClient& client, CrashReporter& reporter, Options options,
                         QObject* parent = nullptr);
    ~DownloadableProjects() override;

    // Attaches a listener; it lives as long as context (and this poller) do.
    QMetaObject::Connection connectResults(QObject* context, Listener listener);
    template <class Receiver>
    QMetaObject::Connection connectResults(Receiver* receiver,
                                           void (Receiver::*slot)(const PollResult&)) {
        return connectResults(receiver,
                              [receiver, slot](const PollResult& r) { (receiver->*slot)(r); });
    }

    // Polls once now and emits the result before returning (unless the key is empty, or a poll
    // is already waiting for its answer further up the stack).
    void refresh();

    // The shared poll timer, for whoever needs to see its state.
    const QTimer& pollTimer() const;

  signals:
    // Private: attach through connectResults(). The generation lets a listener skip a result that a
    // newer poll, nested in an earlier listener, has already overtaken.
    void resultReady(const PollResult& result, quint64 generation, QPrivateSignal);

  private:
    struct SharedState;
    static std::shared_ptr<SharedState> sharedState();

    PollResult poll();

    SwebClient& m_client;
    CrashReporter& m_reporter;
    Options m_options;
    std::shared_ptr<SharedState> m_shared;
    quint64 m_generation = 0;
};
