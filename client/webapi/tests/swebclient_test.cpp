/*
 * Exercises SwebClient over real connections and checks both what it sends and what it makes of
 * the answer. The usual test scripts SwebTestServer, calls through the blocking helpers of
 * swebcalls and then compares the JSON, the kind of exception, the recorded requests or the
 * breadcrumbs. Where the exact bytes matter, a bare TCP socket plays the server. Tests about
 * timing and abandoned calls use the callback interface directly and run the event loop with
 * QTest::qWaitFor. The TLS test has no fixture, because its server needs a certificate.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <optional>

#include "hostpeer.h"
#include "hostprocess.h"
#include "recordingreporter.h"
#include "swebcalls.h"
#include "swebtestserver.h"
#include "webapi/swebclient.h"

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using namespace swebcalls;

namespace {

class SwebClientTest : public ::testing::Test {
  protected:
    SwebClient::Options options(std::chrono::milliseconds timeout = 20s) {
        SwebClient::Options o;
        o.timeout = timeout;
        return o;
    }
    std::unique_ptr<SwebClient> makeClient(const QString& key = QStringLiteral("key-1")) {
        return std::make_unique<SwebClient>(key, server.baseUrl(), reporter, options());
    }

    // Clients keep a reference to the reporter. They are locals of the test bodies, so they are
    // gone before these members are destroyed.
    SwebTestServer server;
    RecordingReporter reporter;
};

// A port on which nothing listens.
int deadPort() {
    // Port 0 lets the system choose a free port. The number has to be read before close(), because
    // serverPort() gives 0 once the server no longer listens.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const int port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace

// The keys are deliberately not in alphabetical order: a JSON type with sorted members would put
// "alpha" before "zeta".
TEST_F(SwebClientTest, Status200GivesTheParsedJsonInItsMemberOrder) {
    server.answerJson(R"({"zeta": 1, "alpha": [true, null], "mid": {"b": "é", "a": 2}})");
    const Json answer = getJson(*makeClient(), QStringLiteral("api/anything"));
    EXPECT_EQ(answer.dump(), R"({"zeta":1,"alpha":[true,null],"mid":{"b":"é","a":2}})");
}

TEST_F(SwebClientTest, EachRefusalStatusRaisesItsOwnKind) {
    struct Case {
        int status;
        std::string kind;
        std::string message;  // empty: not checked
    };
    // The table covers both ends of the error range, 400 and 599, and the two statuses with a
    // meaning of their own. The 302 arrives as an unknown status because the client leaves
    // redirects unfollowed.
    const std::vector<Case> cases = {
        {401, "InvalidKeyException", "Your API Key is incorrect"},
        {402, "EmptySafeException", "Your safe is too low"},
        {400, "HttpStatusError", ""},
        {404, "HttpStatusError", ""},
        {422, "HttpStatusError", ""},
        {500, "HttpStatusError", ""},
        {503, "HttpStatusError", ""},
        {599, "HttpStatusError", ""},
        {201, "UnknownStatusError", "Unknown error (201)"},
        {204, "UnknownStatusError", "Unknown error (204)"},
        {302, "UnknownStatusError", "Unknown error (302)"},
    };
    // One client serves all the cases, which also shows that a refusal such as 401 does not stop
    // later calls. A failure of a kind not caught below, such as TransportError, would leave the
    // loop and fail the test.
    auto client = makeClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string body = R"({"message":"refused )" + std::to_string(c.status) + R"("})";
        server.answer(c.status, body);
        try {
            getJson(*client, QStringLiteral("api/projects"));
            ADD_FAILURE() << "no failure";
        } catch (const InvalidKeyException& e) {
            EXPECT_EQ(c.kind, "InvalidKeyException");
            EXPECT_EQ(e.what(), c.message);
        } catch (const EmptySafeException& e) {
            EXPECT_EQ(c.kind, "EmptySafeException");
            EXPECT_EQ(e.what(), c.message);
            EXPECT_TRUE(e.data().is_null());
        } catch (const HttpStatusError& e) {
            EXPECT_EQ(c.kind, "HttpStatusError");
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.body().toStdString(), body);
            EXPECT_NE(std::string(e.what()).find(std::to_string(c.status)), std::string::npos)
                << e.what();
        } catch (const UnknownStatusError& e) {
            EXPECT_EQ(c.kind, "UnknownStatusError");
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.status(), c.status);
        }
    }
}

TEST_F(SwebClientTest, A200ThatIsNotJsonIsADecodeFailure) {
    // The bodies are an HTML page, nothing at all, a cut-off object and a text whose bytes are not
    // valid UTF-8. The text/html type does not matter to the client, which decides by status and
    // body.
    const std::vector<std::string> bodies = {"<html>maintenance</html>", "", R"({"a": )",
                                             "{\"name\": \"\xff\xfe\"}"};
    auto client = makeClient();
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        server.answer(200, body, "text/html");
        EXPECT_THROW(getJson(*client, QStringLiteral("api/x")), JsonDecodeError);
    }
}

TEST_F(SwebClientTest, DownloadableProjectsMustBeAnObject) {
    // An array is valid JSON, so the general request succeeds; getDownloadableProjects itself
    // turns that success into a failure.
    server.answerJson(R"([{"id": 1}])");
    EXPECT_THROW(getDownloadableProjects(*makeClient()), JsonDecodeError);

    server.answerJson(R"({"projects": []})");
    EXPECT_EQ(getDownloadableProjects(*makeClient()), Json::parse(R"({"projects": []})"));
    EXPECT_EQ(server.requests().back().target, "/api/projects/downloadable?secure");
    EXPECT_EQ(server.requests().back().method, "GET");
}

TEST_F(SwebClientTest, DeadPortIsATransportFailure) {
    SwebClient client(QStringLiteral("k"), QStringLiteral("http://127.0.0.1:%1/").arg(deadPort()),
                      reporter, options());
    // RequestTimeoutError derives from TransportError and must be caught first. In the other order
    // a passed time limit would count as the expected refused connection.
    try {
        getJson(client, QStringLiteral("api/projects"));
        FAIL() << "no failure";
    } catch (const RequestTimeoutError&) {
        FAIL() << "a refused connection is not a time limit";
    } catch (const TransportError& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

TEST_F(SwebClientTest, UnknownHostIsATransportFailure) {
    // The top-level domain "invalid" is reserved and never resolves, so the failure comes from the
    // name lookup.
    SwebClient client(QStringLiteral("k"), QStringLiteral("http://no-such-host.invalid/"), reporter,
                      options());
    EXPECT_THROW(getJson(client, QStringLiteral("api/projects")), TransportError);
}

// The 300 ms limit passes while the handler is still held. The client then aborts the reply, which
// Qt reports as a cancelled request; the timedOut mark, looked at first, is what makes it a
// RequestTimeoutError instead of a plain TransportError.
TEST_F(SwebClientTest, ASilentServerRunsIntoTheTimeLimit) {
    server.setHandler([this](const SwebTestServer::Request&, httplib::Response& res) {
        server.holdUntilReleased(10s);
        res.set_content("{}", "application/json");
    });
    SwebClient client(QStringLiteral("k"), server.baseUrl(), reporter, options(300ms));
    EXPECT_THROW(getJson(client, QStringLiteral("api/slow")), RequestTimeoutError);
    // Frees the held handler, so that the server need not wait any longer when the fixture is
    // destroyed.
    server.release();
}

TEST_F(SwebClientTest, KeyIsTrimmedAndSentInTheTokenHeader) {
    // The line break stands at the edge of the key, so trimming removes it before the check for
    // control characters. The constructor and setApiKey are tested separately, as each trims for
    // itself.
    auto client = makeClient(QStringLiteral("  abc123 \n"));
    EXPECT_EQ(client->apiKey(), QStringLiteral("abc123"));
    getJson(*client, QStringLiteral("api/a"));
    EXPECT_EQ(server.requests().back().header("x-auth-token"), "abc123");

    client->setApiKey(QStringLiteral("\t def456\r\n "));
    EXPECT_EQ(client->apiKey(), QStringLiteral("def456"));
    postJson(*client, QStringLiteral("api/b"), Json::object());
    EXPECT_EQ(server.requests().back().header("x-auth-token"), "def456");
}

TEST_F(SwebClientTest, KeyWithALineBreakInsideIsRefusedWithoutSending) {
    // Here the line break is between other characters and survives trimming. The check comes
    // before the request is built, hence the count of 0 at the server.
    auto client = makeClient(QStringLiteral("abc\r\nX-Injected: 1"));
    EXPECT_THROW(getJson(*client, QStringLiteral("api/a")), InvalidKeyException);
    EXPECT_EQ(server.requestCount(), 0u);
}

// The request exactly as it goes over the wire, read by a raw socket rather than an HTTP
// library (which would hide the header spelling and drop empty headers).
QByteArray rawRequestOf(const QString& key, const std::function<void(SwebClient&)>& call) {
    // The raw server lives in the test's own thread. Its handlers run while call() waits for the
    // answer in the event loop, so call must be one of the blocking helpers; received is complete
    // when it returns.
    QTcpServer raw;
    EXPECT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = raw.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&received, socket] {
            received += socket->readAll();
            // Data may arrive in pieces, so everything is searched again on each readyRead. Until
            // the blank line after the headers is there, end is -1 and no answer is sent.
            const int end = received.indexOf("\r\n\r\n");
            const QByteArray head = received.left(end);
            const int lengthAt = head.toLower().indexOf("content-length: ");
            // The prefix "content-length: " has 16 characters, and the number runs up to the next
            // carriage return. For the body {"a":1} that gives 7; a request without the header
            // counts as having no body.
            const int length =
                lengthAt < 0 ? 0 : head.mid(lengthAt + 16).split('\r').first().toInt();
            // The 4 is the length of the blank line's "\r\n\r\n". Answering before the body is
            // complete would let the call end with part of the request missing from received.
            if (end >= 0 && received.size() >= end + 4 + length) {
                // The Content-Length of 2 matches the body {}. disconnectFromHost closes the
                // socket after the pending bytes are written, so the answer is not cut off.
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
                socket->disconnectFromHost();
            }
        });
    });
    RecordingReporter reporter;
    SwebClient client(key, QStringLiteral("http://127.0.0.1:%1/").arg(raw.serverPort()), reporter);
    call(client);
    return received;
}

TEST_F(SwebClientTest, SendsTheThreeHeadersSpelledExactly) {
    for (const char* verb : {"GET", "POST"}) {
        SCOPED_TRACE(verb);
        const QByteArray sent = rawRequestOf(QStringLiteral("secret"), [&](SwebClient& client) {
            if (QByteArray(verb) == "GET") {
                getJson(client, QStringLiteral("api/projects"));
            } else {
                postJson(client, QStringLiteral("api/projects"), Json{{"a", 1}});
            }
        });
        EXPECT_TRUE(sent.startsWith(QByteArray(verb) + " /api/projects HTTP/1.1\r\n"))
            << sent.toStdString();
        // The line breaks on both sides pin the whole header line: its spelling, its value and the
        // absence of anything after the value.
        EXPECT_TRUE(sent.contains("\r\nx-auth-token: secret\r\n")) << sent.toStdString();
        EXPECT_TRUE(sent.contains("\r\nContent-type: application/json\r\n")) << sent.toStdString();
        EXPECT_TRUE(sent.contains("\r\nAccept: application/json\r\n")) << sent.toStdString();
        if (QByteArray(verb) == "POST") {
            EXPECT_TRUE(sent.endsWith("\r\n\r\n{\"a\":1}"));
        }
    }
}

TEST_F(SwebClientTest, EmptyKeyIsStillSentByDirectCalls) {
    // A null QString is the hardest case, because Qt would drop a header with a null value. The
    // space after the colon is optional in HTTP, so both forms are accepted.
    const QByteArray sent = rawRequestOf(
        QString(), [](SwebClient& client) { getJson(client, QStringLiteral("api/a")); });
    EXPECT_TRUE(sent.contains("\r\nx-auth-token: \r\n") || sent.contains("\r\nx-auth-token:\r\n"))
        << sent.toStdString();
}

TEST_F(SwebClientTest, BreadcrumbsNameVerbPathAndStatusButNeverBaseOrKey) {
    server.answer(404, "{}");
    auto client = makeClient(QStringLiteral("very-secret-key"));
    EXPECT_THROW(getJson(*client, QStringLiteral("api/projects/7")), HttpStatusError);
    server.answerJson("{}");
    postJson(*client, QStringLiteral("api/projects"), Json::object());

    // Each exchange leaves two breadcrumbs, one before sending and one when the status is known.
    // The 404 must leave its pair as well, although that call ends in an exception.
    std::vector<QString> messages;
    for (const RecordingReporter::Breadcrumb& b : reporter.breadcrumbs()) {
        EXPECT_EQ(b.category, QStringLiteral("sweb"));
        EXPECT_FALSE(b.message.contains(QStringLiteral("very-secret-key")));
        EXPECT_FALSE(b.message.contains(QStringLiteral("127.0.0.1")));
        messages.push_back(b.message);
    }
    EXPECT_EQ(messages, (std::vector<QString>{"GET api/projects/7", "status 404",
                                              "POST api/projects", "status 200"}));
}

TEST_F(SwebClientTest, CreateProjectAddsTheDefaultEmailOnlyWhenMissing) {
    auto client = makeClient();

    // No default email is set yet, so the member is added with an empty text rather than left out.
    Json before = {{"renderer_id", 3}};
    createProject(*client, before);
    EXPECT_EQ(Json::parse(server.requests().back().body),
              Json::parse(R"({"renderer_id": 3, "email": ""})"));
    EXPECT_EQ(before["email"], "") << "the caller's object is completed in place";

    client->setDefaultEmail(QStringLiteral("artist@example.com"));
    Json fields = {{"renderer_id", 3}, {"priority_id", 2}, {"disclaimer", true}};
    const Json answer = createProject(*client, fields);
    const SwebTestServer::Request sent = server.requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/api/projects");
    // The raw text is compared here, not parsed JSON, so the order counts too: the caller's
    // members stay as they were and the email is appended last.
    EXPECT_EQ(
        sent.body,
        R"({"renderer_id":3,"priority_id":2,"disclaimer":true,"email":"artist@example.com"})");
    EXPECT_EQ(fields["email"], "artist@example.com");
    EXPECT_EQ(answer, Json::object());

    // What counts is whether the member exists, not what it holds. An empty email given by the
    // caller is sent as it is and not replaced by the default set above.
    for (const char* own : {"", "me@example.com"}) {
        Json withEmail = {{"email", own}};
        createProject(*client, withEmail);
        EXPECT_EQ(Json::parse(server.requests().back().body)["email"], own);
    }

    // An array cannot take a member by name, so the client checks the type before adding the
    // email. The failure comes through the callback like any other, and the helper rethrows it.
    Json notAnObject = Json::array();
    EXPECT_THROW(createProject(*client, notAnObject), std::invalid_argument);
}

TEST_F(SwebClientTest, ValidateUploadFormEncodesTheName) {
    // A space becomes "+", so a real "+" has to become "%2B" to stay distinct. Other characters
    // are escaped byte by byte in UTF-8: U+00E9 gives %C3%A9 and U+6F22 gives %E6%BC%A2. The
    // targets are compared as received, which also shows that QUrl neither decodes nor escapes the
    // name a second time.
    const std::vector<std::pair<QString, std::string>> cases = {
        {QStringLiteral("Shot_01.vu3"), "/api/projects/1234/validate-upload?filename=Shot_01.vu3"},
        {QStringLiteral("my scene&v2.vu3"),
         "/api/projects/1234/validate-upload?filename=my+scene%26v2.vu3"},
        {QStringLiteral("a+b=c/d?e#f%g~h-i"),
         "/api/projects/1234/validate-upload?filename=a%2Bb%3Dc%2Fd%3Fe%23f%25g~h-i"},
        {QStringLiteral("Szene_\u00e9\u6f22.max"),
         "/api/projects/1234/validate-upload?filename=Szene_%C3%A9%E6%BC%A2.max"},
    };
    auto client = makeClient();
    for (const auto& [name, target] : cases) {
        SCOPED_TRACE(name.toStdString());
        validateUpload(*client, 1234, name);
        EXPECT_EQ(server.requests().back().method, "GET");
        EXPECT_EQ(server.requests().back().target, target);
    }
}

TEST_F(SwebClientTest, BaseWithoutFinalSlashStillKeepsTheHost) {
    QString base = server.baseUrl();
    // Takes away the final slash, which the client has to restore. Otherwise a base ending in port
    // 8080 would be joined to the path as "8080api/projects", which is no valid address.
    base.chop(1);
    SwebClient client(QStringLiteral("k"), base, reporter, options());
    getJson(client, QStringLiteral("api/projects"));
    EXPECT_EQ(server.requests().back().target, "/api/projects");
}

// A call returns before its answer; calls overlap, and each gets its own answer, in the order
// the server gives them.
TEST_F(SwebClientTest, CallsReturnAtOnceOverlapAndEachGetsItsOwnAnswer) {
    // The request for "outer" is held while "inner" is answered at once, which reverses the order
    // of sending. substr(5) cuts off "/api/", so each answer names its own request.
    server.setHandler([this](const SwebTestServer::Request& req, httplib::Response& res) {
        if (req.target == "/api/outer")
            server.holdUntilReleased(10s);
        res.set_content(R"({"who": ")" + req.target.substr(5) + R"("})", "application/json");
    });
    auto client = makeClient();
    QObject context;
    std::vector<std::string> answers;
    const auto collect = [&](SwebClient::Result r) { answers.push_back(r.get()["who"]); };
    client->getJson(QStringLiteral("api/outer"), &context, collect);
    client->getJson(QStringLiteral("api/inner"), &context, collect);
    // No event loop has run since the two calls, so no callback can have been reached.
    EXPECT_TRUE(answers.empty()) << "nothing is answered before the call returns";

    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 1; }, 10000));
    EXPECT_EQ(answers, (std::vector<std::string>{"inner"})) << "the held call waits alone";
    // Released only after "inner" was seen alone; this makes the order of the answers certain
    // instead of a matter of speed.
    server.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2; }, 10000));
    EXPECT_EQ(answers, (std::vector<std::string>{"inner", "outer"}));
}

// Even a failure known before sending (a key that cannot be sent) comes from the event loop.
TEST_F(SwebClientTest, AFailureKnownAtOnceIsStillAnsweredLater) {
    auto client = makeClient(QStringLiteral("abc\nX-Injected: 1"));
    QObject context;
    // The optional tells "not answered yet" apart from an answer that holds a failure.
    std::optional<SwebClient::Result> result;
    client->getJson(QStringLiteral("api/a"), &context, [&](SwebClient::Result r) { result = r; });
    // Callers may rely on this: done does not run inside the call, so they can finish their own
    // setup after it.
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_THROW(result->get(), InvalidKeyException);
}

// Destroying the receiver abandons the call: the exchange is aborted and nobody is called.
TEST_F(SwebClientTest, DestroyingTheContextAbandonsTheCall) {
    server.setHandler([this](const SwebTestServer::Request&, httplib::Response& res) {
        server.holdUntilReleased(10s);
        res.set_content("{}", "application/json");
    });
    auto client = makeClient();
    // Declared outside the block, because the callback refers to it and a wrong late call must
    // still find it alive.
    bool called = false;
    {
        QObject context;
        client->getJson(QStringLiteral("api/slow"), &context,
                        [&](SwebClient::Result) { called = true; });
        // Waits until the request has reached the server, so the context dies in the middle of an
        // exchange and not before anything was sent.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 10000));
    }
    server.release();
    // This second call also runs the event loop, which gives a callback of the abandoned call the
    // chance to show up before called is checked.
    EXPECT_EQ(getJson(*client, QStringLiteral("api/next")), Json::object())
        << "the client goes on serving";
    EXPECT_FALSE(called);
}

namespace {

// A self-signed certificate for 127.0.0.1, made for one test run.
struct SelfSignedCertificate {
    // Comes first because both paths are built from it. The directory and the files in it are
    // removed when the struct is destroyed.
    QTemporaryDir dir;
    QString certificate = dir.filePath(QStringLiteral("cert.pem"));
    QString key = dir.filePath(QStringLiteral("key.pem"));

    // Gives false if openssl cannot be started, does not finish within 60 seconds or leaves either
    // file missing. The option -nodes keeps the key unencrypted, so it can be loaded without a
    // password. The address is also given as an alternative name, because a trusted certificate
    // must still match the host.
    bool make() {
        HostProcess openssl(HostProcess::Errors::Dropped);
        return openssl.start(
                   QStringLiteral("openssl"),
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                    hostpeer::hostPath(key), "-out", hostpeer::hostPath(certificate)}) &&
               openssl.waitForFinished(std::chrono::seconds(60)) && QFile::exists(key) &&
               QFile::exists(certificate);
    }
};

}  // namespace

TEST(SwebClientTlsTest, AnUntrustedCertificateFailsBeforeTheKeyIsSent) {
    SelfSignedCertificate cert;
    // Without a usable openssl there is nothing to test, so the test is skipped and not failed.
    if (!cert.make())
        GTEST_SKIP() << "openssl could not make a test certificate";
    SwebTestServer server(cert.certificate.toStdString(), cert.key.toStdString());
    RecordingReporter reporter;
    SwebClient client(QStringLiteral("secret"), server.baseUrl(), reporter);

    // The handshake fails before any HTTP status exists, so the client reports a TransportError.
    // The count of 0 below shows that no request, and so no key, reached the server.
    EXPECT_THROW(getJson(client, QStringLiteral("api/projects")), TransportError);
    EXPECT_EQ(server.requestCount(), 0u);

    // Trusted, the same server answers: the failure above was the verification.
    struct TrustedForThisTest {
        // Initialized before the constructor's body runs, so it holds the configuration from
        // before the change.
        QSslConfiguration original = QSslConfiguration::defaultConfiguration();
        explicit TrustedForThisTest(const QString& path) {
            QSslConfiguration trusting = original;
            trusting.setCaCertificates(QSslCertificate::fromPath(path));
            QSslConfiguration::setDefaultConfiguration(trusting);
        }
        // The default configuration is shared by the whole process. Restoring it in a destructor
        // also covers an early exit through ASSERT_EQ, so later tests do not inherit this trust.
        ~TrustedForThisTest() { QSslConfiguration::setDefaultConfiguration(original); }
    } trusted(cert.certificate);
    // A new client brings its own QNetworkAccessManager, made after the change of trust, and
    // shares no connection with the one that failed.
    SwebClient trustingClient(QStringLiteral("secret"), server.baseUrl(), reporter);
    EXPECT_NO_THROW(getJson(trustingClient, QStringLiteral("api/projects")));
    // Must be an ASSERT: the next line reads the first request, which has to exist.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-auth-token"), "secret");
}
