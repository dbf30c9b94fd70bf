#pragma once

#include <chrono>

#include "credentials/credentialstore.h"

namespace QKeychain {
class Job;
}

// A CredentialStore through qtkeychain, which speaks to the system's own store. Never lets
// qtkeychain fall back to a clear-text file.
//
// The jobs are asynchronous; each call waits for its job in a local event loop (timers and
// painting go on), at most `timeout`: a store that does not answer in time, for instance one
// waiting on an unlock prompt nobody answers, counts as unavailable.
class KeychainCredentialStore final : public CredentialStore {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};

    KeychainCredentialStore(QString service, QString key,
                            std::chrono::milliseconds timeout = kDefaultTimeout);

    ReadResult read() override;
    Status write(const QString& secret, QString* error = nullptr) override;
    Status remove(QString* error = nullptr) override;

  private:
    // Runs the job to its end (or the time limit) and maps its error.
    Status run(QKeychain::Job& job, QString* error) const;

    QString m_service;
    QString m_key;
    std::chrono::milliseconds m_timeout;
};
