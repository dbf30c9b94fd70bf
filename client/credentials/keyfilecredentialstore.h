#pragma once

#include "credentials/credentialstore.h"

// The credential store of a run that takes its key from a key file (KeyFile): it hands out that
// key and keeps nothing. Storing a key is refused, since the file is the user's to change;
// forgetting it (a refused key) leaves the file alone and is done for this run.
class KeyFileCredentialStore final : public CredentialStore {
  public:
    explicit KeyFileCredentialStore(QString key) : m_key(std::move(key)) {}

    ReadResult read() override;
    Status write(const QString& secret, QString* error = nullptr) override;
    Status remove(QString* error = nullptr) override;

  private:
    QString m_key;
};
