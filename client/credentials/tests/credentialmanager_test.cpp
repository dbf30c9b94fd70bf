// The Windows Credential Manager of the current user (wine implements it), in the tests' own
// wine prefix.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include <QSettings>

#include "credentials/apikeystore.h"
#include "credentials/credentialstore.h"

namespace {

using Status = CredentialStore::Status;

// What any other program of the user reads from the Credential Manager.
QString readAsAnotherProgram() {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(L"TARVOSync/api_key", CRED_TYPE_GENERIC, 0, &credential))
        return {};
    const QString secret = QString::fromUtf8(
        reinterpret_cast<const char*>(credential->CredentialBlob), int(credential->CredentialBlobSize));
    CredFree(credential);
    return secret;
}

class CredentialManager : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(createSystemCredentialStore()->remove(), Status::Ok); }
    void TearDown() override { createSystemCredentialStore()->remove(); }
};

TEST_F(CredentialManager, WriteReadRemove) {
    auto store = createSystemCredentialStore();
    EXPECT_EQ(store->read().status, Status::NotFound);
    const QString key = QStringLiteral("  k3y with spaces, ünïcode and \"quotes\"\n");
    ASSERT_EQ(store->write(key), Status::Ok);

    const auto read = createSystemCredentialStore()->read();
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.secret, key);
    EXPECT_EQ(readAsAnotherProgram(), key);

    ASSERT_EQ(store->write(QStringLiteral("second")), Status::Ok);
    EXPECT_EQ(createSystemCredentialStore()->read().secret, QStringLiteral("second"));
    EXPECT_EQ(store->remove(), Status::Ok);
    EXPECT_EQ(store->read().status, Status::NotFound);
    EXPECT_EQ(store->remove(), Status::Ok);  // nothing left to remove is no failure
}

TEST_F(CredentialManager, TheKeyIsNeverWrittenToTheRegistrySettings) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                       QStringLiteral("tarvocomputing"), QStringLiteral("tarvosync-credentials-test"));
    settings.clear();
    settings.setValue(QStringLiteral("login/user_key"), QStringLiteral("legacy-secret-key"));
    {
        ApiKeyStore keys(createSystemCredentialStore(), settings);
        EXPECT_EQ(keys.load(), QStringLiteral("legacy-secret-key"));
        keys.store(QStringLiteral("new-secret-key"));
        EXPECT_TRUE(keys.remembersKey());
    }
    settings.sync();
    EXPECT_EQ(readAsAnotherProgram(), QStringLiteral("new-secret-key"));
    // The registry keeps no trace of either key.
    QSettings registry(QStringLiteral("HKEY_CURRENT_USER\\Software\\tarvocomputing\\tarvosync-credentials-test"),
                       QSettings::NativeFormat);
    for (const QString& name : registry.allKeys()) {
        const QString value = registry.value(name).toString();
        EXPECT_FALSE(value.contains(QStringLiteral("secret-key"))) << qPrintable(name);
    }
    settings.clear();
}

}  // namespace
