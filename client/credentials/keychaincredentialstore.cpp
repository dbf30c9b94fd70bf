#include "credentials/keychaincredentialstore.h"

#include <qt5keychain/keychain.h>
#include <QTimer>
#include <utility>

KeychainCredentialStore::KeychainCredentialStore(QString service, QString key,
                                                 std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_key(std::move(key)), m_timeout(timeout) {}

void KeychainCredentialStore::run(
    QKeychain::Job* job, QObject* context,
    const std::function<void(QKeychain::Job*, WriteResult)>& finished) const {
    // The job deletes itself once it has finished, whether anyone still listens or not.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(m_key);

    // The time limit is the job's: whichever comes first answers, the other finds it answered.
    auto* limit = new QTimer(job);
    limit->setSingleShot(true);
    QObject::connect(
        limit, &QTimer::timeout, context, [job, finished, seconds = m_timeout.count() / 1000.0] {
            QObject::disconnect(job, &QKeychain::Job::finished, nullptr, nullptr);
            finished(nullptr,
                     {Status::Unavailable, QStringLiteral("the credential store did not answer "
                                                          "within %1 s")
                                               .arg(seconds)});
        });
    QObject::connect(job, &QKeychain::Job::finished, context, [limit, finished](QKeychain::Job* j) {
        limit->stop();
        switch (j->error()) {
            case QKeychain::NoError:
                finished(j, {Status::Ok, {}});
                break;
            case QKeychain::EntryNotFound:
                finished(j, {Status::NotFound, {}});
                break;
            default:
                finished(j, {Status::Unavailable, j->errorString()});
                break;
        }
    });
    limit->start(m_timeout);
    job->start();
}

void KeychainCredentialStore::read(QObject* context, ReadCallback done) {
    run(new QKeychain::ReadPasswordJob(m_service), context,
        [done = std::move(done)](QKeychain::Job* job, const WriteResult& outcome) {
            ReadResult result{outcome.status, {}, outcome.error};
            if (outcome.status == Status::Ok)
                result.secret = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
            done(std::move(result));
        });
}

void KeychainCredentialStore::write(const QString& secret, QObject* context, WriteCallback done) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(secret);
    run(job, context, [done = std::move(done)](QKeychain::Job*, WriteResult outcome) {
        done(std::move(outcome));
    });
}

void KeychainCredentialStore::remove(QObject* context, WriteCallback done) {
    run(new QKeychain::DeletePasswordJob(m_service), context,
        [done = std::move(done)](QKeychain::Job*, WriteResult outcome) {
            if (outcome.status == Status::NotFound)
                outcome.status = Status::Ok;  // nothing left to remove is no failure
            done(outcome);
        });
}
