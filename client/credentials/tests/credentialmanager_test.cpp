// The Windows Credential Manager of the current user (wine implements it), in the tests' own
// wine prefix.
#include <gtest/gtest.h>

#include <windows.h>
// wincred.h needs the types of windows.h, which must come first.
#include <wincred.h>

#include <QSettings>

#include <QTest>

#include "awaitresult.h"
#include "credentials/apikeystore.h"
#include "credentials/credentialstore.h"

namespace {

// The store's answers, waited for (the store itself never waits).
CredentialStore::ReadResult readNow(CredentialStore& store) {
    return awaitAnswer<CredentialStore::ReadResult>(
        [&](QObject* c, CredentialStore::ReadCallback done) { store.read(c, done); });
}
// Drops the error text, since the tests here compare the status alone.
CredentialStore::Status writeNow(CredentialStore& store, const QString& secret) {
    return awaitAnswer<CredentialStore::WriteResult>(
               [&](QObject* c, CredentialStore::WriteCallback done) {
                   store.write(secret, c, done);
               })
        .status;
}
CredentialStore::Status removeNow(CredentialStore& store) {
    return awaitAnswer<CredentialStore::WriteResult>(
               [&](QObject* c, CredentialStore::WriteCallback done) { store.remove(c, done); })
        .status;
}

using Status = CredentialStore::Status;

// What any other program of the user reads from the Credential Manager.
QString readAsAnotherProgram() {
    // Goes past CredentialStore to the Windows API, so the entry's name, type and UTF-8 encoding
    // are checked too. An empty string stands for a missing entry and for any other failure.
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(L"TARVOSync/api_key", CRED_TYPE_GENERIC, 0, &credential))
        return {};
    const QString secret =
        QString::fromUtf8(reinterpret_cast<const char*>(credential->CredentialBlob),
                          int(credential->CredentialBlobSize));
    CredFree(credential);
    return secret;
}

// The entry belongs to the user and not to a store object, so it would carry over from one test to
// the next. Each test therefore starts and ends with a removal.
class CredentialManager : public ::testing::Test {
  protected:
    // Removing a missing entry is Ok as well, so this fails only if the Credential Manager cannot
    // do its work; the test body is then skipped.
    void SetUp() override { ASSERT_EQ(removeNow(*createSystemCredentialStore()), Status::Ok); }
    // Runs after a failed assertion too, so a broken test leaves no key for the next one.
    void TearDown() override { removeNow(*createSystemCredentialStore()); }
};

TEST_F(CredentialManager, WriteReadRemove) {
    auto store = createSystemCredentialStore();
    EXPECT_EQ(readNow(*store).status, Status::NotFound);
    // Blanks at the start, a newline at the end, quotes and non-ASCII letters would each reveal
    // trimming, escaping or a wrong encoding.
    const QString key = QStringLiteral("  k3y with spaces, ünïcode and \"quotes\"\n");
    ASSERT_EQ(writeNow(*store, key), Status::Ok);

    // Read through a second store object, so the answer cannot come from anything the first one
    // keeps.
    const auto read = readNow(*createSystemCredentialStore());
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.secret, key);
    EXPECT_EQ(readAsAnotherProgram(), key);

    // Writing over an existing entry replaces it, with no removal in between.
    ASSERT_EQ(writeNow(*store, QStringLiteral("second")), Status::Ok);
    EXPECT_EQ(readNow(*createSystemCredentialStore()).secret, QStringLiteral("second"));
    EXPECT_EQ(removeNow(*store), Status::Ok);
    EXPECT_EQ(readNow(*store).status, Status::NotFound);
    EXPECT_EQ(removeNow(*store), Status::Ok);  // nothing left to remove is no failure
}

// Follows a legacy key through ApiKeyStore on the real store: the load moves it out of the
// settings, a new key then replaces it, and neither may be left in the registry.
TEST_F(CredentialManager, TheKeyIsNeverWrittenToTheRegistrySettings) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral("tarvocomputing"),
                       QStringLiteral("tarvosync-credentials-test"));
    // Drops what a run that broke off may have left under this name.
    settings.clear();
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("legacy-secret-key"));
    {
        // The inner block ends the life of keys before the registry is examined.
        ApiKeyStore keys(createSystemCredentialStore(), settings);
        QObject context;
        QString loaded;
        keys.load(&context, [&](const QString& key) { loaded = key; });
        // Both conditions are needed: the key may arrive while its move into the Credential
        // Manager is still under way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty() && !keys.isBusy(); }, 10000));
        EXPECT_EQ(loaded, QStringLiteral("legacy-secret-key"));
        keys.store(QStringLiteral("new-secret-key"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !keys.isBusy(); }, 10000));
        EXPECT_TRUE(keys.remembersKey());
    }
    // Pushes pending changes out, so that the second QSettings object sees what really is in the
    // registry.
    settings.sync();
    EXPECT_EQ(readAsAnotherProgram(), QStringLiteral("new-secret-key"));
    // The registry keeps no trace of either key.
    QSettings registry(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\tarvocomputing\\tarvosync-credentials-test"),
        QSettings::NativeFormat);
    // Both keys end in "secret-key", so one search finds either of them, under whatever name it
    // was written.
    for (const QString& name : registry.allKeys()) {
        const QString value = registry.value(name).toString();
        EXPECT_FALSE(value.contains(QStringLiteral("secret-key"))) << qPrintable(name);
    }
    // Removes the test's own settings; TearDown() takes care of the credential.
    settings.clear();
}

}  // namespace
