#pragma once

#include "sync/SyncReplica.h"
#include "wire/AccountHTTPError.h"
#include "wire/AccountJSON.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace prane {

// A failure that is not an HTTP answer, as a dropped connection is.
struct ConnectionLost : std::exception { };

// Runs the event loop until `task` ends; answers its result or rethrows its failure
// (QCoro::waitFor would wait forever for a task that throws).
template <typename T> T finish(QCoro::Task<T> task)
{
    bool done = false;
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    const auto watch = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                result = true;
            } else {
                result = co_await task;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    auto watching = watch();
    const QDeadlineTimer limit(60000);
    while (!done && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (!done) {
        ADD_FAILURE() << "the task did not end";
        throw ConnectionLost();
    }
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// Answers the replica's requests from a script, in order, and records what was asked. A step can
// hold its answer until release(), so a test can act while the replica waits.
class ScriptedTransport : public QObject {
    Q_OBJECT

public:
    struct Request {
        QString method;
        QString path;
        std::optional<AccountJSON> body;
        QString line() const { return method + QLatin1Char(' ') + path; }
    };

    // The next request must be `method` `path`; `answer` makes the reply or throws.
    void expect(QString method, QString path, std::function<AccountJSON()> answer, bool hold = false)
    {
        m_steps.append({ std::move(method), std::move(path), std::move(answer), hold });
    }
    void reply(QString method, QString path, AccountJSON answer, bool hold = false)
    {
        expect(
            std::move(method), std::move(path), [answer] { return answer; }, hold);
    }
    void fail(QString method, QString path, int status, QString code, bool hold = false)
    {
        expect(
            std::move(method), std::move(path),
            [=]() -> AccountJSON { throw AccountHTTPError(status, code); }, hold);
    }

    ReplicaTransport transport()
    {
        return [this](QString method, QString path, std::optional<AccountJSON> body) {
            return answer(this, { std::move(method), std::move(path), std::move(body) });
        };
    }

    bool holding() const { return m_holding; }
    // Lets the held request answer and waits until the replica has gone on, to its end or to
    // the next held request.
    void release()
    {
        const int reached = m_holdsReached;
        Q_EMIT released();
        QDeadlineTimer limit(30000);
        while (m_holding && m_holdsReached == reached && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(m_holding && m_holdsReached == reached) << "the replica did not go on";
    }
    int remaining() const { return int(m_steps.size()); }
    QList<Request> requests;

    QStringList lines() const
    {
        QStringList result;
        for (const Request& request : requests)
            result.append(request.line());
        return result;
    }

Q_SIGNALS:
    void released();

private:
    struct Step {
        QString method;
        QString path;
        std::function<AccountJSON()> answer;
        bool hold;
    };

    static QCoro::Task<AccountJSON> answer(ScriptedTransport* self, Request request)
    {
        self->requests.append(request);
        if (self->m_steps.isEmpty()) {
            ADD_FAILURE() << "unexpected request " << request.line().toStdString();
            throw ConnectionLost();
        }
        const Step step = self->m_steps.takeFirst();
        EXPECT_EQ(request.line(), step.method + QLatin1Char(' ') + step.path);
        if (step.hold) {
            self->m_holding = true;
            ++self->m_holdsReached;
            co_await qCoro(self, &ScriptedTransport::released);
            self->m_holding = false;
        }
        co_return step.answer();
    }

    QList<Step> m_steps;
    bool m_holding = false;
    int m_holdsReached = 0;
};

}
