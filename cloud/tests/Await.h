/*
 * Runs a task to its end from ordinary test code. An inner coroutine catches what the task throws,
 * so the wait ends normally, and the exception is then rethrown to the caller.
 */
#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>

namespace prane::testing {

// QCoro::waitFor, for tasks that may throw: waitFor itself never returns when the task throws.
template <typename T> T await(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    auto caught = [&]() -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        co_return std::nullopt;
    };
    std::optional<T> result = QCoro::waitFor(caught());
    if (failure)
        std::rethrow_exception(failure);
    // An empty result comes only with a failure, which was rethrown above.
    return std::move(*result);
}

// There is no std::optional<void>, so tasks without a result need this overload.
inline void await(QCoro::Task<void> task)
{
    std::exception_ptr failure;
    auto caught = [&]() -> QCoro::Task<bool> {
        try {
            co_await task;
        } catch (...) {
            failure = std::current_exception();
        }
        co_return true;
    };
    QCoro::waitFor(caught());
    if (failure)
        std::rethrow_exception(failure);
}

}
