#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace prane::server {

// A few threads for slow computations (password hashes) beside the database workers, with a bounded
// queue, so that a flood of them waits here, or is refused, rather than holding a connection.
class SlowWork {
public:
    SlowWork(int threads, std::size_t queued);
    ~SlowWork();
    SlowWork(const SlowWork&) = delete;
    SlowWork& operator=(const SlowWork&) = delete;

    // False when the queue is full or the work has stopped.
    bool submit(std::function<void()> job);
    // Runs what is queued, then ends the threads.
    void stop();

private:
    void work();

    std::size_t m_queued;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopped = false;
    std::vector<std::thread> m_threads;
};

}
