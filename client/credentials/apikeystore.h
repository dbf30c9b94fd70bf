#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

#include "credentials/credentialstore.h"

class QSettings;

// Where the user's API key is kept between runs: the system's credential store, never the
// settings file. Earlier versions kept the key in the clear under "login/user_key"; load()
// moves such a key into the store and empties the entry at once.
//
// A store that takes no keys (a key file named on the command line) is the key's one source:
// the legacy entry is then neither read nor emptied, and waits for a run that can move it.
//
// It keeps no copy of the key: the session holds the key in use. The store's operations run one
// after another in the order asked for (a logout's removal never overtakes the login's write);
// of several writes and removals still waiting, only the last one runs.
//
// When no credential store answers, the key is not remembered and remembersKey() turns false;
// it never falls back to the clear.
class ApiKeyStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiKeyStore)

  public:
    static constexpr const char* kLegacyKey = "login/user_key";

    using KeyCallback = std::function<void(const QString& key)>;

    ApiKeyStore(std::unique_ptr<CredentialStore> store, QSettings& settings,
                QObject* parent = nullptr);
    ~ApiKeyStore() override;

    // At start: migrates the legacy entry, then reads the stored key. `done` gets it (empty when
    // none, or when no store answered) from the event loop, while `context` lives.
    void load(QObject* context, KeyCallback done);
    // Stores the key as given (the web API client trims what it sends).
    void store(const QString& key);
    // Removes the key from the credential store and empties the legacy entry.
    void clear();

    // False once a store did not answer: the key will not survive this run.
    bool remembersKey() const { return m_remembers; }
    // An operation of the store has not answered yet.
    bool isBusy() const { return m_running || !m_queue.empty(); }

  signals:
    void keyRememberedChanged(bool remembered);
    // Every operation asked for has answered.
    void settled();

  private:
    struct Operation {
        enum class Kind { Read, Write, Remove } kind;
        QString secret;             // Write
        QString name;               // for the log: "load", "store", "clear"
        QPointer<QObject> context;  // Read
        KeyCallback done;           // Read
    };

    void enqueue(Operation operation);
    void runNext();
    void finished(const QString& operation, CredentialStore::Status status, const QString& error);
    void setRemembered(bool remembered);
    void emptyLegacyEntry();

    std::unique_ptr<CredentialStore> m_store;
    QSettings& m_settings;
    std::deque<Operation> m_queue;
    bool m_running = false;
    bool m_remembers = true;
};
