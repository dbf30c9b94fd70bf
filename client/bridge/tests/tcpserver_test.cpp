#include "bridge/tcpserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "base/exceptionhandler.h"
#include "base/logger.h"
#include "fixedowners.h"
#include "pluginclient.h"
#include "recordingreporter.h"

using nlohmann::ordered_json;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// A handler that answers every request with an empty object, at once.
void answerEmpty(const ordered_json&, const BridgeResponder& respond) {
    respond(BridgeAnswer::success(ordered_json::object()));
}

// A bridge on a free port whose handler records the requests and answers as it is told, after
// `answerDelay` (as the request methods do once the web API has answered).
class TcpServerTest : public ::testing::Test {
  protected:
    void SetUp() override { makeServer(*systemOwners); }

    // The bridge that the tests talk to, with the given socket owners, on a new free port.
    void makeServer(const SocketOwners& owners) {
        server = std::make_unique<TcpServer>(
            [this](const ordered_json& request, BridgeResponder respond) {
                requests.push_back(request);
                const ordered_json given = answer(request);  // may throw: an error answer
                const auto record = [this, given, respond] {
                    answered.push_back(given);
                    respond(BridgeAnswer::success(given));
                };
                const std::chrono::milliseconds delay = answerDelay(request);
                if (delay.count() == 0)
                    record();
                else
                    QTimer::singleShot(delay, server.get(), record);
            },
            0, owners, reporter);
        ASSERT_TRUE(server->isListening());
        port = server->serverPort();
    }
    // The messages of the failures reported to the crash reporter.
    std::vector<std::string> reported() const { return reporter.messages(); }

    std::function<ordered_json(const ordered_json&)> answer = [](const ordered_json& request) {
        return ordered_json{{"echo", request}};
    };
    std::function<std::chrono::milliseconds(const ordered_json&)> answerDelay =
        [](const ordered_json&) { return 0ms; };
    std::vector<ordered_json> requests;
    std::vector<ordered_json> answered;
    // The system's: the test's plugins are this user's processes.
    const std::unique_ptr<SocketOwners> systemOwners = createSystemSocketOwners();
    const bridgetest::FixedOwners sameUser{{SocketOwner::Kind::ThisUser, "uid 0"}};
    RecordingReporter reporter;
    std::unique_ptr<TcpServer> server;
    quint16 port = 0;
};

TEST_F(TcpServerTest, AnswersOneRequestAndCloses) {
    const plugin::Reply reply = plugin::ask(port, R"({"method":"sweb_get_json","url":"x"})");
    ASSERT_TRUE(reply.connected);
    EXPECT_TRUE(reply.closedByServer);
    EXPECT_EQ(reply.answer, R"({"echo":{"method":"sweb_get_json","url":"x"}})");
    ASSERT_EQ(requests.size(), 1u);
}

TEST_F(TcpServerTest, WritesOnlyAsciiWithEscapes) {
    answer = [](const ordered_json&) {
        return ordered_json{{"error", "Caf\xc3\xa9 \xf0\x9f\x8e\xac"}};
    };
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"({"error":"Caf\u00e9 \ud83c\udfac"})");
}

TEST_F(TcpServerTest, NonObjectAnswersPassThrough) {
    answer = [](const ordered_json&) { return ordered_json::array({1, "two"}); };
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"([1,"two"])");
}

TEST_F(TcpServerTest, HandlerFailureBecomesErrorAnswer) {
    answer = [](const ordered_json&) -> ordered_json {
        throw std::runtime_error("Unknown method 'foo'");
    };
    EXPECT_EQ(plugin::ask(port, R"({"method":"foo"})").answer,
              R"({"error":"Unknown method 'foo'"})");
}

TEST_F(TcpServerTest, RequestsOfTheWrongShapeGetErrorAnswers) {
    for (const char* request : {"[1,2]", R"({"method":3})", R"({"method":null})"}) {
        const plugin::Reply reply = plugin::ask(port, request);
        SCOPED_TRACE(request);
        const ordered_json answer = ordered_json::parse(reply.answer);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer.size(), 1u);
        EXPECT_TRUE(answer["error"].is_string());
    }
    EXPECT_TRUE(requests.empty());
}

