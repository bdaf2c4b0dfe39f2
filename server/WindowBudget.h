#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace prane::server {

// How often each key (an account) may do something within a fixed window of seconds; thread-safe,
// in memory, one process's count. A key is forgotten once its window has passed, in the order the
// windows started, so what is held is the live keys and a take costs the same however many there are.
class WindowBudget {
public:
    WindowBudget(int allowed, std::int64_t window)
        : m_allowed(allowed)
        , m_window(window)
    {
    }

    // Takes one of the key's budget at `now`: nothing when it was there, else the seconds until the
    // window ends.
    std::optional<std::int64_t> take(const std::string& key, std::int64_t now)
    {
        std::lock_guard lock(m_mutex);
        while (!m_starts.empty() && m_starts.front().first + m_window <= now) {
            const auto found = m_spent.find(m_starts.front().second);
            if (found != m_spent.end() && found->second.start == m_starts.front().first)
                m_spent.erase(found);
            m_starts.pop_front();
        }
        const auto [entry, fresh] = m_spent.try_emplace(key);
        Spent& spent = entry->second;
        if (fresh || spent.start + m_window <= now) {
            spent = Spent { now, 0 };
            m_starts.emplace_back(now, key);
        }
        if (spent.count >= m_allowed)
            return std::max<std::int64_t>(1, spent.start + m_window - now);
        ++spent.count;
        return std::nullopt;
    }

    // Keys held now.
    std::size_t held()
    {
        std::lock_guard lock(m_mutex);
        return m_spent.size();
    }

private:
    struct Spent {
        std::int64_t start = 0;
        int count = 0;
    };
    int m_allowed;
    std::int64_t m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, Spent> m_spent;
    // When each held key's window started, oldest first.
    std::deque<std::pair<std::int64_t, std::string>> m_starts;
};

}
