#pragma once

#include <memory>
#include "credentials/credentialstore.h"

// A credential store held in memory, for tests: it can be told to act as if no store answered.
class MemoryCredentialStore final : public CredentialStore {
  public:
    struct State {
        bool available = true;
        bool hasSecret = false;
        QString secret;
        int writes = 0;
    };

    explicit MemoryCredentialStore(std::shared_ptr<State> state = std::make_shared<State>())
        : m_state(std::move(state)) {}

    ReadResult read() override {
        if (!m_state->available)
            return {Status::Unavailable, {}, QStringLiteral("no store")};
        if (!m_state->hasSecret)
            return {Status::NotFound, {}, {}};
        return {Status::Ok, m_state->secret, {}};
    }
    Status write(const QString& secret, QString* error = nullptr) override {
        if (!m_state->available) {
            if (error)
                *error = QStringLiteral("no store");
            return Status::Unavailable;
        }
        m_state->hasSecret = true;
        m_state->secret = secret;
        ++m_state->writes;
        return Status::Ok;
    }
    Status remove(QString* error = nullptr) override {
        if (!m_state->available) {
            if (error)
                *error = QStringLiteral("no store");
            return Status::Unavailable;
        }
        m_state->hasSecret = false;
        m_state->secret.clear();
        return Status::Ok;
    }

    const std::shared_ptr<State>& state() const { return m_state; }

  private:
    std::shared_ptr<State> m_state;
};
