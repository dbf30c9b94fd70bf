#pragma once

#include <QString>
#include <memory>

#include "credentials/credentialstore.h"

class QSettings;

// Where the user's API key is kept between runs: the system's credential store, never the
// settings file. Earlier versions kept the key in the clear under "login/user_key"; load()
// moves such a key into the store and empties the entry.
//
// When no credential store answers, the key lives in memory for this run only and
// remembersKey() is false; it never falls back to the clear.
class ApiKeyStore final {
  public:
    static constexpr const char* kLegacyKey = "login/user_key";

    ApiKeyStore(std::unique_ptr<CredentialStore> store, QSettings& settings);
    ~ApiKeyStore();
    ApiKeyStore(const ApiKeyStore&) = delete;
    ApiKeyStore& operator=(const ApiKeyStore&) = delete;

    // At start: migrates the legacy entry, then reads the stored key (empty when none).
    QString load();
    // Stores the key as given (the web API client trims what it sends).
    void store(const QString& key);
    // Removes the key from the credential store and empties the legacy entry.
    void clear();
    // The key as last loaded or stored.
    QString key() const { return m_key; }

    // False while no credential store answers: the key will not survive this run.
    bool remembersKey() const { return m_remembers; }

  private:
    void emptyLegacyEntry();
    void storeUnavailable(const QString& operation, const QString& error);

    std::unique_ptr<CredentialStore> m_store;
    QSettings& m_settings;
    QString m_key;
    bool m_remembers = true;
};
