/*
 * Turns QtKeychain's asynchronous jobs into blocking calls. read(), write() and remove() each give
 * Thread::run() one function that builds the job and one that makes an answer of the finished job;
 * both run on the keychain thread while the caller waits on a future. When the application object
 * goes away, releaseShared() has end() answer the waiting calls and then lets go of the shared
 * instance. The keychain thread must not make these calls itself, since it would wait for its own
 * event loop.
 */
#include "platform/Keychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutex>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <QScopeGuard>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <mutex>

namespace prane {

namespace {

    KeychainBackend::Status statusOf(const QKeychain::Job& job)
    {
        switch (job.error()) {
        case QKeychain::NoError:
            return KeychainBackend::Status::success;
        case QKeychain::EntryNotFound:
            return KeychainBackend::Status::itemNotFound;
        // A refusal by the keychain and one by the user at the prompt give the same answer.
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            return KeychainBackend::Status::locked;
        case QKeychain::NoBackendAvailable:
            return KeychainBackend::Status::unavailable;
        default:
            return KeychainBackend::Status::failure;
        }
    }

    QMutex sharedLock;
    std::shared_ptr<SecretServiceKeychain> sharedInstance;

    // end() comes before the reset because others may still hold the instance: the destructor then
    // runs later, but their calls already fail at once.
    void releaseShared()
    {
        const QMutexLocker locker(&sharedLock);
        if (sharedInstance)
            sharedInstance->end();
        sharedInstance.reset();
    }

}

struct SecretServiceKeychain::Thread {
    QThread thread;
    // Lives on the thread; jobs are started through it.
    QObject* context = nullptr;
    // Once the application ends, every call still waiting is answered with its failure, and new
    // ones at once: a Secret Service that does not answer holds no one up to its bus timeout.
    std::mutex lock;
    bool ended = false;
    // One entry per blocked caller, guarded by `lock`. It is a list because run() keeps an
    // iterator to its entry, which must stay valid while other calls add and remove theirs.
    std::list<std::function<void()>> waiting;

    // Runs `makeJob` on the keychain thread, starts the job it returns and blocks until the job
    // has finished, answering what `finish` makes of it; `failed` if the application ends first.
    template <class Result>
    Result run(std::function<QKeychain::Job*()> makeJob, std::function<Result(const QKeychain::Job&)> finish,
        Result failed)
    {
        if (!thread.isRunning())
            return failed;
        // Both the finished job and end() may try to answer, and setting a promise twice throws,
        // so the exchange lets only the first through. The answer is shared because a job can
        // finish after its caller has left.
        struct Answer {
            std::promise<Result> promise;
            std::atomic<bool> given = false;
            void give(Result result)
            {
                if (!given.exchange(true))
                    promise.set_value(std::move(result));
            }
        };
        const auto answer = std::make_shared<Answer>();
        std::future<Result> result = answer->promise.get_future();
        typename std::list<std::function<void()>>::iterator entry;
        {
            // The check and the insertion share one lock with end(): either end() finds this
            // entry, or this call sees `ended`. Apart, a call could slip in between and wait
            // unanswered.
            const std::lock_guard guard(lock);
            if (ended)
                return failed;
            entry = waiting.insert(waiting.end(), [answer, failed] { answer->give(failed); });
        }
        // Removes the entry on every way out from here. The lock is not held during the wait, or
        // neither end() nor another call could get in.
        const auto forget = qScopeGuard([&] {
            const std::lock_guard guard(lock);
            waiting.erase(entry);
        });
        const bool queued = QMetaObject::invokeMethod(
            context,
            [context = context, makeJob = std::move(makeJob), finish = std::move(finish), answer] {
                // A call that end() answered while it was queued starts no job, so a write
                // reported as failed this way is not carried out afterwards.
                if (answer->given)
                    return;
                QKeychain::Job* job = makeJob();
                // The job deletes itself once it has finished, so `finish` must take what it needs
                // during the signal.
                job->setAutoDelete(true);
                job->setInsecureFallback(false);
                // With `context` as receiver the answer is made on the keychain thread, which
                // keeps running while the caller is blocked.
                QObject::connect(job, &QKeychain::Job::finished, context,
                    [finish, answer](QKeychain::Job* finished) { answer->give(finish(*finished)); });
                job->start();
            },
            Qt::QueuedConnection);
        if (!queued)
            return failed;
        return result.get();
    }

