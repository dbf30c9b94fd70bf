#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <string>

#include "account/session.h"
#include "credentials/apikeystore.h"
#include "memorycredentialstore.h"
#include "recordingreporter.h"
#include "swebtestserver.h"
#include "webapi/downloadableprojects.h"
#include "webapi/swebclient.h"

using namespace std::chrono_literals;

namespace {

const char* const kAnswer =
    R"({"account": {"email": "a@b.c", "safe": 12.5}, "urls": {}, "projects": []})";

// A session over a memory keyring and a scripted web API that accepts every key but "refused"
// (and none once revoked).
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        server.setHandler([this](const SwebTestServer::Request& req, httplib::Response& res) {
            if (hold)
                server.holdUntilReleased(20s);
            if (revoked || req.header("x-auth-token") == "refused") {
                res.status = 401;
                res.set_content("{}", "application/json");
                return;
            }
            const std::lock_guard lock(answerMutex);
            res.set_content(answer, "application/json");
        });
        DownloadableProjects::Options options;
        options.pollInterval = 1h;
        projects = std::make_unique<DownloadableProjects>(sweb, reporter, options);
        session = std::make_unique<Session>(keys, sweb, *projects, settings, reporter);
        projects->connectResults(&context, [this](const PollResult& r) { results.push_back(r); });
    }
    ~SessionTest() override { server.release(); }

    void storeKey(const QString& key) {
        keyring->hasSecret = true;
        keyring->secret = key;
    }
    bool settled() {
        return QTest::qWaitFor([&] { return !keys.isBusy() && !projects->isPolling(); }, 10000);
    }

    void answerWith(std::string body) {
        const std::lock_guard lock(answerMutex);
        answer = std::move(body);
    }

    std::atomic<bool> hold{false};
    std::atomic<bool> revoked{false};  // every key is refused
    std::mutex answerMutex;
    std::string answer = kAnswer;
    SwebTestServer server;
    RecordingReporter reporter;
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("s.conf")), QSettings::IniFormat};
    std::shared_ptr<MemoryCredentialStore::State> keyring =
        std::make_shared<MemoryCredentialStore::State>();
    ApiKeyStore keys{std::make_unique<MemoryCredentialStore>(keyring), settings};
    SwebClient sweb{QString(), server.baseUrl(), reporter};
    std::unique_ptr<DownloadableProjects> projects;
    std::unique_ptr<Session> session;
    QObject context;
    std::vector<PollResult> results;
};

TEST_F(SessionTest, AStoredKeyIsReadThenCheckedAndLogsIn) {
    storeKey(QStringLiteral("stored"));
    QSignalSpy in(session.get(), &Session::loggedIn);
    QSignalSpy checking(session.get(), &Session::checkingChanged);
    session->start();
    EXPECT_TRUE(session->isChecking()) << "the user waits from the start";
    EXPECT_EQ(sweb.apiKey(), QString()) << "nothing waits for the keyring";

    ASSERT_TRUE(in.wait(10000));
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_FALSE(session->isChecking());
    EXPECT_EQ(sweb.apiKey(), QStringLiteral("stored"));
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].header("x-auth-token"), "stored");
    ASSERT_EQ(checking.count(), 2);
    EXPECT_TRUE(checking[0][0].toBool());
    EXPECT_FALSE(checking[1][0].toBool());
}

TEST_F(SessionTest, WithoutAStoredKeyNothingIsSent) {
    session->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session->isChecking(); }, 10000));
    QTest::qWait(50);
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(SessionTest, LoginWithAnEmptyOrBlankKey) {
    QSignalSpy out(session.get(), &Session::loggedOut);
    session->login(QString());
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[0][0].toString(), QStringLiteral("API Key is required"));

    session->login(QStringLiteral("   "));
    EXPECT_FALSE(session->isChecking()) << "a blank key is no key: nobody waits";
    ASSERT_TRUE(settled());
    EXPECT_EQ(keyring->secret, QStringLiteral("   ")) << "stored as typed";
    EXPECT_EQ(out.count(), 1);
    EXPECT_EQ(server.requestCount(), 0u);
}

// A refused key ends the session with the refusal as the login panel's message: the key is
// gone from the keyring and from the web API client, and no poll follows until a new login.
TEST_F(SessionTest, ARefusedKeyEndsTheSession) {
    QSignalSpy in(session.get(), &Session::loggedIn);
    QSignalSpy out(session.get(), &Session::loggedOut);
    session->login(QStringLiteral("refused"));
    EXPECT_TRUE(session->isChecking());
    ASSERT_TRUE(out.wait(10000));
    ASSERT_TRUE(settled());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].isInvalidKey());
    EXPECT_EQ(out[0][0].toString(), QStringLiteral("Your API Key is incorrect"));
    EXPECT_FALSE(session->isChecking());
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_EQ(in.count(), 0);
    EXPECT_FALSE(keyring->hasSecret);
    EXPECT_EQ(sweb.apiKey(), QString());
    EXPECT_FALSE(projects->pollTimer().isActive());

    // A refresh now (the poll timer's, had it been left running) sends nothing.
    projects->refresh();
    EXPECT_FALSE(projects->isPolling());
    EXPECT_EQ(server.requestCount(), 1u);
}

