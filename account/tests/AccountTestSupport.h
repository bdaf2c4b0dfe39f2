#pragma once

#include "account/AccountClient.h"
#include "account/AccountClientError.h"
#include "account/AccountSessionVault.h"
#include "platform/Keychain.h"
#include "testing/MemoryKeychain.h"
#include "testing/MemorySessionVault.h"
#include "wire/AccountHTTPError.h"

#include <QEventLoop>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace prane::testing {

// Opened once; every reply held behind it goes out then.
class Gate : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    void open()
    {
        isOpen = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// A wire that records every request and answers from the test's function on a later turn of the
// event loop, so concurrent callers interleave as they would over the network.
class ScriptedWire {
public:
    struct Reply {
        // `heldBy`: answered only once the gate is open; `failure`: thrown instead of answering.
        Reply(int status = 200, QByteArray body = {}, Gate* heldBy = nullptr,
            std::exception_ptr failure = nullptr)
            : status(status)
            , body(std::move(body))
            , heldBy(heldBy)
            , failure(std::move(failure))
        {
        }
        int status;
        QByteArray body;
        Gate* heldBy;
        std::exception_ptr failure;
    };
    using Script = std::function<Reply(const AccountWireRequest&)>;

    std::vector<AccountWireRequest> requests;
    Script script;

    AccountWire wire()
    {
        return [this](AccountWireRequest request) -> QCoro::Task<AccountWireResponse> {
            requests.push_back(request);
            const Reply reply = script ? script(request) : Reply {};
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await qCoro(&turn, &QTimer::timeout);
            if (reply.heldBy && !reply.heldBy->isOpen)
                co_await qCoro(reply.heldBy, &Gate::opened);
            if (reply.failure)
                std::rethrow_exception(reply.failure);
            co_return AccountWireResponse { reply.body, reply.status };
        };
    }

    // Requests whose path (below the base) is `path`.
    int count(const QString& path) const
    {
        int found = 0;
        for (const AccountWireRequest& request : requests)
            found += request.url.path().endsWith(QLatin1Char('/') + path);
        return found;
    }
};

inline QByteArray header(const AccountWireRequest& request, const QByteArray& name)
{
    for (const auto& [key, value] : request.headers) {
        if (key == name)
            return value;
    }
    return {};
}

inline AccountJSON bodyOf(const AccountWireRequest& request)
{
    return request.body ? AccountJSON::parse(*request.body) : AccountJSON();
}

namespace detail {

    template <class T>
    QCoro::Task<void> settle(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error,
        bool& done, QEventLoop& loop)
    {
        try {
            result = co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }

    inline QCoro::Task<void> settle(QCoro::Task<void>& task, std::optional<bool>& result,
        std::exception_ptr& error, bool& done, QEventLoop& loop)
    {
        try {
            co_await task;
            result = true;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    }

}

// Runs the event loop until the task has finished; answers its result or throws its failure.
// (QCoro's own waitFor swallows a failure and never returns.)
template <class T> T awaitTask(QCoro::Task<T>& task)
{
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(120000);
    auto runner = detail::settle(task, result, error, done, loop);
    if (!done)
        loop.exec();
    if (!done)
        throw std::runtime_error("the task did not finish");
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

template <class T> T awaitTask(QCoro::Task<T>&& task) { return awaitTask(task); }

// The case of the AccountClientError that `run` throws; fails the test for any other outcome.
template <class Run> std::optional<AccountClientError::Case> accountErrorOf(Run&& run)
{
    try {
        run();
    } catch (const AccountClientError& error) {
        return error.errorCase();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

template <class Run> std::optional<AccountHTTPError> httpErrorOf(Run&& run)
{
    try {
        run();
    } catch (const AccountHTTPError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "another error: " << error.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no error";
    return std::nullopt;
}

}
