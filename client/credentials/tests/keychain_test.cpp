// Runs under tests/with_keyring.sh: each suite expects the Secret Service state it is named after.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "awaitresult.h"
#include "credentials/apikeystore.h"
#include "credentials/keychaincredentialstore.h"

namespace {

// The store's answers, waited for (the store itself never waits).
CredentialStore::ReadResult readNow(CredentialStore& store) {
    return awaitAnswer<CredentialStore::ReadResult>(
        [&](QObject* c, CredentialStore::ReadCallback done) { store.read(c, done); });
}
CredentialStore::Status writeNow(CredentialStore& store, const QString& secret,
                                 QString* error = nullptr) {
    const auto result = awaitAnswer<CredentialStore::WriteResult>(
        [&](QObject* c, CredentialStore::WriteCallback done) { store.write(secret, c, done); });
    // The message is optional, as only the test of the locked store looks at it.
    if (error)
        *error = result.error;
    return result.status;
}
CredentialStore::Status removeNow(CredentialStore& store) {
    return awaitAnswer<CredentialStore::WriteResult>(
               [&](QObject* c, CredentialStore::WriteCallback done) { store.remove(c, done); })
        .status;
}
QString loadNow(ApiKeyStore& keys) {
    return awaitAnswer<QString>([&](QObject* context, std::function<void(QString)> done) {
        keys.load(context, [done](const QString& key) { done(key); });
    });
}
bool settle(ApiKeyStore& keys) {
    // Longer than the largest time limit used here, 20 s, so an operation that runs into its limit
    // can still settle, even with others queued before it.
    return QTest::qWaitFor([&] { return !keys.isBusy(); }, 60000);
}

using Status = CredentialStore::Status;
using namespace std::chrono_literals;

// The service name differs from the client's own "TARVOSync", so the tests leave a real key alone.
// Tests that expect no answer pass a shorter limit to end sooner.
std::unique_ptr<KeychainCredentialStore> testStore(std::chrono::milliseconds timeout = 20s) {
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("TARVOSync-test"),
                                                     QStringLiteral("api_key"), timeout);
}

// What another program sees in the Secret Service (qtkeychain's attributes).
QString lookupWithSecretTool() {
    // Empty output means no entry, but also a tool that did not run, so the check after the logout
    // asks the store as well.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               QStringLiteral("TARVOSync-test"),
                                               QStringLiteral("user"), QStringLiteral("api_key")});
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Needs a keyring without an entry for the test service, because no fixture removes one and the
// first check expects NotFound. The test removes its own entry at the end, which leaves the same
// state for the next one.
TEST(Keychain_unlocked, WriteReadRemove) {
    auto store = testStore();
    EXPECT_EQ(readNow(*store).status, Status::NotFound);
    const QString key = QStringLiteral("  k3y with spaces, ünïcode and \"quotes\"\n");
    // Asserted, because the reads below would say nothing about the store if the write had failed.
    ASSERT_EQ(writeNow(*store, key), Status::Ok);

    const auto read = readNow(*testStore());  // a new instance: the store itself holds it
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.secret, key);
    EXPECT_EQ(lookupWithSecretTool(), key);

    // A second write must replace the first and not add another entry beside it.
    ASSERT_EQ(writeNow(*store, QStringLiteral("second")), Status::Ok);
    EXPECT_EQ(readNow(*testStore()).secret, QStringLiteral("second"));
    EXPECT_EQ(removeNow(*store), Status::Ok);
    EXPECT_EQ(readNow(*store).status, Status::NotFound);
    EXPECT_EQ(removeNow(*store), Status::Ok);  // nothing left to remove is no failure
}