// A key that the farm revokes while the user works ends the session at the next poll.
TEST_F(SessionTest, AKeyRevokedWhileLoggedInEndsTheSession) {
    QSignalSpy in(session.get(), &Session::loggedIn);
    QSignalSpy out(session.get(), &Session::loggedOut);
    session->login(QStringLiteral("good"));
    ASSERT_TRUE(in.wait(10000));
    ASSERT_TRUE(projects->pollTimer().isActive());

    revoked = true;
    projects->refresh();
    ASSERT_TRUE(out.wait(10000));
    ASSERT_TRUE(settled());
    EXPECT_EQ(out[0][0].toString(), QStringLiteral("Your API Key is incorrect"));
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_FALSE(keyring->hasSecret);
    EXPECT_EQ(sweb.apiKey(), QString());
    EXPECT_FALSE(projects->pollTimer().isActive());
    ASSERT_FALSE(reporter.users().empty());
    EXPECT_EQ(reporter.users().back(), QJsonObject());

    // A new login is checked as any other.
    revoked = false;
    session->login(QStringLiteral("new"));
    ASSERT_TRUE(in.wait(10000));
    EXPECT_TRUE(session->isLoggedIn());
    EXPECT_TRUE(projects->pollTimer().isActive());
}

// What follows from the account of a successful poll is kept in one place, for the windows and
// the headless run alike; a refused key takes the crash reports' user away again.
TEST_F(SessionTest, TheAccountOfASuccessfulPollIsTakenIn) {
    answerWith(R"({"account": {"email": "artist@example.com", "id": 77, "safe": 1},
                   "urls": {"refill": "https://farm/refill"}, "projects": []})");
    std::vector<AccountRecord> taken;
    QObject::connect(session.get(), &Session::accountTaken, &context,
                     [&](const AccountRecord& account) { taken.push_back(account); });
    QSignalSpy in(session.get(), &Session::loggedIn);
    session->login(QStringLiteral("good"));
    ASSERT_TRUE(in.wait(10000));
    ASSERT_TRUE(session->account().has_value());
    // Announced typed, once the session has taken it in.
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].email, QStringLiteral("artist@example.com"));
    EXPECT_EQ(taken[0].id, QJsonValue(77));
    EXPECT_EQ(taken[0].safe.value().amount, 1);
    EXPECT_EQ(taken[0].safe.value().refillUrl, QStringLiteral("https://farm/refill"));
    EXPECT_EQ(session->account()->email, QStringLiteral("artist@example.com"));
    EXPECT_EQ(settings.value(QStringLiteral("login/user_mail")).toString(),
              QStringLiteral("artist@example.com"));
    EXPECT_EQ(sweb.defaultEmail(), QStringLiteral("artist@example.com"));
    const QJsonObject user{{QStringLiteral("id"), 77},
                           {QStringLiteral("email"), QStringLiteral("artist@example.com")}};
    EXPECT_EQ(reporter.users(), std::vector<QJsonObject>{user});

    // An account without an id names the user with a null id. Its safe cannot be shown (the
    // answer names no refill page): the account is announced all the same, and the safe's
    // failure is left to whoever shows it.
    answerWith(kAnswer);
    projects->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reporter.users().size() == 2; }, 10000));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].email, QStringLiteral("a@b.c"));
    EXPECT_FALSE(taken[1].safe.hasValue());
    EXPECT_TRUE(reporter.handedOn().empty());
    EXPECT_EQ(reporter.users()[1],
              (QJsonObject{{QStringLiteral("id"), QJsonValue::Null},
                           {QStringLiteral("email"), QStringLiteral("a@b.c")}}));

    session->login(QStringLiteral("refused"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reporter.users().size() == 3; }, 10000));
    EXPECT_EQ(reporter.users()[2], QJsonObject());
}

// An answer that names no account goes to the exception handlers; the key still counts as good.
TEST_F(SessionTest, AnAnswerWithoutAnAccountIsHandedOn) {
    answerWith(R"({"urls": {}, "projects": []})");
    bool announced = false;
    QObject::connect(session.get(), &Session::accountTaken, &context,
                     [&](const AccountRecord&) { announced = true; });
    QSignalSpy in(session.get(), &Session::loggedIn);
    session->login(QStringLiteral("good"));
    ASSERT_TRUE(in.wait(10000));
    EXPECT_FALSE(session->account().has_value());
    EXPECT_FALSE(announced);
    ASSERT_EQ(reporter.handedOn().size(), 1u);
    reporter.clear();
    EXPECT_TRUE(reporter.users().empty());
    EXPECT_FALSE(settings.contains(QStringLiteral("login/user_mail")));
}

// A keyring that never answers holds up neither the start nor a login: the typed key is used at
// once, and the stored key read late does not replace it.
TEST_F(SessionTest, AKeyringThatNeverAnswersHoldsUpNothing) {
    storeKey(QStringLiteral("stored"));
    keyring->answers = false;
    QSignalSpy in(session.get(), &Session::loggedIn);
    session->start();
    session->login(QStringLiteral("typed"));
    ASSERT_TRUE(in.wait(10000));
    EXPECT_EQ(server.requests().back().header("x-auth-token"), "typed");

    keyring->answers = true;
    keyring->release();
    ASSERT_TRUE(settled());
    EXPECT_EQ(sweb.apiKey(), QStringLiteral("typed"));
    EXPECT_EQ(keyring->secret, QStringLiteral("typed"));
    EXPECT_EQ(server.requestCount(), 1u);
}

// A logout while the key is being checked: the check's answer never arrives anywhere.
TEST_F(SessionTest, ALogoutDropsTheCheckInProgress) {
    hold = true;
    session->login(QStringLiteral("typed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 10000));
    QSignalSpy out(session.get(), &Session::loggedOut);
    session->logout();
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out[0][0].toString(), QString());
    EXPECT_FALSE(session->isChecking());
    EXPECT_EQ(sweb.apiKey(), QString());
    server.release();
    QTest::qWait(200);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(session->isLoggedIn());
    EXPECT_FALSE(keyring->hasSecret);
}

}  // namespace
