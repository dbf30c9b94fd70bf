// SIGTERM, SIGINT and SIGHUP reach the event loop as a signal instead of ending the process
// there and then, and the system's own handling comes back when the watcher goes.
#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

#include "app/terminationsignals.h"

namespace {

TEST(TerminationSignals, EachRequestArrivesOnTheEventLoopByName) {
    const struct {
        int number;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    TerminationSignals watcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy spy(&watcher, &TerminationSignals::terminationRequested);
        ASSERT_EQ(std::raise(c.number), 0);  // still alive: the handler took it
        ASSERT_TRUE(spy.wait(5000));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromLatin1(c.name));
    }
}

TEST(TerminationSignals, TheEarlierHandlingComesBackAfterwards) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
    { TerminationSignals watcher; }
    struct sigaction after {};
    ::sigaction(SIGTERM, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(TerminationSignals, OnlyOneWatcherPerProcess) {
    TerminationSignals first;
    EXPECT_THROW(TerminationSignals second, std::logic_error);
    // The first still works.
    QSignalSpy spy(&first, &TerminationSignals::terminationRequested);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(spy.wait(5000));
}

}  // namespace
