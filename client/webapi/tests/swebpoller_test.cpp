#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <thread>

#include "recordingreporter.h"
#include "swebtestserver.h"
#include "webapi/downloadableprojects.h"
#include "webapi/swebclient.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const char* const kAnswer =
    R"({"account": {"email": "a@b.c", "safe": 12.5}, "urls": {}, "projects": []})";

class PollerTest : public ::testing::Test {
  protected:
    // The 10 s default is far longer than these polls normally take, so requests come from
    // explicit refresh calls; tests about the timer itself pass 20 or 30 ms.
    std::unique_ptr<DownloadableProjects> makePoller(std::chrono::milliseconds interval = 10s) {
        DownloadableProjects::Options options;
        options.pollInterval = interval;
        return std::make_unique<DownloadableProjects>(client, reporter, options);
    }
    // Collects every result a poller hands to its listeners.
    void collect(DownloadableProjects& poller) {
        poller.connectResults(&context, [this](const PollResult& r) { results.push_back(r); });
    }
    // Polls and waits for the result.
    void pollOnce(DownloadableProjects& poller) {
        const std::size_t before = results.size();
        poller.refresh();
        // Waits for growth, not for a fixed size, so it also works when results already holds
        // entries. A timeout returns from this helper only, which is why tests assert the size
        // before they index results.
        ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() > before; }, 10000));
    }
    // Declared before the client, whose initializer needs the port already bound and the reporter
    // already built. Members are destroyed in reverse order, so the client goes before both.
    SwebTestServer server;
    RecordingReporter reporter;
    SwebClient client{QStringLiteral("key-1"), server.baseUrl(), reporter};
    QObject context;
    std::vector<PollResult> results;
};

TEST_F(PollerTest, EmptyKeySendsNothingEmitsNothingAndLeavesTheTimer) {
    auto poller = makePoller();
    collect(*poller);
    // The second key holds only blanks and a newline, and must count as no key just like the
    // first.
    for (const char* key : {"", "  \n"}) {
        client.setApiKey(QString::fromLatin1(key));
        poller->refresh();
        EXPECT_FALSE(poller->isPolling());
    }
    // Runs the event loop for a while; without it a request sent by mistake might not have reached
    // the server when the zero counts are checked.
    QTest::qWait(50);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(poller->pollTimer().isActive());
}

TEST_F(PollerTest, AnswerReachesListenersInAttachOrderAndArmsTheTimer) {
    server.answerJson(kAnswer);
    auto poller = makePoller(DownloadableProjects::kPollInterval);
    std::vector<std::string> order;
    struct Receiver : QObject {
        std::vector<std::string>* order;
        void onResult(const PollResult&) { order->push_back("main window"); }
    } mainWindow;
    mainWindow.order = &order;
    poller->connectResults(&mainWindow, &Receiver::onResult);
    poller->connectResults(&context, [&](const PollResult& r) {
        order.push_back("downloads tab");
        EXPECT_FALSE(r.hasError());
        ASSERT_NE(r.answer(), nullptr);
        EXPECT_EQ(r.answer()->account.value().email, "a@b.c");
        EXPECT_FALSE(r.answer()->account.value().safe.hasValue())
            << "the answer has no refill page";
        EXPECT_TRUE(r.answer()->projects.value().ids.empty());
    });

    EXPECT_FALSE(poller->pollTimer().isActive()) << "idle until the first poll";
    poller->refresh();
    EXPECT_TRUE(order.empty()) << "the result comes from the event loop";
    EXPECT_TRUE(poller->isPolling());
    EXPECT_FALSE(poller->pollTimer().isActive()) << "the timer rests while the poll waits";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
    EXPECT_EQ(order, (std::vector<std::string>{"main window", "downloads tab"}));
    EXPECT_FALSE(poller->isPolling());
    EXPECT_EQ(server.requests().at(0).target, "/api/projects/downloadable?secure");
    EXPECT_EQ(server.requests().at(0).header("x-auth-token"), "key-1");
    EXPECT_TRUE(poller->pollTimer().isActive());
    EXPECT_EQ(poller->pollTimer().interval(), 10000);
    EXPECT_TRUE(reporter.messages().empty());
}

