#include "ui-kit/time/MinuteTimer.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace prane {
namespace {

    TEST(MinuteTimer, WaitsForTheNextMinuteOfTheClockOrOfACountdown)
    {
        const auto at = [](double unixSeconds) { return Date::fromUnixSeconds(unixSeconds); };
        struct Row {
            double now;
            QList<Date> anchors;
            int wait;
        };
        const Row rows[] = {
            { 120.0, {}, 60005 },
            { 125.5, {}, 54505 },
            // Counting down to 200.25: the text changes at 140.25, 80 s before it.
            { 125.5, { at(200.25) }, 14755 },
            // Counting up from 100.25: at 160.25.
            { 125.5, { at(100.25) }, 34755 },
            // The clock's minute comes first.
            { 179.0, { at(200.25) }, 1005 },
            // On one of the countdown's minutes its next is a minute away, after the clock's.
            { 140.25, { at(200.25) }, 39755 },
        };
        for (const Row& row : rows)
            EXPECT_EQ(MinuteTimer::wait(at(row.now), row.anchors), row.wait) << row.now;
    }

    TEST(MinuteTimer, RunsOnlyWhileTheWidgetIsShown)
    {
        QWidget widget;
        int updates = 0;
        MinuteTimer timer(&widget, [&] { ++updates; });
        EXPECT_FALSE(timer.armed());
        widget.show();
        EXPECT_TRUE(timer.armed());
        EXPECT_EQ(updates, 1) << "shown again, the texts catch up at once";
        widget.hide();
        EXPECT_FALSE(timer.armed());
        timer.restart();
        EXPECT_FALSE(timer.armed());
        widget.show();
        EXPECT_TRUE(timer.armed());
        EXPECT_EQ(updates, 2);
    }

    // A reading renewed by a tick, off the system clock by part of a minute: each tick that passes the
    // clock's minute or a countdown's updates, one that goes back too, and no other.
    TEST(MinuteTimer, UpdatesOnTheFirstTickPastTheMinuteOfTheClockItReads)
    {
        QWidget widget;
        Date reading = Date::fromUnixSeconds(59.6);
        int updates = 0;
        MinuteTimer timer(
            &widget, [&] { ++updates; }, [] { return QList<Date> { Date::fromUnixSeconds(75) }; });
        timer.setClock([&] { return reading; });
        widget.show();
        ASSERT_EQ(updates, 1);
        struct Step {
            double at;
            int updates;
        };
        const Step steps[] = { { 59.9, 1 }, { 60.05, 2 }, { 74.9, 2 }, { 75.0, 3 }, { 119.0, 3 },
            { 120.2, 4 }, { 100.0, 5 }, { 100.5, 5 } };
        for (const Step& step : steps) {
            reading = Date::fromUnixSeconds(step.at);
            timer.clockMoved();
            EXPECT_EQ(updates, step.updates) << step.at;
        }
        widget.hide();
        reading = Date::fromUnixSeconds(200);
        timer.clockMoved();
        EXPECT_EQ(updates, 5) << "hidden, nothing is updated";
    }
}
}
