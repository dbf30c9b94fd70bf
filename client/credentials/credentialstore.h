#pragma once

#include <QString>
#include <memory>

// One secret of the current user in a credential store (the API key).
class CredentialStore {
  public:
    enum class Status {
        Ok,
        NotFound,     // the store answered: it holds no such entry
        Unavailable,  // no store answered, or it refused (locked, denied, timed out)
    };

    struct ReadResult {
        Status status = Status::Unavailable;
        QString secret;
        QString error;  // why the store did not answer; never holds the secret
    };

    virtual ~CredentialStore() = default;

    virtual ReadResult read() = 0;
    // Both return Status::Ok on success; removing a missing entry succeeds.
    virtual Status write(const QString& secret, QString* error = nullptr) = 0;
    virtual Status remove(QString* error = nullptr) = 0;
};

// The operating system's store for the current user: Secret Service on Linux, the Credential
// Manager on Windows, the login keychain on macOS. One file per system provides these two.
std::unique_ptr<CredentialStore> createSystemCredentialStore();
// How the user knows that store, for messages ("the system keyring").
QString systemCredentialStoreName();
