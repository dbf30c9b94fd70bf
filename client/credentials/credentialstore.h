#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "base/asyncresult.h"

// One secret of the current user in a credential store (the API key).
//
// Every operation returns at once; its outcome reaches `done` later, from the event loop, and
// only while `context` lives. A store may take its time (an unlock prompt, a slow session bus):
// the caller never waits for it.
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

    struct WriteResult {
        Status status = Status::Unavailable;  // Ok on success; removing a missing entry is Ok
        QString error;
    };

    using ReadCallback = std::function<void(ReadResult)>;
    using WriteCallback = std::function<void(WriteResult)>;

    virtual ~CredentialStore() = default;

    virtual void read(QObject* context, ReadCallback done) = 0;
    virtual void write(const QString& secret, QObject* context, WriteCallback done) = 0;
    virtual void remove(QObject* context, WriteCallback done) = 0;
    // False for a store that only hands out a key the user gave for this run (a key file): a key
    // can never be moved into it.
    virtual bool takesKeys() const { return true; }
};

// The operating system's store for the current user: Secret Service on Linux, the Credential
// Manager on Windows, the login keychain on macOS. One file per system provides these two.
std::unique_ptr<CredentialStore> createSystemCredentialStore();
// How the user knows that store, for messages ("the system keyring").
QString systemCredentialStoreName();
