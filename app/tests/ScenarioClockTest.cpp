#include "app/ScenarioClock.h"
#include "testing/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Scenario time runs at wall speed, so readings are compared within a second.
void expectNear(Date actual, double unixSeconds)
{
    EXPECT_NEAR(actual.unixSeconds(), unixSeconds, 1.0) << actual.unixSeconds();
}

}

TEST(ScenarioClock, FollowsTheWallClockWithoutControl)
{
    ScenarioClock clock;
    expectNear(clock.now(), Date::now().unixSeconds());
    clock.setControlFile(makeTemporaryFolder() + QStringLiteral("/missing"));
    expectNear(clock.now(), Date::now().unixSeconds());
}

// Each step writes the control file (or removes it), then reads the clock. Between steps the test
// moves the clock elsewhere by hand, as the smoke test does, so a step that must not jump shows it.
TEST(ScenarioClock, AppliesEachNewTimestampOnce)
{
    const double eight = 1893484800; // 2030-01-01T08:00:00Z
    const double elsewhere = 1000000000;
    const struct {
        const char* name;
        std::optional<QByteArray> file;
        bool jumps;
    } steps[] = {
        { "first timestamp", QByteArray("2030-01-01T08:00:00Z"), true },
        { "same text with spaces and a line end", QByteArray("  2030-01-01T08:00:00Z \n"), false },
        { "not a timestamp", QByteArray("tomorrow"), false },
        { "a date alone", QByteArray("2030-01-01"), false },
        { "the first text again", QByteArray("2030-01-01T08:00:00Z"), false },
        { "the same instant in another spelling", QByteArray("2030-01-01T16:00:00+08:00"), true },
        { "file removed", std::nullopt, false },
        { "back to the first text", QByteArray("2030-01-01T08:00:00Z\n"), true },
    };
    const QString control = makeTemporaryFolder() + QStringLiteral("/clock.txt");
    ScenarioClock clock;
    clock.setControlFile(control);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock.setAnchor(Date::fromUnixSeconds(elsewhere));
        clock.setWallAnchor(Date::now());
        if (step.file)
            writeFile(control, *step.file);
        else
            QFile::remove(control);
        expectNear(clock.now(), step.jumps ? eight : elsewhere);
        // Later readings run on from there.
        expectNear(clock.now(), step.jumps ? eight : elsewhere);
    }
}
