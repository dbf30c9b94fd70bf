#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

#include "crashreport/crashreporter.h"
#include "webapi/pollresult.h"
#include "webapi/swebclient.h"

// The poller of the projects that have files to download. Every poll hands its PollResult to
// the listeners, in the order in which they were attached.
//
// The client makes one per run (ClientServices), so its poll timer is the run's: idle until the
// first poll with a key, then firing 10 s after each completed poll; a refused key stops it
// until the next refresh(). With an empty key a poll does nothing at all.
//
// One poll at a time: the timer rests while a poll waits for its answer, and refresh() during
// a wait (a login with a new key) abandons the waiting poll for a new one, whose result alone
// is emitted.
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

    // Starts a poll now (unless the key is empty); its result is emitted later, from the event
    // loop.
    void refresh();
    // Drops the waiting poll, if any: its result is never emitted (a logout).
    void abandon() { m_poll.reset(); }
    // A poll is waiting for its answer.
    bool isPolling() const { return m_poll != nullptr; }

    // The poll timer, for whoever needs to see its state.
    const QTimer& pollTimer() const { return m_timer; }

  signals:
    // Private: attach through connectResults(). The generation lets the later listeners skip a
    // result that a newer one has overtaken, should an earlier listener ever turn the event loop.
    void resultReady(const PollResult& result, quint64 generation, QPrivateSignal);

  private:
    void onAnswer(SwebClient::Result answer);

    SwebClient& m_client;
    CrashReporter& m_reporter;
    Options m_options;
    QTimer m_timer;
    // The waiting poll's receiver of its answer; deleting it abandons that poll.
    std::unique_ptr<QObject> m_poll;
    quint64 m_generation = 0;
};