TEST_F(TcpServerTest, PrintsTheMethodLabel) {
    testing::internal::CaptureStdout();
    plugin::ask(port, R"({"archive_path":"a"})");
    plugin::ask(port, R"({"method":"create_and_upload"})");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Incoming connection: [legacy]\n"));
    EXPECT_THAT(out, HasSubstr("Incoming connection: create_and_upload\n"));
}

// A method name is the plugin's text: with a line break in it, it still makes one log record
// and one line of output, not a forged second one.
TEST_F(TcpServerTest, AMethodNameWithALineBreakStaysOnItsOwnLine) {
    QTemporaryDir logDir;
    ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
    testing::internal::CaptureStdout();
    plugin::ask(port, R"({"method":"x\n2023-04-05 14:03:27,512 - INFO - forged"})");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Incoming connection: x\\n2023-04-05 14:03:27,512 - INFO - "
                               "forged\n"));
    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> records = log.readAll().split('\n');
    ASSERT_EQ(records.size(), 2) << "one record and the end of the last line";
    EXPECT_TRUE(records[0].endsWith(QByteArray(tarvolog::kLineEnding).chopped(1)));
    EXPECT_TRUE(
        records[0].trimmed().endsWith(" - INFO - emit_message_as_json - Incoming "
                                      "connection: x\\n2023-04-05 14:03:27,512 - INFO - "
                                      "forged"))
        << records[0].toStdString();
}

TEST_F(TcpServerTest, SilentClientIsClosedAfterAboutASecondWithNothingWritten) {
    testing::internal::CaptureStdout();
    const plugin::Reply reply = plugin::serve(port, {plugin::Call{}}).front();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(reply.closedByServer);
    EXPECT_EQ(reply.answer, "");
    EXPECT_GE(reply.elapsed, 900ms);
    EXPECT_LT(reply.elapsed, 10s);
    EXPECT_THAT(out, HasSubstr("failed to read from socket: Socket operation timed out\n"));
    EXPECT_TRUE(requests.empty());
}

TEST_F(TcpServerTest, InvalidJsonIsReportedOnceAndServingGoesOn) {
    const plugin::Reply bad = plugin::ask(port, R"({"method": nope})");
    EXPECT_TRUE(bad.closedByServer);
    EXPECT_EQ(bad.answer, "");
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_THAT(reported()[0], HasSubstr("parse error"));
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"({"echo":{}})");
}

TEST_F(TcpServerTest, InvalidUtf8IsUnreadable) {
    EXPECT_EQ(plugin::ask(port, "{\"job_name\":\"\xff\xfe\"}").answer, "");
    EXPECT_EQ(reported().size(), 1u);
}

// Parsing does not recurse, but copying, dumping or comparing a value does, level by level: a
// request of 100,000 levels (200 kB) is refused whole, with an error answer, before any of that.
TEST_F(TcpServerTest, ARequestNestedTooDeepGetsAnErrorAnswerAndServingGoesOn) {
    const std::string levels = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& request :
         {levels, R"({"method":"create_and_upload","sweb":{"a":)" + levels + "}}",
          std::string(129, '[') + std::string(129, ']')}) {
        SCOPED_TRACE(request.substr(0, 60));
        const plugin::Reply reply = plugin::ask(port, request);
        EXPECT_EQ(reply.answer,
                  R"({"error":"The JSON is nested deeper than 128 levels of arrays and objects"})");
    }
    EXPECT_TRUE(requests.empty());
    // At the limit, the request is read.
    const std::string deepest = std::string(127, '[') + std::string(127, ']');
    EXPECT_EQ(plugin::ask(port, R"({"a":)" + deepest + "}").answer,
              R"({"echo":{"a":)" + deepest + "}}");
}

TEST_F(TcpServerTest, TruncatedRequestIsUnreadableOnceTheWaitEnds) {
    const plugin::Reply reply = plugin::ask(port, R"({"method":"create_and_upload","sweb":{)");
    EXPECT_EQ(reply.answer, "");
    EXPECT_GE(reply.elapsed, 900ms);
    EXPECT_EQ(reported().size(), 1u);
    EXPECT_TRUE(requests.empty());
}

