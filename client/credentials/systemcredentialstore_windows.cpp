#include "credentials/credentialstore.h"
#include "credentials/keychaincredentialstore.h"

// Windows: the current user's Credential Manager (a generic credential "TARVOSync/api_key").
std::unique_ptr<CredentialStore> createSystemCredentialStore() {
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("TARVOSync"),
                                                     QStringLiteral("api_key"));
}

QString systemCredentialStoreName() {
    return QStringLiteral("the Windows Credential Manager");
}
