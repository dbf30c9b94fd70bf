// HostProcess against small Node.js programs: a child process on Linux, the host's peer
// launcher's child under wine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>

#include "hostpeer.h"
#include "hostprocess.h"

namespace {

using namespace std::chrono_literals;

// Says "ready" once it has set up its SIGTERM handler, then waits to be ended.
const QString kWaitsForSigterm = QStringLiteral(
    "process.on('SIGTERM', () => { process.stderr.write('terminated'); process.exit(7); });"
    "setInterval(() => {}, 1000);"
    "process.stdout.write('ready\\n');");

// The test's event loop runs until done() or a minute has passed.
bool processEventsUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(60s);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool startNode(HostProcess& process, const QString& script) {
    const bool started = process.start(hostpeer::nodeExecutable(), {QStringLiteral("-e"), script});
    EXPECT_TRUE(started) << process.error().toStdString();
    return started;
}

TEST(HostProcess, OutputErrorsAndExitCodeArriveWhileTheEventLoopRuns) {
    HostProcess process(HostProcess::Errors::Kept);
    ASSERT_TRUE(startNode(process, QStringLiteral("process.stdout.write('one\\ntwo');"
                                                  "process.stderr.write('trouble');"
                                                  "process.exitCode = 3;")));
    ASSERT_TRUE(processEventsUntil([&] { return !process.isRunning(); }));
    EXPECT_EQ(process.exitCode(), 3);
    EXPECT_EQ(process.readAll(), QByteArray("one\ntwo"));
    EXPECT_EQ(process.readAll(), QByteArray());  // read once
    EXPECT_EQ(process.readAllErrors(), QByteArray("trouble"));
}

TEST(HostProcess, ErrorsKeptAreReadableWhileItStillRuns) {
    HostProcess process(HostProcess::Errors::Kept);
    ASSERT_TRUE(startNode(process, QStringLiteral("process.stderr.write('listening');"
                                                  "setInterval(() => {}, 1000);")));
    QByteArray errors;
    EXPECT_TRUE(processEventsUntil([&] {
        errors += process.readAllErrors();
        return errors == "listening";
    })) << errors.toStdString();
    EXPECT_TRUE(process.isRunning());
    EXPECT_EQ(process.exitCode(), -1);
}

TEST(HostProcess, TerminateLetsItEndByItsOwnHandler) {
    HostProcess process(HostProcess::Errors::Kept);
    ASSERT_TRUE(startNode(process, kWaitsForSigterm));
    ASSERT_EQ(process.readLine(60s), QByteArray("ready"));
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(60s));
    EXPECT_EQ(process.exitCode(), 7);
    EXPECT_EQ(process.readAllErrors(), QByteArray("terminated"));
}

TEST(HostProcess, KilledItHasNoExitCodeAndStartsAfreshAfterwards) {
    HostProcess process(HostProcess::Errors::Dropped);
    ASSERT_TRUE(startNode(process, kWaitsForSigterm));
    ASSERT_EQ(process.readLine(60s), QByteArray("ready"));
    process.kill();
    EXPECT_FALSE(process.isRunning());
    EXPECT_EQ(process.exitCode(), -1);

    // The same object runs a program again, with nothing of the first run left over.
    ASSERT_TRUE(startNode(process, QStringLiteral("process.stdout.write('again\\n');")));
    EXPECT_EQ(process.readLine(60s), QByteArray("again"));
    ASSERT_TRUE(process.waitForFinished(60s));
    EXPECT_EQ(process.exitCode(), 0);
}

}  // namespace
