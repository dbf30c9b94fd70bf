#include "credentials/keyfilecredentialstore.h"

CredentialStore::ReadResult KeyFileCredentialStore::read() {
    if (m_key.isEmpty())
        return {Status::NotFound, {}, {}};
    return {Status::Ok, m_key, {}};
}

CredentialStore::Status KeyFileCredentialStore::write(const QString&, QString* error) {
    if (error)
        *error = QStringLiteral("the API key comes from a key file, which TARVOSync never writes");
    return Status::Unavailable;
}

CredentialStore::Status KeyFileCredentialStore::remove(QString*) {
    m_key.clear();
    return Status::Ok;
}