TEST_F(PollerTest, EachFailureBecomesAnErrorRecordWithTheTimerRules) {
    struct Case {
        const char* name;
        std::function<void(SwebTestServer&)> script;
        std::string type;
        std::string message;  // empty: not checked
        bool reported;
        bool keepsPolling;
    };
    const std::vector<Case> cases = {
        {"401", [](SwebTestServer& s) { s.answer(401, "{}"); }, "InvalidKeyException",
         "Your API Key is incorrect", false, false},
        {"402", [](SwebTestServer& s) { s.answer(402, "{}"); }, "EmptySafeException",
         "Your safe is too low", true, true},
        {"500", [](SwebTestServer& s) { s.answer(500, "oops", "text/plain"); }, "HttpStatusError",
         "", true, true},
        {"204", [](SwebTestServer& s) { s.answer(204, ""); }, "UnknownStatusError",
         "Unknown error (204)", true, true},
        {"201", [](SwebTestServer& s) { s.answer(201, "{}"); }, "UnknownStatusError",
         "Unknown error (201)", true, true},
        {"not JSON", [](SwebTestServer& s) { s.answer(200, "<html/>", "text/html"); },
         "JsonDecodeError", "", true, true},
        {"nested too deep",
         [](SwebTestServer& s) {
             s.answerJson(R"({"projects":)" + std::string(200, '[') + std::string(200, ']') + "}");
         },
         "JsonDecodeError",
         "The answer to GET api/projects/downloadable?secure is refused: The JSON is nested "
         "deeper than 128 levels of arrays and objects",
         true, true},
    };
    auto poller = makePoller();
    collect(*poller);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerJson(kAnswer);
        pollOnce(*poller);  // arms the timer
        ASSERT_TRUE(poller->pollTimer().isActive());
        results.clear();
        reporter.clear();

        c.script(server);
        pollOnce(*poller);
        ASSERT_EQ(results.size(), 1u);
        const PollResult& r = results[0];
        EXPECT_TRUE(r.hasError());
        EXPECT_EQ(r.answer(), nullptr);
        EXPECT_EQ(r.failureKind().toStdString(), c.type);
        EXPECT_EQ(r.isInvalidKey(), c.type == "InvalidKeyException");
        EXPECT_TRUE(r.failure() != nullptr);
        if (!c.message.empty()) {
            EXPECT_EQ(r.errorMessage().toStdString(), c.message);
        }
        EXPECT_EQ(reporter.messages().size(), c.reported ? 1u : 0u);
        EXPECT_EQ(poller->pollTimer().isActive(), c.keepsPolling);
    }
    EXPECT_EQ(client.apiKey(), QStringLiteral("key-1")) << "a refused key is kept";
}

TEST_F(PollerTest, DeadServerIsAReportedFailureAndPollingGoesOn) {
    int port = 0;
    {
        SwebTestServer gone;
        port = gone.port();
    }
    SwebClient offline(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:%1/").arg(port),
                       reporter);
    DownloadableProjects poller(offline, reporter);
    collect(poller);
    pollOnce(poller);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].failureKind(), "TransportError");
    EXPECT_EQ(reporter.messages().size(), 1u);
    EXPECT_TRUE(poller.pollTimer().isActive());
}

TEST_F(PollerTest, AnAnswerHoldingItsOwnErrorCountsAsFailed) {
    server.answerJson(R"({"error": "maintenance until 14:00"})");
    auto poller = makePoller();
    collect(*poller);
    pollOnce(*poller);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].hasError());
    EXPECT_EQ(results[0].answer(), nullptr);
    EXPECT_FALSE(results[0].isInvalidKey());
    EXPECT_EQ(results[0].failureKind(), QString());
    EXPECT_EQ(results[0].errorMessage(), QStringLiteral("maintenance until 14:00"));
    EXPECT_TRUE(poller->pollTimer().isActive());
}

TEST_F(PollerTest, TimerPollsAfterEachPollStopsOnARefusedKeyAndIdlesWithoutAKey) {
    server.answerJson(kAnswer);
    auto poller = makePoller(30ms);
    collect(*poller);
    poller->refresh();
    // One refresh accounts for one result, so at least two of the three come from the timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 3; }, 10000));

    server.answer(401, "{}");
    // Polls answered before the script changed may still deliver successes, so this waits for the
    // first refusal. The wait above guarantees that back() has an element.
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.back().isInvalidKey(); }, 10000));
    const std::size_t afterRefusal = server.requestCount();
    // Ten intervals of 30 ms, enough for a timer that was still running to show up in the count.
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount(), afterRefusal) << "no poll after a refused key";
    EXPECT_FALSE(poller->pollTimer().isActive());

    // A new login calls refresh, which starts polling again.
    server.answerJson(kAnswer);
    poller->refresh();
    // The refresh explains one new request; the other two show that the timer is running again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() >= afterRefusal + 3; }, 10000));

    // Logged out: the timer still fires but nothing is sent.
    client.setApiKey(QString());
    // Lets a request that was already under way reach the server before the count is taken.
    QTest::qWait(100);
    const std::size_t loggedOut = server.requestCount();
    QTest::qWait(300);
    EXPECT_EQ(server.requestCount(), loggedOut);
}

TEST_F(PollerTest, EachPollerHasItsOwnTimerAndANewOneStartsIdle) {
    server.answerJson(kAnswer);
    auto first = makePoller(30ms);
    collect(*first);
    pollOnce(*first);
    EXPECT_TRUE(first->pollTimer().isActive());
    auto fresh = makePoller();
    // The first poller's timer is running at this point, so a shared timer would also make the new
    // poller look active.
    EXPECT_NE(&first->pollTimer(), &fresh->pollTimer());
    EXPECT_FALSE(fresh->pollTimer().isActive()) << "a new run starts idle";
}

