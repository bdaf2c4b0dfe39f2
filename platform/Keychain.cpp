#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <future>

namespace prane {

namespace {

    KeychainBackend::Status statusOf(const QKeychain::Job& job)
    {
        switch (job.error()) {
        case QKeychain::NoError:
            return KeychainBackend::Status::success;
        case QKeychain::EntryNotFound:
            return KeychainBackend::Status::itemNotFound;
        default:
            return KeychainBackend::Status::failure;
        }
    }

    QMutex sharedLock;
    std::shared_ptr<SecretServiceKeychain> sharedInstance;

    void releaseShared()
    {
        const QMutexLocker locker(&sharedLock);
        sharedInstance.reset();
    }

}

struct SecretServiceKeychain::Thread {
    QThread thread;
    // Lives on the thread; jobs are started through it.
    QObject* context = nullptr;

    // Runs `makeJob` on the keychain thread, starts the job it returns and blocks until the job
    // has finished, answering what `finish` makes of it.
    template <class Result>
    Result run(const std::function<QKeychain::Job*()>& makeJob,
        const std::function<Result(const QKeychain::Job&)>& finish, Result failed)
    {
        if (!thread.isRunning())
            return failed;
        std::promise<Result> promise;
        std::future<Result> result = promise.get_future();
        const bool queued = QMetaObject::invokeMethod(
            context,
            [&] {
                QKeychain::Job* job = makeJob();
                job->setAutoDelete(true);
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished, context,
                    [&promise, &finish](QKeychain::Job* finished) { promise.set_value(finish(*finished)); });
                job->start();
            },
            Qt::QueuedConnection);
        if (!queued)
            return failed;
        return result.get();
    }
};

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::shared()
{
    const QMutexLocker locker(&sharedLock);
    if (!sharedInstance) {
        sharedInstance = std::make_shared<SecretServiceKeychain>();
        qAddPostRoutine(releaseShared);
    }
    return sharedInstance;
}

SecretServiceKeychain::SecretServiceKeychain()
    : m_thread(std::make_unique<Thread>())
{
    m_thread->thread.setObjectName(QStringLiteral("keychain"));
    m_thread->context = new QObject;
    m_thread->context->moveToThread(&m_thread->thread);
    QObject::connect(&m_thread->thread, &QThread::finished, m_thread->context, &QObject::deleteLater);
    m_thread->thread.start();
}

SecretServiceKeychain::~SecretServiceKeychain()
{
    m_thread->thread.quit();
    m_thread->thread.wait();
}

KeychainBackend::ReadResult SecretServiceKeychain::read(const QString& service, const QString& account)
{
    return m_thread->run<ReadResult>(
        [&] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](const QKeychain::Job& job) {
            const Status status = statusOf(job);
            const auto& read = static_cast<const QKeychain::ReadPasswordJob&>(job);
            return ReadResult { status, status == Status::success ? read.binaryData() : QByteArray() };
        },
        ReadResult {});
}

KeychainBackend::Status SecretServiceKeychain::write(
    const QString& service, const QString& account, const QByteArray& data)
{
    return m_thread->run<Status>(
        [&] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setBinaryData(data);
            return job;
        },
        [](const QKeychain::Job& job) { return statusOf(job); }, Status::failure);
}

KeychainBackend::Status SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    return m_thread->run<Status>(
        [&] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](const QKeychain::Job& job) { return statusOf(job); }, Status::failure);
}

}
