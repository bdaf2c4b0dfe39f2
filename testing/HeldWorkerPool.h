#pragma once

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace prane::testing {

// Keeps every thread of `pool` busy until release() (or its destruction), so that work handed to
// the pool meanwhile waits: a test sees the caller's loop go on while that work has not run, which
// work done on the caller's thread would not allow.
class HeldWorkerPool {
public:
    explicit HeldWorkerPool(QThreadPool& pool)
    {
        for (int index = 0; index < pool.maxThreadCount(); ++index) {
            pool.start([hold = m_hold] {
                std::unique_lock lock(hold->mutex);
                // Given up after a generous limit, should the test never let go.
                hold->changed.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
            });
        }
    }
    ~HeldWorkerPool() { release(); }
    HeldWorkerPool(const HeldWorkerPool&) = delete;
    HeldWorkerPool& operator=(const HeldWorkerPool&) = delete;

    void release()
    {
        {
            const std::lock_guard lock(m_hold->mutex);
            m_hold->released = true;
        }
        m_hold->changed.notify_all();
    }

private:
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
    };
    std::shared_ptr<Hold> m_hold = std::make_shared<Hold>();
};

}
