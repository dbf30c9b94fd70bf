#include "webapi/downloadableprojects.h"

#include "webapi/swebclient.h"
#include "base/logger.h"

// What every front of the poller shares for as long as one of them lives.
struct DownloadableProjects::SharedState {
    QTimer timer;
    // A poll is waiting for its answer: a timer firing inside that wait must not start another.
    bool requestInFlight = false;
};

std::shared_ptr<DownloadableProjects::SharedState> DownloadableProjects::sharedState() {
    static std::weak_ptr<SharedState> current;
    std::shared_ptr<SharedState> state = current.lock();
    if (!state) {
        state = std::make_shared<SharedState>();
        current = state;
    }
    return state;
}

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           QObject* parent)
    : DownloadableProjects(client, reporter, Options{}, parent) {}

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           Options options, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_reporter(reporter),
      m_options(std::move(options)),
      m_shared(sharedState()) {
    connect(&m_shared->timer, &QTimer::timeout, this, &DownloadableProjects::refresh);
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

const QTimer& DownloadableProjects::pollTimer() const {
    return m_shared->timer;
}

void DownloadableProjects::refresh() {
    if (m_client.apiKey().isEmpty())
        return;
    if (m_shared->requestInFlight)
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
                self.m_shared->timer.stop();
            } else {
                self.m_shared->timer.start(self.m_options.pollInterval);
            }
        }
    } timerUpdate{*this, generation, invalidKey};

    emit resultReady(result, generation, QPrivateSignal());
}

PollResult DownloadableProjects::poll() {
    m_shared->requestInFlight = true;
    struct InFlight {
        SharedState& state;
        ~InFlight() { state.requestInFlight = false; }
    } inFlight{*m_shared};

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
