/*
 * Counts the processors open to this process and spreads indexed calls over threads, joining every
 * helper before a failure is rethrown, so that `work` and the captured locals outlive their use.
 */
#include "planner-core/Parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace prane::Parallel {

std::size_t usableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::size_t(std::max(1, CPU_COUNT(&set)));
    // `hardware_concurrency` may return 0 when the count is unknown, hence the floor of one.
    return std::max(1u, std::thread::hardware_concurrency());
}

void forEachIndex(std::size_t count, const std::function<void(std::size_t index)>& work)
{
    // One slot per index lets the threads store failures without a lock; an exception leaving a
    // thread's function would end the process.
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(count);
    for (std::size_t index = 1; index < count; ++index) {
        // Without a thread of its own, a call runs here.
        try {
            helpers.emplace_back(run, index);
        } catch (const std::system_error&) {
            run(index);
        }
    }
    if (count > 0)
        run(0);
    for (std::thread& helper : helpers)
        helper.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}

}
