#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace prane::server {

// How often each key (an account) may do something within a fixed window of seconds; thread-safe,
// in memory, one process's count. Keys whose window has passed are forgotten once many are held.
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
        if (m_spent.size() > 65536)
            std::erase_if(m_spent, [&](const auto& entry) { return entry.second.start + m_window <= now; });
        Spent& spent = m_spent[key];
        if (spent.start + m_window <= now)
            spent = Spent { now, 0 };
        if (spent.count >= m_allowed)
            return std::max<std::int64_t>(1, spent.start + m_window - now);
        ++spent.count;
        return std::nullopt;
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
};

}
