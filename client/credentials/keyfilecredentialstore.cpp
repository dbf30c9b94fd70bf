/*
 * Answers from the key held in memory since construction, without touching a file; each outcome
 * goes through deliverLater() with the caller's context.
 */
#include "credentials/keyfilecredentialstore.h"

void KeyFileCredentialStore::read(QObject* context, ReadCallback done) {
    // An empty key, whether given at construction or left by remove(), counts as no entry.
    ReadResult result{Status::NotFound, {}, {}};
    if (!m_key.isEmpty())
        result = {Status::Ok, m_key, {}};
    deliverLater(context, [done = std::move(done), result] { done(result); });
}

void KeyFileCredentialStore::write(const QString&, QObject* context, WriteCallback done) {
    deliverLater(context, [done = std::move(done)] {
        done({Status::Unavailable,
              QStringLiteral("the API key comes from a key file, which TARVOSync never writes")});
    });
}

void KeyFileCredentialStore::remove(QObject* context, WriteCallback done) {
    // Cleared before the answer is delivered, so a read() made right after this call finds
    // nothing.
    m_key.clear();
    deliverLater(context, [done = std::move(done)] { done({Status::Ok, {}}); });
}
