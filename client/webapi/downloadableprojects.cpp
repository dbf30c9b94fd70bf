#include "webapi/downloadableprojects.h"

#include "base/logger.h"
#include "webapi/swebclient.h"

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           QObject* parent)
    : DownloadableProjects(client, reporter, Options{}, parent) {}

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           Options options, QObject* parent)
    : QObject(parent), m_client(client), m_reporter(reporter), m_options(std::move(options)) {
    connect(&m_timer, &QTimer::timeout, this, &DownloadableProjects::refresh);
}

DownloadableProjects::~DownloadableProjects() = default;

QMetaObject::Connection DownloadableProjects::connectResults(QObject* context, Listener listener) {
    return connect(
        this, &DownloadableProjects::resultReady, context,
        [this, listener = std::move(listener)](const PollResult& result, quint64 generation) {
            if (generation == m_generation)
                listener(result);
        });
}

void DownloadableProjects::refresh() {
    if (m_client.apiKey().isEmpty())
        return;
    if (m_requestInFlight)
        return;

    const PollResult result = poll();
    const quint64 generation = ++m_generation;
    const bool invalidKey = result.isInvalidKey();

    // The timer is set even when a listener throws; a poll nested in a listener (one held in a
    // modal dialog) is newer than this one and has set it already.
    struct TimerUpdate {
        DownloadableProjects& self;
        quint64 generation;
        bool invalidKey;
        ~TimerUpdate() {
            if (generation != self.m_generation)
                return;
            if (invalidKey) {
                self.m_timer.stop();
            } else {
                self.m_timer.start(self.m_options.pollInterval);
            }
        }
    } timerUpdate{*this, generation, invalidKey};

    emit resultReady(result, generation, QPrivateSignal());
}

PollResult DownloadableProjects::poll() {
    m_requestInFlight = true;
    struct InFlight {
        bool& flag;
        ~InFlight() { flag = false; }
    } inFlight{m_requestInFlight};

    try {
        return PollResult::fromAnswer(m_client.getDownloadableProjects());
    } catch (const std::exception& e) {
        tarvolog::logger().error(
            QStringLiteral(
                "DownloadableProjects.refresh() - get_downloadable_projects failed with: ") +
            failureMessage(e));
        PollResult result = PollResult::fromFailure(std::current_exception());
        if (!result.isInvalidKey())
            m_reporter.captureException(std::current_exception());
        return result;
    }
}