TEST_F(TcpServerTest, RequestSplitAcrossSegmentsIsReadWhole) {
    plugin::Call call;
    call.segments = {R"({"method":"create_and_upload","upload":)", R"({"file_path":"C:\\a.vu3"})",
                     "}"};
    call.pause = 200ms;
    const plugin::Reply reply = plugin::serve(port, {call}).front();
    EXPECT_EQ(reply.answer,
              R"({"echo":{"method":"create_and_upload","upload":{"file_path":"C:\\a.vu3"}}})");
    EXPECT_TRUE(reported().empty());
}

TEST_F(TcpServerTest, OversizedRequestIsRefusedWithoutAnswer) {
    std::string huge = R"({"pad":")" + std::string(TcpServer::kMaxRequestSize, 'a') + R"("})";
    const plugin::Reply reply = plugin::ask(port, huge);
    EXPECT_TRUE(reply.closedByServer);
    EXPECT_EQ(reply.answer, "");
    ASSERT_EQ(reported().size(), 1u);
    EXPECT_THAT(reported()[0], HasSubstr("larger than"));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"({"echo":{}})");
}

TEST_F(TcpServerTest, ConnectionsAreServedOneAtATimeInOrder) {
    plugin::Call slow{{R"({"n":1})"}, 400ms};
    plugin::Call quick{{R"({"n":2})"}, 0ms, 100ms};
    const auto replies = plugin::serve(port, {slow, quick});
    EXPECT_EQ(replies[0].answer, R"({"echo":{"n":1}})");
    EXPECT_EQ(replies[1].answer, R"({"echo":{"n":2}})");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["n"], 1);
    EXPECT_EQ(requests[1]["n"], 2);
}

// A request whose answer waits (for the web API) does not hold up the next connection, which is
// read, handled and answered meanwhile.
TEST_F(TcpServerTest, ARequestWaitingForItsAnswerDoesNotHoldUpTheNext) {
    answerDelay = [](const ordered_json& request) { return request["n"] == 1 ? 1500ms : 0ms; };
    plugin::Call waiting{{R"({"n":1})"}};
    plugin::Call next{{R"({"n":2})"}, 0ms, 200ms};
    const auto replies = plugin::serve(port, {waiting, next});
    EXPECT_EQ(replies[0].answer, R"({"echo":{"n":1}})");
    EXPECT_EQ(replies[1].answer, R"({"echo":{"n":2}})");
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[0]["echo"]["n"], 2) << "the second was answered while the first waited";
    EXPECT_EQ(answered[1]["echo"]["n"], 1);
}

// An answer given twice (a handler's slip) is written once.
TEST_F(TcpServerTest, OnlyTheFirstAnswerCounts) {
    TcpServer twice(
        [](const ordered_json&, const BridgeResponder& respond) {
            respond(BridgeAnswer::success(ordered_json{{"n", 1}}));
            respond(BridgeAnswer::success(ordered_json{{"n", 2}}));
        },
        0, *systemOwners, reporter);
    EXPECT_EQ(plugin::ask(twice.serverPort(), "{}").answer, R"({"n":1})");
}

TEST_F(TcpServerTest, WaitingForASlowPluginKeepsTheEventLoopTurning) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(20);
    // The test thread only turns the loop while the plugin thread runs; the server's wait
    // must hand control back to it rather than block inside a read.
    plugin::Call slow{{"{}"}, 700ms};
    EXPECT_EQ(plugin::serve(port, {slow}).front().answer, R"({"echo":{}})");
    EXPECT_GE(ticks, 5);
}

TEST_F(TcpServerTest, SecondServerOnTheSamePortDoesNotListen) {
    testing::internal::CaptureStdout();
    TcpServer second(answerEmpty, port, *systemOwners, reporter);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(out, "TcpServer could not listen on port: " + std::to_string(port) + "\n");
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"({"echo":{}})");
}

