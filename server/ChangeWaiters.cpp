/*
 * Parks requests until their account changes, their time runs out or the service stops. Each
 * waiter sits in two places, its account's list and the queue of deadlines, which change together
 * under one mutex. A commit raises the account's mark and takes its waiters out of both, stopping
 * takes out all of them, and a timer thread takes out those whose deadline has passed. Answers are
 * given after the mutex is released, so that they do not hold up callers that need it.
 */
#include "ChangeWaiters.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace prane::server {

// At least one place, since wait takes the front of a full list and an empty list has none. The
// timer member is declared last, so its thread starts when the rest is ready.
ChangeWaiters::ChangeWaiters(std::size_t perAccount)
    : m_perAccount(std::max<std::size_t>(1, perAccount))
    , m_timer([this] { expire(); })
{
}

ChangeWaiters::~ChangeWaiters()
{
    // Must come before the join: the thread ends only once `m_stopped` is set.
    stop();
    m_timer.join();
}

HttpResponse ChangeWaiters::answer(bool changed)
{
    HttpResponse response = HttpResponse::json(200, changed ? "{\"changed\":true}" : "{\"changed\":false}");
    response.setHeader("Cache-Control", "no-store");
    return response;
}

std::size_t ChangeWaiters::bucket(const std::string& userId) const
{
    return std::hash<std::string>()(userId) % m_marks.size();
}

std::uint64_t ChangeWaiters::mark(const std::string& userId) const
{
    return m_marks[bucket(userId)].load();
}

std::size_t ChangeWaiters::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

void ChangeWaiters::wait(const std::string& userId, std::uint64_t mark, std::chrono::milliseconds wait, Later later)
{
    std::optional<bool> now;
    Later evicted;
    {
        std::lock_guard lock(m_mutex);
        // Checked first, because after a stop the timer thread is gone and a waiter entered now
        // would never be answered.
        if (m_stopped) {
            now = false;
        } else if (m_marks[bucket(userId)].load() != mark) {
            // The mark is compared under the same lock that committed raises it under, so a commit
            // falls either before this check or after the waiter is listed, where it finds it.
            now = true;
        } else {
            std::vector<Waiter>& list = m_waiters[userId];
            if (list.size() >= m_perAccount) {
                m_deadlines.erase(list.front().deadline);
                evicted = std::move(list.front().later);
                list.erase(list.begin());
                --m_count;
            }
            const Clock::time_point until = Clock::now() + wait;
            const std::uint64_t id = m_nextId++;
            const auto deadline = m_deadlines.emplace(until, std::pair(userId, id));
            list.push_back(Waiter { id, std::move(later), deadline });
            ++m_count;
            // The timer sleeps until the earliest deadline, so it needs waking only when this one
            // comes first.
            if (deadline == m_deadlines.begin())
                m_changed.notify_one();
        }
    }
    if (evicted.answer)
        evicted.answer(answer(false));
    if (now)
        later.answer(answer(*now));
}

std::vector<Later> ChangeWaiters::takeLocked(const std::string& userId)
{
    std::vector<Later> taken;
    const auto found = m_waiters.find(userId);
    if (found == m_waiters.end())
        return taken;
    for (Waiter& waiter : found->second) {
        m_deadlines.erase(waiter.deadline);
        taken.push_back(std::move(waiter.later));
    }
    m_count -= found->second.size();
    m_waiters.erase(found);
    return taken;
}

std::vector<Later> ChangeWaiters::takeAllLocked()
{
    std::vector<Later> taken;
    taken.reserve(m_count);
    for (auto& [user, list] : m_waiters) {
        for (Waiter& waiter : list)
            taken.push_back(std::move(waiter.later));
    }
    m_waiters.clear();
    m_deadlines.clear();
    m_count = 0;
    return taken;
}

void ChangeWaiters::committed(const std::string& userId)
{
    std::vector<Later> woken;
    {
        std::lock_guard lock(m_mutex);
        ++m_marks[bucket(userId)];
        woken = takeLocked(userId);
    }
    for (Later& later : woken)
        later.answer(answer(true));
}

void ChangeWaiters::wakeAll()
{
    std::vector<Later> woken;
    {
        std::lock_guard lock(m_mutex);
        for (std::atomic<std::uint64_t>& mark : m_marks)
            ++mark;
        woken = takeAllLocked();
    }
    for (Later& later : woken)
        later.answer(answer(true));
}

void ChangeWaiters::stop()
{
    std::vector<Later> ended;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        ended = takeAllLocked();
    }
    m_changed.notify_all();
    for (Later& later : ended)
        later.answer(answer(false));
}

void ChangeWaiters::expire()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopped) {
        if (m_deadlines.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point first = m_deadlines.begin()->first;
        if (Clock::now() < first) {
            m_changed.wait_until(lock, first);
            continue;
        }
        std::vector<Later> due;
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= Clock::now()) {
            // A copy, because the next line erases the entry it is read from.
            const auto [user, id] = m_deadlines.begin()->second;
            m_deadlines.erase(m_deadlines.begin());
            const auto found = m_waiters.find(user);
            if (found == m_waiters.end())
                continue;
            std::vector<Waiter>& list = found->second;
            const auto waiter
                = std::find_if(list.begin(), list.end(), [id = id](const Waiter& each) { return each.id == id; });
            if (waiter != list.end()) {
                due.push_back(std::move(waiter->later));
                list.erase(waiter);
                --m_count;
            }
            if (list.empty())
                m_waiters.erase(found);
        }
        // Waiters may come and go while the answers are given, so the outer loop looks at
        // `m_stopped` and the deadlines afresh.
        lock.unlock();
        for (Later& later : due)
            later.answer(answer(false));
        lock.lock();
    }
}

}
