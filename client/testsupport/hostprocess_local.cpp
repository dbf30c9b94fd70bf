/*
 * Runs the program as a direct child through QProcess, which buffers its output and tracks its
 * state. One QProcess serves all runs of a HostProcess, so the error mode is set once in the
 * constructor, while start() resets the exit code and the error text.
 */
#include <QDeadlineTimer>
#include <QProcess>

#include "hostprocess.h"

class HostProcess::Channel {
  public:
    Channel() {
        QObject::connect(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                         &process, [this](int code, QProcess::ExitStatus status) {
                             // A program that calls exit(7) gives 7; one ended by a signal counts
                             // as a crash and gives -1.
                             exitCode = status == QProcess::NormalExit ? code : -1;
                         });
    }

    QProcess process;
    int exitCode = -1;
};

HostProcess::HostProcess(Errors errors) : m_channel(std::make_unique<Channel>()), m_errors(errors) {
    QProcess& process = m_channel->process;
    switch (errors) {
        case Errors::Forwarded:
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            break;
        case Errors::Dropped:
            // Kept from the test's output, so that a peer outliving a crashed test never holds the
            // test runner's pipe open.
            process.setStandardErrorFile(QProcess::nullDevice());
            break;
        case Errors::Kept:
            // QProcess keeps the two outputs apart by default, so standard error waits in its
            // buffer for readAllErrors().
            break;
    }
}

HostProcess::~HostProcess() {
    kill();
}

bool HostProcess::start(const QString& program, const QStringList& args) {
    m_channel->exitCode = -1;
    m_error.clear();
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
    // A line already buffered is returned even after the program has ended. The 200 ms slices let
    // the loop check the state and the deadline again, so a call can overrun its timeout by up to
    // one slice.
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(200);
    return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
}

QByteArray HostProcess::readAll() {
    return m_channel->process.readAllStandardOutput();
}

QByteArray HostProcess::readAllErrors() {
    return m_channel->process.readAllStandardError();
}

bool HostProcess::isRunning() {
    return m_channel->process.state() != QProcess::NotRunning;
}

bool HostProcess::waitForFinished(std::chrono::milliseconds timeout) {
    // The result is not used because QProcess also returns false here when the process had already
    // ended; the state tells the two cases apart.
    m_channel->process.waitForFinished(static_cast<int>(timeout.count()));
    return !isRunning();
}

int HostProcess::exitCode() const {
    return m_channel->exitCode;
}

void HostProcess::terminate() {
    if (isRunning())
        m_channel->process.terminate();
}

void HostProcess::kill() {
    if (!isRunning())
        return;
    m_channel->process.kill();
    // Without this wait, isRunning() could still be true when kill() returns.
    m_channel->process.waitForFinished(30000);
}
