/*
 * Tests ApiKeyStore over a MemoryCredentialStore, whose shared State the tests switch and inspect,
 * and once over a KeyFileCredentialStore. Each test keeps its QSettings in an INI file in a
 * temporary directory of its own, so the legacy entry login/user_key can be planted and checked
 * afterwards. Results come through the event loop, so loadNow() and settle() wait for them before
 * the tests compare anything.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "awaitresult.h"
#include "credentials/apikeystore.h"
#include "credentials/keyfilecredentialstore.h"
#include "memorycredentialstore.h"

namespace {

// The key that load() hands back, once it has.
QString loadNow(ApiKeyStore& keys) {
    return awaitAnswer<QString>([&](QObject* context, std::function<void(QString)> done) {
        keys.load(context, [done](const QString& key) { done(key); });
    });
}

// Until every operation asked for has answered.
bool settle(ApiKeyStore& keys) {
    // Returns false after 5 seconds, so callers assert on it: with an operation still pending, the
    // checks that follow would mean nothing.
    return QTest::qWaitFor([&] { return !keys.isBusy(); }, 5000);
}

// One start-up case: what the store and the settings hold before load(), then the key, the
// remembered state and the store content that must come out.
struct Start {
    const char* name;
    bool available;
    const char* inStore;  // nullptr: no entry
    const char* legacy;   // "login/user_key"
    const char* expectedKey;
    bool remembers;
    const char* expectedInStore;  // nullptr: no entry afterwards
};

// In all six cases the legacy entry must read as empty afterwards, even without a store; the key
// is then handed out but not remembered. Where both places hold a key, the store starts with
// "stored" and must end with "old".
TEST(ApiKeyStore, LoadMigratesTheLegacyEntry) {
    const Start cases[] = {
        {"nothing anywhere", true, nullptr, "", "", true, nullptr},
        {"key in the store", true, "stored", "", "stored", true, "stored"},
        {"legacy entry moves in", true, nullptr, "old", "old", true, "old"},
        {"legacy entry wins over the store", true, "stored", "old", "old", true, "old"},
        {"no store: legacy kept for this run", false, nullptr, "old", "old", false, nullptr},
        {"no store and no legacy", false, nullptr, "", "", false, nullptr},
    };
    for (const Start& c : cases) {
        // Names the case in a failure message, since all cases run through the same checks.
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
        // A case without a legacy key still writes an empty string, so load() meets an empty entry
        // rather than none.
        settings.setValue(QStringLiteral("login/user_key"), QString::fromUtf8(c.legacy));
        // The state is shared with the store, so the test can still reach it once the store itself
        // belongs to keys.
        auto state = std::make_shared<MemoryCredentialStore::State>();
        state->available = c.available;
        state->hasSecret = c.inStore != nullptr;
        state->secret = QString::fromUtf8(c.inStore ? c.inStore : "");

        ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
        EXPECT_EQ(loadNow(keys), QString::fromUtf8(c.expectedKey));
        // A loaded key does not show that the store is idle; moving a legacy key also takes a
        // write, which must end before the state is compared.
        ASSERT_TRUE(settle(keys));
        EXPECT_EQ(keys.remembersKey(), c.remembers);
        EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
        EXPECT_EQ(state->hasSecret, c.expectedInStore != nullptr);
        if (c.expectedInStore) {
            EXPECT_EQ(state->secret, QString::fromUtf8(c.expectedInStore));
        }
    }
}

// A key file named for the run is what the user asked for: a key left in the clear by an
// earlier version neither replaces it nor is lost (a run with the keyring moves it later).
TEST(ApiKeyStore, AKeyFileWinsOverTheLegacyEntryAndLeavesItAlone) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("old"));
    ApiKeyStore keys(std::make_unique<KeyFileCredentialStore>(QStringLiteral("from-file")),
                     settings);
    EXPECT_EQ(loadNow(keys), QStringLiteral("from-file"));
    ASSERT_TRUE(settle(keys));
    // The key came out of the store itself, so it counts as remembered although this store refuses
    // writes.
    EXPECT_TRUE(keys.remembersKey());
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QStringLiteral("old"));

    // A refused key forgets the file's key for this run only.
    keys.clear();
    ASSERT_TRUE(settle(keys));
    // clear() emptied the key held by the store, so this load finds no entry. The legacy key must
    // not step in for it.
    EXPECT_EQ(loadNow(keys), QString());
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QStringLiteral("old"));
}

TEST(ApiKeyStore, StoreAndClear) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    auto state = std::make_shared<MemoryCredentialStore::State>();
    ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
    loadNow(keys);

    // The blanks at both ends must survive: a typed key is stored unchanged, whereas KeyFile trims
    // what it reads.
    keys.store(QStringLiteral("  typed as is "));
    ASSERT_TRUE(settle(keys));
    EXPECT_EQ(state->secret, QStringLiteral("  typed as is "));
    EXPECT_TRUE(keys.remembersKey());

    // Planted after the load and the store, so that clear() alone can account for its removal.
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("left by an old version"));
    keys.clear();
    // Checked before settle(), because the settings entry must go with the call itself and not
    // wait for the store.
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString())
        << "the clear text goes at once";
    ASSERT_TRUE(settle(keys));
    EXPECT_FALSE(state->hasSecret);
}

TEST(ApiKeyStore, StoreThatStopsAnsweringKeepsTheKeyOutOfTheClear) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    auto state = std::make_shared<MemoryCredentialStore::State>();
    ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
    // Set up before the load, so the count of 2 at the end also shows that the load announced no
    // change: the signals are one false for the failed store and one true for the next.
    QSignalSpy remembered(&keys, &ApiKeyStore::keyRememberedChanged);
    loadNow(keys);
    state->available = false;
    keys.store(QStringLiteral("key"));
    ASSERT_TRUE(settle(keys));
    EXPECT_FALSE(keys.remembersKey());
    EXPECT_FALSE(settings.allKeys().contains(QStringLiteral("key")));

    state->available = true;  // back again: the next store remembers
    keys.store(QStringLiteral("key"));
    ASSERT_TRUE(settle(keys));
    EXPECT_TRUE(keys.remembersKey());
    EXPECT_EQ(state->secret, QStringLiteral("key"));
    ASSERT_EQ(remembered.count(), 2);
    EXPECT_FALSE(remembered[0][0].toBool());
    EXPECT_TRUE(remembered[1][0].toBool());
}

// Nothing waits for the store; its operations run in the order asked for, and of the writes
// and removals waiting behind a slow one only the last runs.
TEST(ApiKeyStore, OperationsNeverWaitAndLandInOrder) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    auto state = std::make_shared<MemoryCredentialStore::State>();
    // From here the store keeps what it is asked in held, without an answer, until release().
    state->answers = false;
    ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);

    bool loaded = false;
    QObject context;
    // The load occupies the store and the other three requests wait behind it. "first" and the
    // removal are overtaken by "last", which leaves a single write to run.
    keys.load(&context, [&](const QString&) { loaded = true; });
    keys.store(QStringLiteral("first"));
    keys.clear();
    keys.store(QStringLiteral("last"));
    EXPECT_TRUE(keys.isBusy());
    // Runs the event loop for a while, so that an early answer or a second operation would have
    // time to show.
    QTest::qWait(50);
    EXPECT_FALSE(loaded) << "the store has not answered";
    EXPECT_EQ(state->held.size(), 1u) << "one operation at a time";

    // Switched on before the release, so that the write started after the load is answered too and
    // not held in turn.
    state->answers = true;
    state->release();
    ASSERT_TRUE(settle(keys));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(state->secret, QStringLiteral("last"));
    EXPECT_EQ(state->writes, 1) << "the writes overtaken by later ones never ran";
}

}  // namespace
