/*
 * Polls for the downloadable projects and hands each result to the listeners. refresh() stops the
 * timer and sends a request; onAnswer() turns the answer or its failure into a PollResult, starts
 * the timer again and emits the result under a new number. After an invalid key the timer stays
 * stopped, so polling goes on only when refresh() is called again.
 */
#include "webapi/downloadableprojects.h"

#include "base/logger.h"
#include "webapi/swebclient.h"

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           QObject* parent)
    : DownloadableProjects(client, reporter, Options{}, parent) {}

DownloadableProjects::DownloadableProjects(SwebClient& client, CrashReporter& reporter,
                                           Options options, QObject* parent)
    : QObject(parent), m_client(client), m_reporter(reporter), m_options(options) {
    connect(&m_timer, &QTimer::timeout, this, &DownloadableProjects::refresh);
}

DownloadableProjects::~DownloadableProjects() = default;

QMetaObject::Connection DownloadableProjects::connectResults(QObject* context, Listener listener) {
    return connect(
        this, &DownloadableProjects::resultReady, context,
        [this, listener = std::move(listener)](const PollResult& result, quint64 generation) {
            // A delivery that arrives after a newer answer has raised the number is dropped, so a
            // listener does not go back to an older state.
            if (generation == m_generation)
                listener(result);
        });
}

void DownloadableProjects::refresh() {
    // Without a key nothing is sent and the timer is left as it is.
    if (m_client.apiKey().isEmpty())
        return;
    // The interval counts from the answer, not from the request, so a slow answer does not overlap
    // with the next tick.
    m_timer.stop();
    // Replacing the context object deletes that of a poll still open, and the connection for its
    // answer with it.
    m_poll = std::make_unique<QObject>();
    m_client.getDownloadableProjects(
        m_poll.get(), [this](SwebClient::Result answer) { onAnswer(std::move(answer)); });
}

void DownloadableProjects::onAnswer(SwebClient::Result answer) {
    // Released after this call: deleting it here would delete the caller's connection.
    m_poll.release()->deleteLater();
    const PollResult result = [&] {
        try {
            return PollResult::fromAnswer(answer.take());
        } catch (const std::exception& e) {
            tarvolog::logger().error(
                QStringLiteral(
                    "DownloadableProjects.refresh() - get_downloadable_projects failed with: ") +
                failureMessage(e));
            PollResult failed = PollResult::fromFailure(std::current_exception());
            // An invalid key is logged and passed on as a result, but not sent to the crash
            // reporter.
            if (!failed.isInvalidKey())
                m_reporter.captureException(std::current_exception());
            return failed;
        }
    }();

    // Before the listeners: one that throws must not stop polling.
    if (result.isInvalidKey())
        m_timer.stop();
    else
        m_timer.start(m_options.pollInterval);
    // The number is raised before the listeners run, so the check in connectResults() matches for
    // this result.
    emit resultReady(result, ++m_generation, QPrivateSignal());
}
