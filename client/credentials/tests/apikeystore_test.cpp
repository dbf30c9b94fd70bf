#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "credentials/apikeystore.h"
#include "memorycredentialstore.h"

namespace {

struct Start {
    const char* name;
    bool available;
    const char* inStore;  // nullptr: no entry
    const char* legacy;   // "login/user_key"
    const char* expectedKey;
    bool remembers;
    const char* expectedInStore;  // nullptr: no entry afterwards
};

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
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("login/user_key"), QString::fromUtf8(c.legacy));
        auto state = std::make_shared<MemoryCredentialStore::State>();
        state->available = c.available;
        state->hasSecret = c.inStore != nullptr;
        state->secret = QString::fromUtf8(c.inStore ? c.inStore : "");

        ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
        EXPECT_EQ(keys.load(), QString::fromUtf8(c.expectedKey));
        EXPECT_EQ(keys.key(), QString::fromUtf8(c.expectedKey));
        EXPECT_EQ(keys.remembersKey(), c.remembers);
        EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
        EXPECT_EQ(state->hasSecret, c.expectedInStore != nullptr);
        if (c.expectedInStore) {
            EXPECT_EQ(state->secret, QString::fromUtf8(c.expectedInStore));
        }
    }
}

TEST(ApiKeyStore, StoreAndClear) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    auto state = std::make_shared<MemoryCredentialStore::State>();
    ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
    keys.load();

    keys.store(QStringLiteral("  typed as is "));
    EXPECT_EQ(state->secret, QStringLiteral("  typed as is "));
    EXPECT_TRUE(keys.remembersKey());

    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("left by an old version"));
    keys.clear();
    EXPECT_FALSE(state->hasSecret);
    EXPECT_EQ(keys.key(), QString());
    EXPECT_EQ(settings.value(QStringLiteral("login/user_key")).toString(), QString());
}

TEST(ApiKeyStore, StoreThatStopsAnsweringKeepsTheKeyInMemory) {
    QTemporaryDir tmp;
    QSettings settings(tmp.filePath(QStringLiteral("s.conf")), QSettings::IniFormat);
    auto state = std::make_shared<MemoryCredentialStore::State>();
    ApiKeyStore keys(std::make_unique<MemoryCredentialStore>(state), settings);
    keys.load();
    state->available = false;
    keys.store(QStringLiteral("key"));
    EXPECT_EQ(keys.key(), QStringLiteral("key"));
    EXPECT_FALSE(keys.remembersKey());
    EXPECT_FALSE(settings.allKeys().contains(QStringLiteral("key")));

    state->available = true;  // back again: the next store remembers
    keys.store(QStringLiteral("key"));
    EXPECT_TRUE(keys.remembersKey());
    EXPECT_EQ(state->secret, QStringLiteral("key"));
}

}  // namespace
