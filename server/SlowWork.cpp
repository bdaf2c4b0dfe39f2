/*
 * Runs submitted jobs on a fixed set of threads. `submit` puts a job in the queue under the mutex
 * and wakes one thread; each thread loops in `work`, taking the oldest job and running it outside
 * the lock.
 */
#include "SlowWork.h"

#include "HttpServer.h"

#include <algorithm>
#include <exception>
#include <string>

namespace prane::server {

SlowWork::SlowWork(int threads, std::size_t queued)
    : m_queued(queued)
{
    // At least one thread, even for a count of 0 or less.
    for (int index = 0; index < std::max(1, threads); ++index)
        m_threads.emplace_back([this] { work(); });
}

SlowWork::~SlowWork() { stop(); }

bool SlowWork::submit(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_jobs.size() >= m_queued)
            return false;
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
    return true;
}

void SlowWork::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads) {
        // A second stop, as from the destructor, finds nothing left to join.
        if (thread.joinable())
            thread.join();
    }
}

void SlowWork::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopped || !m_jobs.empty(); });
            // Awake with nothing queued means stopped, with the queue already drained.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        try {
            job();
        } catch (const std::exception& error) {
            logLine(std::string("slow work failed: ") + error.what());
        }
    }
}

}
