/*
 * Supplies the credential store and its display name on macOS: a KeychainCredentialStore with its
 * default time limit of 60 seconds.
 */
#include "credentials/credentialstore.h"
#include "credentials/keychaincredentialstore.h"

// macOS: the user's login keychain.
std::unique_ptr<CredentialStore> createSystemCredentialStore() {
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("TARVOSync"),
                                                     QStringLiteral("api_key"));
}

QString systemCredentialStoreName() {
    return QStringLiteral("the macOS keychain");
}