// Plays three starts on one settings file: an old client leaves a key in the clear, the next start
// moves it into the keyring, and the last one finds it there and logs out.
TEST(Keychain_unlocked, LegacyKeyMovesOutOfTheSettingsFile) {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("tarvosync.conf"));
    {
        // Leaving the block destroys the QSettings, which writes the entry to the file, just as an
        // earlier run would have left it.
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("legacy-secret-key"));
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        ApiKeyStore keys(testStore(), settings);
        EXPECT_EQ(loadNow(keys), QStringLiteral("legacy-secret-key"));
        ASSERT_TRUE(settle(keys));
        EXPECT_TRUE(keys.remembersKey());
    }
    // Reads the raw file and not the settings, so the key would be found under any entry name.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("legacy-secret-key"));
    EXPECT_EQ(lookupWithSecretTool(), QStringLiteral("legacy-secret-key"));

    // The next start finds it in the store; a logout removes it from there.
    QSettings settings(path, QSettings::IniFormat);
    // The settings no longer hold the key, so this load can get it only from the Secret Service.
    ApiKeyStore keys(testStore(), settings);
    EXPECT_EQ(loadNow(keys), QStringLiteral("legacy-secret-key"));
    keys.clear();
    ASSERT_TRUE(settle(keys));
    EXPECT_EQ(lookupWithSecretTool(), QString());
    EXPECT_EQ(readNow(*testStore()).status, Status::NotFound);
}

// The write and the read may each use up their limit of 5 s, about 10 s together, so the bound of
// 30 s at the end leaves room but still catches a hang.
TEST(Keychain_locked, LockedStoreIsUnavailableAndNothingHangs) {
    QElapsedTimer clock;
    clock.start();
    auto store = testStore(5s);
    QString error;
    EXPECT_EQ(writeNow(*store, QStringLiteral("secret"), &error), Status::Unavailable);
    EXPECT_FALSE(error.isEmpty());
    // The message may be shown or logged, so it must not carry the secret that could not be
    // stored.
    EXPECT_FALSE(error.contains(QStringLiteral("secret")));
    // The keyring holds an entry from before the lock (with_keyring.sh): reading it needs an
    // unlock whose prompt nobody answers. Secret Service then answers as if the entry did not
    // exist: the client asks for the key, and remembers nothing.
    const CredentialStore::ReadResult read = readNow(*store);
    // NotFound and Unavailable are both accepted, depending on whether the service replies or the
    // time limit ends the wait.
    EXPECT_NE(read.status, Status::Ok);
    EXPECT_TRUE(read.secret.isEmpty());
    EXPECT_LT(clock.elapsed(), 30000);
}

// The legacy key is still handed out when it cannot move into the keyring, but it leaves the
// settings all the same: it then lives in memory until the run ends.
TEST(Keychain_locked, KeyIsKeptForThisRunOnly) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("tarvosync.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("legacy-secret-key"));
    ApiKeyStore keys(testStore(5s), settings);
    EXPECT_EQ(loadNow(keys), QStringLiteral("legacy-secret-key"));
    // The attempt to store the key must have failed before remembersKey() can tell.
    ASSERT_TRUE(settle(keys));
    EXPECT_FALSE(keys.remembersKey());
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
}

// Without a service both operations must report Unavailable. Even if each ran to its limit of 10
// s, the two would take 20 s, below the bound of 25 s.
TEST(Keychain_absent, NoServiceIsUnavailable) {
    QElapsedTimer clock;
    clock.start();
    auto store = testStore(10s);
    const auto read = readNow(*store);
    EXPECT_EQ(read.status, Status::Unavailable);
    EXPECT_FALSE(read.error.isEmpty());
    EXPECT_EQ(writeNow(*store, QStringLiteral("secret")), Status::Unavailable);
    EXPECT_LT(clock.elapsed(), 25000);

    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("tarvosync.conf")), QSettings::IniFormat);
    ApiKeyStore keys(testStore(10s), settings);
    // With neither a store nor a legacy entry, load() still answers, with an empty key; a missing
    // answer would leave the client waiting.
    EXPECT_EQ(loadNow(keys), QString());
    EXPECT_FALSE(keys.remembersKey());
    // A typed key that the store cannot take must not be remembered, nor fall back to the legacy
    // settings entry checked at the end.
    keys.store(QStringLiteral("typed-key"));
    ASSERT_TRUE(settle(keys));
    EXPECT_FALSE(keys.remembersKey());
    settings.sync();
    EXPECT_FALSE(settings.allKeys().join(' ').contains(QStringLiteral("typed")));
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
}

}  // namespace