// A poll timer that fires while the poll's own request waits must not send a second request.
TEST_F(PollerTest, TimerFiringWhileThePollWaitsSendsNothingMore) {
    // Atomic because httplib may run the handler on different worker threads.
    std::atomic<int> served{0};
    server.setHandler([&](const SwebTestServer::Request&, httplib::Response& res) {
        // The second request is the first one the timer sends. Holding it for 400 ms spans twenty
        // intervals of 20 ms, so a timer left running would have many chances to send a third.
        if (++served == 2)
            std::this_thread::sleep_for(400ms);
        res.set_content(kAnswer, "application/json");
    });
    auto poller = makePoller(20ms);
    poller->connectResults(&context, [&](const PollResult& r) {
        results.push_back(r);
        // Without a key nothing more is sent, which keeps the count at two for the checks below.
        if (results.size() == 2)
            client.setApiKey(QString());
    });
    poller->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(results.size(), 2u);
}

// A listener held in a modal dialog lets the timer poll again inside it. The later listeners
// then get only the newer result, and the timer follows the newer poll.
TEST_F(PollerTest, ANestedPollOvertakesTheResultItInterrupted) {
    std::atomic<int> served{0};
    server.setHandler([&](const SwebTestServer::Request&, httplib::Response& res) {
        if (++served == 1) {
            res.set_content(R"({"poll": 1})", "application/json");
        } else {
            res.status = 401;
            res.set_content("{}", "application/json");
        }
    });
    auto poller = makePoller();
    std::vector<std::string> first, second;
    poller->connectResults(&context, [&](const PollResult& r) {
        first.push_back(r.hasError() ? "refused" : "answer");
        // Only the first call nests. The inner poll calls this same lambda again, which makes the
        // size 2 and ends the wait below; without this condition each result would start another
        // poll.
        if (first.size() == 1) {
            // As the timer would inside a modal dialog, whose own event loop runs meanwhile.
            poller->refresh();
            EXPECT_TRUE(QTest::qWaitFor([&] { return first.size() == 2; }, 10000));
        }
    });
    poller->connectResults(&context, [&](const PollResult& r) {
        second.push_back(r.hasError() ? "refused" : "answer");
    });

    poller->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 2; }, 10000));
    QTest::qWait(50);
    EXPECT_EQ(first, (std::vector<std::string>{"answer", "refused"}));
    // The second listener gets the refusal inside the nested loop. When the outer delivery
    // resumes, its older answer must be dropped, or this list would be refused, answer.
    EXPECT_EQ(second, (std::vector<std::string>{"refused"}));
    EXPECT_FALSE(poller->pollTimer().isActive()) << "the older success must not restart it";
}

// The timer is set before the listeners run: one that throws or holds a dialog open cannot
// stop the polling.
TEST_F(PollerTest, TheTimerIsArmedBeforeTheListenersRun) {
    server.answerJson(kAnswer);
    auto poller = makePoller();
    bool armed = false;
    poller->connectResults(&context, [&](const PollResult& r) {
        // Recorded during delivery, since a check after pollOnce could not tell whether the timer
        // was armed before or after the listeners.
        armed = poller->pollTimer().isActive();
        results.push_back(r);
    });
    pollOnce(*poller);
    EXPECT_TRUE(armed);
}

// A refresh while a poll waits (a login with a new key) abandons the waiting poll: its answer,
// made for the old key, is never emitted, and one result comes, the new key's.
TEST_F(PollerTest, ARefreshWhileAPollWaitsReplacesIt) {
    server.setHandler([this](const SwebTestServer::Request& req, httplib::Response& res) {
        if (req.header("x-auth-token") == "old") {
            // Holds back only the old key's answer. The wait gives up the server's mutex, so the
            // new key's request can be recorded and answered meanwhile.
            server.holdUntilReleased(10s);
            res.status = 401;
            res.set_content("{}", "application/json");
            return;
        }
        res.set_content(kAnswer, "application/json");
    });
    client.setApiKey(QStringLiteral("old"));
    auto poller = makePoller();
    collect(*poller);
    poller->refresh();
    // The old request must have arrived before the key changes, otherwise no poll would be waiting
    // at the server to be replaced.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 10000));
    client.setApiKey(QStringLiteral("new"));
    pollOnce(*poller);
    // Lets the old 401 go out now. If it still counted, it would add a second result and stop the
    // timer, and the checks below would catch both.
    server.release();
    QTest::qWait(200);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].hasError());
    EXPECT_TRUE(poller->pollTimer().isActive());

    // A logout drops the waiting poll the same way.
    poller->refresh();
    // Called before the event loop runs again, so the new poll cannot have delivered anything yet
    // and the count must stay at 1.
    poller->abandon();
    QTest::qWait(200);
    EXPECT_EQ(results.size(), 1u);
}

}  // namespace
