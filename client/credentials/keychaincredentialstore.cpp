#include "credentials/keychaincredentialstore.h"

#include <qt5keychain/keychain.h>
#include <QEventLoop>
#include <QTimer>

KeychainCredentialStore::KeychainCredentialStore(QString service, QString key,
                                                 std::chrono::milliseconds timeout)
    : m_service(std::move(service)), m_key(std::move(key)), m_timeout(timeout) {}

CredentialStore::Status KeychainCredentialStore::run(QKeychain::Job& job, QString* error) const {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(m_key);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(m_timeout);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        if (error)
            *error = QStringLiteral("the credential store did not answer within %1 s")
                         .arg(m_timeout.count() / 1000.0);
        // The job may still finish later: from then on it deletes itself.
        job.setAutoDelete(true);
        return Status::Unavailable;
    }
    switch (job.error()) {
        case QKeychain::NoError:
            return Status::Ok;
        case QKeychain::EntryNotFound:
            return Status::NotFound;
        default:
            if (error)
                *error = job.errorString();
            return Status::Unavailable;
    }
}

namespace {

// Deletes a job that has finished; one still running was handed over to autoDelete.
template <class Job>
void release(Job* job) {
    if (!job->autoDelete())
        delete job;
}

}  // namespace

CredentialStore::ReadResult KeychainCredentialStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    ReadResult result;
    result.status = run(*job, &result.error);
    if (result.status == Status::Ok)
        result.secret = job->textData();
    release(job);
    return result;
}

CredentialStore::Status KeychainCredentialStore::write(const QString& secret, QString* error) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(secret);
    const Status status = run(*job, error);
    release(job);
    return status;
}

CredentialStore::Status KeychainCredentialStore::remove(QString* error) {
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    Status status = run(*job, error);
    release(job);
    return status == Status::NotFound ? Status::Ok : status;
}
