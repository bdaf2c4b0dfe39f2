#include "server/WindowBudget.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

// Against a budget that never forgets a key: the same answer for every take, over random keys and
// times that move on by random steps, with jumps past the window; only the keys whose window is
// still open are held.
TEST(WindowBudgetTest, ForgettingOldKeysChangesNoAnswer)
{
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u }) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const int allowed = 1 + int(random() % 4);
        const std::int64_t window = 1 + std::int64_t(random() % 20);
        prane::server::WindowBudget budget(allowed, window);
        struct Spent {
            std::int64_t start = 0;
            int count = 0;
        };
        std::map<std::string, Spent> reference;
        std::int64_t now = 1000;
        for (int step = 0; step < 20000; ++step) {
            const unsigned roll = random() % 100;
            if (roll < 20)
                now += 1;
            else if (roll == 20)
                now += window + std::int64_t(random() % 3);
            // Few keys, then many.
            const unsigned keys = step < 10000 ? 12 : 400;
            const std::string key = "user-" + std::to_string(random() % keys);

            std::optional<std::int64_t> expected;
            Spent& spent = reference[key];
            if (spent.start + window <= now)
                spent = Spent { now, 0 };
            if (spent.count >= allowed)
                expected = std::max<std::int64_t>(1, spent.start + window - now);
            else
                ++spent.count;

            ASSERT_EQ(budget.take(key, now), expected) << "step " << step << " key " << key;
            std::size_t live = 0;
            for (const auto& [name, each] : reference)
                live += each.start + window > now ? 1 : 0;
            ASSERT_EQ(budget.held(), live) << "step " << step;
        }
    }
}

// A clock set back leaves the start of a past window behind a later one; when that old start is
// forgotten, the key's window that began since is kept, with what it spent.
TEST(WindowBudgetTest, AWindowBegunAfterAClockStepBackIsKept)
{
    prane::server::WindowBudget budget(1, 5);
    EXPECT_EQ(budget.take("k", 100), std::nullopt);
    EXPECT_EQ(budget.take("j", 103), std::nullopt);
    EXPECT_EQ(budget.take("k", 106), std::nullopt);
    EXPECT_EQ(budget.take("l", 104), std::nullopt);
    EXPECT_EQ(budget.take("l", 109), std::nullopt);
    EXPECT_EQ(budget.take("k", 112), std::nullopt);
    EXPECT_EQ(budget.take("l", 113), 1);
}
