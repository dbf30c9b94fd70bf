#include "credentials/apikeystore.h"

#include <QSettings>

#include "base/logger.h"

using Status = CredentialStore::Status;

ApiKeyStore::ApiKeyStore(std::unique_ptr<CredentialStore> store, QSettings& settings,
                         QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_settings(settings) {}

ApiKeyStore::~ApiKeyStore() = default;

void ApiKeyStore::setRemembered(bool remembered) {
    if (remembered == m_remembers)
        return;
    m_remembers = remembered;
    emit keyRememberedChanged(remembered);
}

void ApiKeyStore::emptyLegacyEntry() {
    m_settings.setValue(QLatin1String(kLegacyKey), QString());
    m_settings.sync();
}

void ApiKeyStore::load(QObject* context, KeyCallback done) {
    // The key the user named for this run wins over one left by an earlier version.
    const QString legacy =
        m_store->takesKeys() ? m_settings.value(QLatin1String(kLegacyKey)).toString() : QString();
    if (legacy.isEmpty()) {
        enqueue({Operation::Kind::Read, {}, QStringLiteral("load"), context, std::move(done)});
        return;
    }
    // Out of the clear at once, whatever the store answers: without one the key stays for this
    // run only.
    emptyLegacyEntry();
    enqueue({Operation::Kind::Write, legacy, QStringLiteral("load"), nullptr, nullptr});
    deliverLater(context, [done = std::move(done), legacy] { done(legacy); });
}

void ApiKeyStore::store(const QString& key) {
    enqueue({Operation::Kind::Write, key, QStringLiteral("store"), nullptr, nullptr});
}

void ApiKeyStore::clear() {
    if (m_store->takesKeys())
        emptyLegacyEntry();
    enqueue({Operation::Kind::Remove, {}, QStringLiteral("clear"), nullptr, nullptr});
}

void ApiKeyStore::enqueue(Operation operation) {
    if (operation.kind != Operation::Kind::Read) {
        // A waiting write or removal would be undone by this one: it need not run.
        std::erase_if(m_queue, [](const Operation& waiting) {
            return waiting.kind != Operation::Kind::Read;
        });
    }
    m_queue.push_back(std::move(operation));
    runNext();
}

void ApiKeyStore::runNext() {
    if (m_running)
        return;
    if (m_queue.empty()) {
        emit settled();
        return;
    }
    Operation operation = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = true;
    const QString name = operation.name;
    switch (operation.kind) {
        case Operation::Kind::Read:
            m_store->read(
                this, [this, name, context = operation.context,
                       done = std::move(operation.done)](const CredentialStore::ReadResult& read) {
                    finished(name, read.status, read.error);
                    if (context)
                        done(read.status == Status::Ok ? read.secret : QString());
                });
            break;
        case Operation::Kind::Write:
            m_store->write(
                operation.secret, this, [this, name](const CredentialStore::WriteResult& written) {
                    if (written.status == Status::Ok && name == QLatin1String("load")) {
                        tarvolog::logger().info(
                            QStringLiteral("ApiKeyStore.load() - API key moved into the credential "
                                           "store"));
                    }
                    finished(name, written.status, written.error);
                });
            break;
        case Operation::Kind::Remove:
            m_store->remove(this, [this, name](const CredentialStore::WriteResult& removed) {
                finished(name, removed.status, removed.error);
            });
            break;
    }
}

void ApiKeyStore::finished(const QString& operation, Status status, const QString& error) {
    m_running = false;
    if (status == Status::Unavailable) {
        if (m_remembers) {
            tarvolog::logger().warning(
                QStringLiteral("ApiKeyStore.%1() - no credential store, the API key is kept for "
                               "this run only: %2")
                    .arg(operation, error));
        }
        setRemembered(false);
    } else {
        setRemembered(true);
    }
    // Through the event loop: the callback that called this may still use the store.
    QMetaObject::invokeMethod(this, &ApiKeyStore::runNext, Qt::QueuedConnection);
}
