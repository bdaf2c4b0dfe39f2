#pragma once

#include "HttpMessage.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace prane::server {

// Requests that wait for an account's change log to move, held off the database workers: each is
// answered {"changed":true} when a commit names its account, {"changed":false} when its time is up
// or the service stops. A waiter costs no connection to the database and no thread.
//
// A commit between a request's read of the head and its wait is not lost: the request takes a mark
// before it reads, and a wait whose mark is stale is answered at once. Marks are kept per bucket of
// accounts, so memory stays fixed; another account in the bucket only wakes a waiter early.
class ChangeWaiters {
public:
    // The database's notice channel that names an account whose log moved.
    static constexpr const char* channel = "divavozaz_changes";

    // `perAccount` waiters an account may hold; one more ends its oldest (a device that reconnected
    // leaves its old request behind until then).
    explicit ChangeWaiters(std::size_t perAccount = 16);
    ~ChangeWaiters();
    ChangeWaiters(const ChangeWaiters&) = delete;
    ChangeWaiters& operator=(const ChangeWaiters&) = delete;

    // Taken before the head is read.
    std::uint64_t mark(const std::string& userId) const;
    // Holds `later` until a commit names `userId` or `wait` has passed.
    void wait(const std::string& userId, std::uint64_t mark, std::chrono::milliseconds wait, Later later);
    // A commit moved the account's log, in this process or another on the same database.
    void committed(const std::string& userId);
    // Commits may have gone unheard (the database's notices were cut off): every waiter is answered
    // as changed, and looks for itself.
    void wakeAll();
    // Answers every waiter as unchanged and each later wait at once.
    void stop();

    std::size_t waiting() const;

    static HttpResponse answer(bool changed);

private:
    using Clock = std::chrono::steady_clock;
    struct Waiter {
        std::uint64_t id = 0;
        Later later;
        std::multimap<Clock::time_point, std::pair<std::string, std::uint64_t>>::iterator deadline;
    };

    std::size_t bucket(const std::string& userId) const;
    // Takes the account's waiters out (under the lock), to be answered outside it.
    std::vector<Later> takeLocked(const std::string& userId);
    std::vector<Later> takeAllLocked();
    void expire();

    std::size_t m_perAccount;
    std::array<std::atomic<std::uint64_t>, 4096> m_marks {};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unordered_map<std::string, std::vector<Waiter>> m_waiters;
    std::multimap<Clock::time_point, std::pair<std::string, std::uint64_t>> m_deadlines;
    std::size_t m_count = 0;
    std::uint64_t m_nextId = 1;
    bool m_stopped = false;
    std::thread m_timer;
};

}
