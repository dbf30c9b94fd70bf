#pragma once

#include <chrono>

#include "credentials/credentialstore.h"

namespace QKeychain {
class Job;
}

// A CredentialStore through qtkeychain, which speaks to the system's own store. Never lets
// qtkeychain fall back to a clear-text file.
//
// A job that has not finished within `timeout` (a store waiting on an unlock prompt nobody
// answers) counts as unavailable; if it finishes later, nobody hears of it.
class KeychainCredentialStore final : public CredentialStore {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{60000};

    KeychainCredentialStore(QString service, QString key,
                            std::chrono::milliseconds timeout = kDefaultTimeout);

    void read(QObject* context, ReadCallback done) override;
    void write(const QString& secret, QObject* context, WriteCallback done) override;
    void remove(QObject* context, WriteCallback done) override;

  private:
    // Starts the job and hands its outcome (or the time limit's) to `finished`, once.
    void run(QKeychain::Job* job, QObject* context,
             const std::function<void(QKeychain::Job*, WriteResult)>& finished) const;

    QString m_service;
    QString m_key;
    std::chrono::milliseconds m_timeout;
};
