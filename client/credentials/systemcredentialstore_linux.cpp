#include "credentials/credentialstore.h"
#include "credentials/keychaincredentialstore.h"

// Linux and other freedesktop systems: the Secret Service (GNOME Keyring, KWallet, KeePassXC)
// on the session bus.
std::unique_ptr<CredentialStore> createSystemCredentialStore() {
    return std::make_unique<KeychainCredentialStore>(QStringLiteral("TARVOSync"),
                                                     QStringLiteral("api_key"));
}

QString systemCredentialStoreName() {
    return QStringLiteral("the system keyring");
}
