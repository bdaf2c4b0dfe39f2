#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace prane {

// The threads of onWorkerThread: a pool apart from Qt's global one, which Qt's own image drawing
// waits for on the window's thread, so that long work here never holds up a paint.
inline QThreadPool& workerPool()
{
    static QThreadPool pool;
    return pool;
}

// Runs `work` on a thread of workerPool() and resumes the caller on its own thread with the result,
// or the failure it threw, so that long work (decoding, parsing) never stops the caller's event
// loop. The work keeps what it needs: a caller dropped meanwhile leaves it to finish on its own.
template <typename Work> QCoro::Task<std::invoke_result_t<Work&>> onWorkerThread(Work work)
{
    using Result = std::invoke_result_t<Work&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result {};
        std::exception_ptr failure;
    };
    const auto outcome = std::make_shared<Outcome>();
    const auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    // Shared, so that work holding what cannot be copied still makes a copyable job.
    const auto job = std::make_shared<Work>(std::move(work));
    workerPool().start([job, outcome, promise] {
        try {
            if constexpr (std::is_void_v<Result>)
                (*job)();
            else
                outcome->result.emplace((*job)());
        } catch (...) {
            outcome->failure = std::current_exception();
        }
        promise->finish();
    });
    co_await done;
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome->result);
}

}
