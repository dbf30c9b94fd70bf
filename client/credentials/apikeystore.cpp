#include "credentials/apikeystore.h"

#include <QSettings>

#include "base/logger.h"

ApiKeyStore::ApiKeyStore(std::unique_ptr<CredentialStore> store, QSettings& settings)
    : m_store(std::move(store)), m_settings(settings) {}

ApiKeyStore::~ApiKeyStore() = default;

void ApiKeyStore::storeUnavailable(const QString& operation, const QString& error) {
    if (m_remembers)
        tarvolog::logger().warning(
            QStringLiteral("ApiKeyStore.%1() - no credential store, the API key is kept for "
                           "this run only: %2")
                .arg(operation, error));
    m_remembers = false;
}

void ApiKeyStore::emptyLegacyEntry() {
    m_settings.setValue(QLatin1String(kLegacyKey), QString());
    m_settings.sync();
}

QString ApiKeyStore::load() {
    const QString legacy = m_settings.value(QLatin1String(kLegacyKey)).toString();
    if (!legacy.isEmpty()) {
        // Out of the clear whatever happens: without a store the key stays for this run.
        QString error;
        if (m_store->write(legacy, &error) == CredentialStore::Status::Ok) {
            m_remembers = true;
            tarvolog::logger().info(
                QStringLiteral("ApiKeyStore.load() - API key moved into the credential store"));
        } else {
            storeUnavailable(QStringLiteral("load"), error);
        }
        emptyLegacyEntry();
        m_key = legacy;
        return m_key;
    }

    const CredentialStore::ReadResult read = m_store->read();
    switch (read.status) {
        case CredentialStore::Status::Ok:
            m_remembers = true;
            m_key = read.secret;
            break;
        case CredentialStore::Status::NotFound:
            m_remembers = true;
            m_key.clear();
            break;
        case CredentialStore::Status::Unavailable:
            storeUnavailable(QStringLiteral("load"), read.error);
            m_key.clear();
            break;
    }
    return m_key;
}

void ApiKeyStore::store(const QString& key) {
    m_key = key;
    QString error;
    if (m_store->write(key, &error) == CredentialStore::Status::Ok)
        m_remembers = true;
    else
        storeUnavailable(QStringLiteral("store"), error);
}

void ApiKeyStore::clear() {
    m_key.clear();
    emptyLegacyEntry();
    QString error;
    if (m_store->remove(&error) == CredentialStore::Status::Ok)
        m_remembers = true;
    else
        storeUnavailable(QStringLiteral("clear"), error);
}
