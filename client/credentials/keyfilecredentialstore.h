#pragma once

#include "credentials/credentialstore.h"

// The credential store of a run that takes its key from a key file (KeyFile): it hands out that
// key and keeps nothing. Storing a key is refused, since the file is the user's to change;
// forgetting it (a refused key) leaves the file alone and is done for this run.
class KeyFileCredentialStore final : public CredentialStore {
  public:
    explicit KeyFileCredentialStore(QString key) : m_key(std::move(key)) {}

    void read(QObject* context, ReadCallback done) override;
    void write(const QString& secret, QObject* context, WriteCallback done) override;
    void remove(QObject* context, WriteCallback done) override;
    bool takesKeys() const override { return false; }

  private:
    QString m_key;
};