TEST_F(TcpServerTest, WritesItsLogLines) {
    QTemporaryDir logDir;
    ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
    answer = [](const ordered_json& request) -> ordered_json {
        if (request.contains("method"))
            throw std::runtime_error("Your API Key is incorrect");
        return ordered_json::object();
    };
    TcpServer second(answerEmpty, port, *systemOwners, reporter);
    plugin::ask(port, R"({"archive_path":"a"})");
    plugin::ask(port, R"({"method":"sweb_get_json"})");
    plugin::serve(port, {plugin::Call{}});

    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const std::string text = log.readAll().toStdString();
    const std::string p = std::to_string(port);
    EXPECT_THAT(text, HasSubstr(" - INFO - TcpServer - TcpServer could not listen on port: " + p +
                                tarvolog::kLineEnding));
    EXPECT_THAT(
        text,
        HasSubstr(std::string(" - INFO - emit_message_as_json - Incoming connection: [legacy]") +
                  tarvolog::kLineEnding));
    EXPECT_THAT(
        text, HasSubstr(std::string(
                            " - INFO - emit_message_as_json - Incoming connection: sweb_get_json") +
                        tarvolog::kLineEnding));
    EXPECT_THAT(text, HasSubstr(std::string(" - ERROR - TcpServer.emit_message_as_json() - Your "
                                            "API Key is incorrect") +
                                tarvolog::kLineEnding));
    EXPECT_THAT(text, HasSubstr(std::string(" - INFO - emit_message_as_json() - failed to read "
                                            "from socket: Socket operation timed out") +
                                tarvolog::kLineEnding));
}

// Failures reach the crash reporter once, through the server's reporter only: the
// application's exception handlers do not see them again.
TEST(TcpServerReporting, FailuresAreReportedOnceAndNotHandedOn) {
    struct Recorder final : ExceptionHandler {
        void handle(const QString& type, const QString& value, const StackTrace&) override {
            seen.push_back(type + QStringLiteral(": ") + value);
        }
        std::vector<QString> seen;
    } recorder;
    installExceptionHandlers({&recorder});
    QTemporaryDir logDir;
    ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
    RecordingReporter reporter;
    const std::unique_ptr<SocketOwners> owners = createSystemSocketOwners();
    TcpServer server(
        [](const ordered_json&, const BridgeResponder&) { throw std::runtime_error("boom"); }, 0,
        *owners, reporter);
    EXPECT_EQ(plugin::ask(server.serverPort(), "{oops}").answer, "");
    EXPECT_EQ(plugin::ask(server.serverPort(), "{}").answer, R"({"error":"boom"})");
    installExceptionHandlers({});
    EXPECT_TRUE(recorder.seen.empty());
    const std::vector<ExceptionDescription> failures = reporter.failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_THAT(failures[0].type.toStdString(), HasSubstr("parse_error"));
    EXPECT_EQ(failures[1].value, QStringLiteral("boom"));
    std::vector<QString> crumbs;
    for (const RecordingReporter::Breadcrumb& b : reporter.breadcrumbs())
        crumbs.push_back(b.category + QLatin1Char(' ') + b.message);
    EXPECT_EQ(crumbs, std::vector<QString>{QStringLiteral("tcpserver [legacy]")});
    QFile log(tarvolog::logFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_THAT(
        log.readAll().toStdString(),
        HasSubstr(" - ERROR - TcpServer.emit_message_as_json() - [json.exception.parse_error"));
}

// A plugin that shuts down its sending side once the request is out still gets its answer, also
// when the request takes a while (the web API calls run in nested event loops).
TEST_F(TcpServerTest, APluginThatHalfClosedGetsItsAnswer) {
    answerDelay = [](const ordered_json&) { return 300ms; };
    plugin::Call call{{R"({"method":"create_and_upload"})"}};
    call.halfClose = true;
    const std::vector<plugin::Reply> replies = plugin::serve(port, {call, call});
    for (const plugin::Reply& reply : replies) {
        EXPECT_TRUE(reply.closedByServer);
        EXPECT_EQ(reply.answer, R"({"echo":{"method":"create_and_upload"}})");
    }
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_TRUE(reported().empty());
}

// A plugin that closed its connection altogether cannot get the answer: the log says that it
// was lost, and the server goes on serving.
TEST_F(TcpServerTest, AnAnswerToAPluginThatClosedIsLostAndLogged) {
    QTemporaryDir logDir;
    ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
    // A socket closed altogether has no owner any more: told to be this user's, as it was
    // when it was still open.
    makeServer(sameUser);
    answerDelay = [](const ordered_json&) { return 300ms; };
    plugin::Call call{{R"({"method":"create_and_upload"})"}};
    call.closeAfterSending = true;
    plugin::serve(port, {call});
    // The plugin is gone before the server has read its request: the server goes on alone.
    const std::string lost =
        " - ERROR - TcpServer.emit_message_as_json() - the answer did not reach the plugin: ";
    const auto logText = [] {
        QFile log(tarvolog::logFilePath());
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return logText().find(lost) != std::string::npos; }, 30000))
        << logText();
    EXPECT_EQ(requests.size(), 1u);
    answer = [](const ordered_json& request) { return ordered_json{{"echo", request}}; };
    EXPECT_EQ(plugin::ask(port, "{}").answer, R"({"echo":{}})");
}

