#pragma once

#include <QDeadlineTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace prane::testing {

// Keeps every thread of `pool` busy until release() (or its destruction), so that work handed to
// the pool meanwhile waits: a test sees the caller's loop go on while that work has not run, which
// work done on the caller's thread would not allow.
class HeldWorkerPool {
public:
    explicit HeldWorkerPool(QThreadPool& pool)
    {
        for (int index = 0; index < pool.maxThreadCount(); ++index) {
            pool.start([held = m_held] {
                // Given up after a generous limit, should the test never let go.
                const QDeadlineTimer limit(60000);
                while (*held && !limit.hasExpired())
                    QThread::msleep(1);
            });
        }
    }
    ~HeldWorkerPool() { release(); }
    HeldWorkerPool(const HeldWorkerPool&) = delete;
    HeldWorkerPool& operator=(const HeldWorkerPool&) = delete;

    void release() { *m_held = false; }

private:
    std::shared_ptr<std::atomic<bool>> m_held = std::make_shared<std::atomic<bool>>(true);
};

}
