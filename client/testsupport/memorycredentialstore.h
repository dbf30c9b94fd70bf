#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "credentials/credentialstore.h"

// A credential store held in memory, for tests: it can be told to act as if no store answered,
// or to hold its answers back (a keyring that never answers) until the test releases them.
class MemoryCredentialStore final : public CredentialStore {
  public:
    struct State {
        bool available = true;
        bool hasSecret = false;
        QString secret;
        int writes = 0;
        // False: operations take effect only when released, and answer then.
        bool answers = true;
        std::vector<std::function<void()>> held;

        // Lets the held operations take effect and answer, in the order they were asked for.
        void release() {
            auto pending = std::move(held);
            held.clear();
            for (auto& operation : pending)
                operation();
        }
    };

    explicit MemoryCredentialStore(std::shared_ptr<State> state = std::make_shared<State>())
        : m_state(std::move(state)) {}

    void read(QObject* context, ReadCallback done) override {
        perform(context, [state = m_state, done = std::move(done)] { done(readNow(*state)); });
    }
    void write(const QString& secret, QObject* context, WriteCallback done) override {
        perform(context, [state = m_state, secret, done = std::move(done)] {
            done(writeNow(*state, secret));
        });
    }
    void remove(QObject* context, WriteCallback done) override {
        perform(context, [state = m_state, done = std::move(done)] { done(removeNow(*state)); });
    }

    const std::shared_ptr<State>& state() const { return m_state; }

  private:
    void perform(QObject* context, std::function<void()> operation) {
        QPointer<QObject> receiver(context);
        auto answer = [receiver, operation = std::move(operation)] {
            if (receiver)
                operation();
        };
        if (m_state->answers)
            deliverLater(context, std::move(answer));
        else
            m_state->held.push_back(std::move(answer));
    }

    static ReadResult readNow(const State& state) {
        if (!state.available)
            return {Status::Unavailable, {}, QStringLiteral("no store")};
        if (!state.hasSecret)
            return {Status::NotFound, {}, {}};
        return {Status::Ok, state.secret, {}};
    }
    static WriteResult writeNow(State& state, const QString& secret) {
        if (!state.available)
            return {Status::Unavailable, QStringLiteral("no store")};
        state.hasSecret = true;
        state.secret = secret;
        ++state.writes;
        return {Status::Ok, {}};
    }
    static WriteResult removeNow(State& state) {
        if (!state.available)
            return {Status::Unavailable, QStringLiteral("no store")};
        state.hasSecret = false;
        state.secret.clear();
        return {Status::Ok, {}};
    }

    std::shared_ptr<State> m_state;
};