TEST(TcpServerListening, PrintsTheAddress) {
    testing::internal::CaptureStdout();
    RecordingReporter reporter;
    const std::unique_ptr<SocketOwners> owners = createSystemSocketOwners();
    TcpServer server(answerEmpty, 0, *owners, reporter);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "TcpServer is listening: 127.0.0.1:" + std::to_string(server.serverPort()) + "\n");
}

TEST_F(TcpServerTest, Ipv6LoopbackIsRefused) {
    plugin::Call call{{"{}"}};
    call.ipv6 = true;
    EXPECT_FALSE(plugin::serve(port, {call}).front().connected);
    EXPECT_TRUE(requests.empty());
}

// Another user's process, or one whose owner cannot be told, never reaches a method: its
// connection is closed unread, with one log line.
TEST_F(TcpServerTest, ConnectionsOfAnotherUserAreClosedUnread) {
    struct Case {
        SocketOwner owner;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {{SocketOwner::Kind::OtherUser, "uid 4242"},
         " - WARNING - TcpServer - refused a connection from another user (uid 4242) at "
         "127.0.0.1:"},
        {{SocketOwner::Kind::Unknown, "no socket has an owner"},
         " - WARNING - TcpServer - refused a connection whose owner is unknown (no socket has an "
         "owner) at 127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner.detail);
        QTemporaryDir logDir;
        ASSERT_TRUE(tarvolog::initLogging(logDir.path()));
        const bridgetest::FixedOwners owners(c.owner);
        makeServer(owners);
        const plugin::Reply reply =
            plugin::ask(port, R"({"method":"sweb_get_json","url":"api/account"})");
        EXPECT_TRUE(reply.connected);
        EXPECT_EQ(reply.answer, "");
        EXPECT_TRUE(requests.empty());
        ASSERT_EQ(owners.asked.size(), 1u);
        EXPECT_EQ(owners.asked[0].local.address, 0x7f000001u);
        EXPECT_EQ(owners.asked[0].local.port, port);
        EXPECT_EQ(owners.asked[0].peer.address, 0x7f000001u);
        EXPECT_NE(owners.asked[0].peer.port, 0);

        QFile log(tarvolog::logFilePath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const std::string text = log.readAll().toStdString();
        EXPECT_THAT(text, HasSubstr(c.logLine + std::to_string(owners.asked[0].peer.port) +
                                    tarvolog::kLineEnding));
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;  // and "listening"
        server.reset();
    }
}

// The system's lookup names this user as the owner of a plugin's connection and of the
// bridge's listening socket.
TEST_F(TcpServerTest, TheSystemsLookupKnowsThisUsersSockets) {
    QTcpSocket plugin;
    plugin.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(plugin.waitForConnected(5000));
    const Ipv4Endpoint local{0x7f000001u, port};
    const Ipv4Endpoint peer{0x7f000001u, plugin.localPort()};
    EXPECT_EQ(systemOwners->connectionPeer(local, peer).kind, SocketOwner::Kind::ThisUser);
    EXPECT_EQ(systemOwners->listener(port).kind, SocketOwner::Kind::ThisUser);
    // No such connection: not known, so refused.
    const Ipv4Endpoint nobody{0x7f000001u, static_cast<std::uint16_t>(plugin.localPort() + 1)};
    EXPECT_EQ(systemOwners->connectionPeer(local, nobody).kind, SocketOwner::Kind::Unknown);
}

}  // namespace