    void end()
    {
        // Callers woken in this loop need the same lock to remove their entries, so the list does
        // not change until the loop is done.
        const std::lock_guard guard(lock);
        ended = true;
        for (const std::function<void()>& abandon : waiting)
            abandon();
    }
};

namespace SecretService {

    std::optional<bool> defaultCollectionLocked(const QDBusConnection& connection)
    {
        const QString name = QStringLiteral("org.freedesktop.secrets");
        QDBusConnection bus = connection;
        // Asking whether the name is registered first avoids starting a Secret Service just for
        // this question.
        if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(name).value())
            return std::nullopt;
        QDBusMessage alias = QDBusMessage::createMethodCall(name, QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
        alias << QStringLiteral("default");
        // Each of the two calls below may take up to five seconds, so a service that hangs on both
        // holds the thread for about ten.
        const QDBusMessage aliased = bus.call(alias, QDBus::Block, 5000);
        if (aliased.type() != QDBusMessage::ReplyMessage || aliased.arguments().isEmpty())
            return std::nullopt;
        const QString collection = qvariant_cast<QDBusObjectPath>(aliased.arguments().constFirst()).path();
        // The Secret Service answers "/" when the alias names no collection.
        if (collection.isEmpty() || collection == QLatin1String("/"))
            return std::nullopt;
        QDBusMessage property = QDBusMessage::createMethodCall(
            name, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        property << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusMessage locked = bus.call(property, QDBus::Block, 5000);
        if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty())
            return std::nullopt;
        // Properties.Get wraps its value in a variant, which has to be opened before the Boolean
        // can be read.
        return qvariant_cast<QDBusVariant>(locked.arguments().constFirst()).variant().toBool();
    }

}

std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::shared()
{
    const QMutexLocker locker(&sharedLock);
    if (!sharedInstance) {
        sharedInstance = std::make_shared<SecretServiceKeychain>();
        // Runs while the application object is being destroyed, so the thread is not left to
        // static destruction.
        qAddPostRoutine(releaseShared);
    }
    return sharedInstance;
}

SecretServiceKeychain::SecretServiceKeychain()
    : m_thread(std::make_unique<Thread>())
{
    m_thread->thread.setObjectName(QStringLiteral("keychain"));
    // Has no parent, because an object with one cannot be moved to another thread. It is deleted
    // on its own thread when that finishes.
    m_thread->context = new QObject;
    m_thread->context->moveToThread(&m_thread->thread);
    QObject::connect(&m_thread->thread, &QThread::finished, m_thread->context, &QObject::deleteLater);
    m_thread->thread.start();
}

void SecretServiceKeychain::end() { m_thread->end(); }

SecretServiceKeychain::~SecretServiceKeychain()
{
    // Destroying a running QThread aborts the process, so the loop is told to leave and then
    // waited for. A job's handler that is still running delays this.
    m_thread->thread.quit();
    m_thread->thread.wait();
}

KeychainBackend::ReadResult SecretServiceKeychain::read(const QString& service, const QString& account)
{
    // The strings are captured by value, since the functions run on another thread and can outlive
    // this call once end() has answered it.
    return m_thread->run<ReadResult>(
        [service, account] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](const QKeychain::Job& job) {
            Status status = statusOf(job);
            // No Secret Service (another backend answered) counts as unlocked.
            if (status == Status::itemNotFound
                && SecretService::defaultCollectionLocked(QDBusConnection::sessionBus()) == true)
                status = Status::locked;
            const auto& read = static_cast<const QKeychain::ReadPasswordJob&>(job);
            // The data is filled in only on success; for any other status it is empty.
            return ReadResult { status, status == Status::success ? read.binaryData() : QByteArray() };
        },
        ReadResult {});
}

KeychainBackend::Status SecretServiceKeychain::write(
    const QString& service, const QString& account, const QByteArray& data)
{
    return m_thread->run<Status>(
        [service, account, data] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setBinaryData(data);
            return job;
        },
        [](const QKeychain::Job& job) { return statusOf(job); }, Status::failure);
}

KeychainBackend::Status SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    // Only read() checks for a locked collection, so here a missing item is passed on just as the
    // job reports it.
    return m_thread->run<Status>(
        [service, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        },
        [](const QKeychain::Job& job) { return statusOf(job); }, Status::failure);
}

}
