/*
 * Runs the program as a direct QProcess child, whose state answers whether it still runs. start()
 * waits until the child is up, readLine() and waitForFinished() drive the process by blocking
 * waits, and the destructor kills what is left.
 */
#include <QDeadlineTimer>
#include <QProcess>

#include "hostprocess.h"

class HostProcess::Channel {
  public:
    QProcess process;
};

HostProcess::HostProcess(Errors errors) : m_channel(std::make_unique<Channel>()), m_errors(errors) {
    // Dropped errors are kept from the test's output, so that a peer outliving a crashed test
    // never holds the test runner's pipe open.
    m_channel->process.setProcessChannelMode(
        errors == Errors::Forwarded ? QProcess::ForwardedErrorChannel : QProcess::SeparateChannels);
}

HostProcess::~HostProcess() {
    kill();
}

bool HostProcess::start(const QString& program, const QStringList& args) {
    m_channel->process.start(program, args);
    if (!m_channel->process.waitForStarted(30000)) {
        m_error = m_channel->process.errorString();
        return false;
    }
    return true;
}

QByteArray HostProcess::readLine(std::chrono::milliseconds timeout) {
    QProcess& process = m_channel->process;
    const QDeadlineTimer deadline(timeout);
    while (!process.canReadLine() && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        // In this mode QProcess collects standard error in its own buffer; emptying it on each
        // turn keeps it from growing.
        if (m_errors == Errors::Dropped)
            process.readAllStandardError();
    }
    return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
}

bool HostProcess::isRunning() {
    // A process that is still starting counts as running too.
    return m_channel->process.state() != QProcess::NotRunning;
}

bool HostProcess::waitForFinished(std::chrono::milliseconds timeout) {
    m_channel->process.waitForFinished(static_cast<int>(timeout.count()));
    // QProcess also reports false when the process had ended before the wait, so the result is
    // taken from the state instead.
    return !isRunning();
}

void HostProcess::kill() {
    if (!isRunning())
        return;
    m_channel->process.kill();
    m_channel->process.waitForFinished(30000);
}
