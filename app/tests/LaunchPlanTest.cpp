#include "app/LaunchPlan.h"
#include "platform/Bundle.h"
#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QString executable = QStringLiteral("/opt/divavozaz/bin/divavozaz");

QStringList arguments(std::initializer_list<const char*> options)
{
    QStringList list { executable };
    for (const char* option : options)
        list << QString::fromUtf8(option);
    return list;
}

}

TEST(LaunchPlan, IsolationTable)
{
    const struct {
        bool qa;
        bool staging;
        std::optional<bool> publicBeta;
        std::optional<bool> isolated; // empty: refused
    } rows[] = {
        { false, false, std::nullopt, false },
        { false, false, false, false },
        { false, false, true, std::nullopt },
        { false, true, std::nullopt, false },
        { false, true, false, false },
        { false, true, true, std::nullopt },
        { true, false, std::nullopt, true },
        { true, false, false, true },
        { true, false, true, std::nullopt },
        { true, true, std::nullopt, true },
        { true, true, false, true },
        { true, true, true, false },
    };
    for (const auto& row : rows) {
        const BuildClassification build { row.qa, row.staging, row.publicBeta };
        EXPECT_EQ(build.isolatedMode(), row.isolated)
            << "qa " << row.qa << " staging " << row.staging << " beta "
            << (row.publicBeta ? int(*row.publicBeta) : -1);
    }
}

TEST(LaunchPlan, OptionChecksInOrder)
{
    const BuildClassification release { false, false, std::nullopt };
    const BuildClassification qa { true, false, std::nullopt };
    const BuildClassification staging { false, true, std::nullopt };
    const BuildClassification qaStaging { true, true, true };
    const BuildClassification qaStagingIsolated { true, true, std::nullopt };
    const struct {
        const char* name;
        BuildClassification build;
        QStringList arguments;
        bool accepted;
    } cases[] = {
        { "release, no option", release, arguments({}), true },
        { "release, data file", release, arguments({ "--data-file", "/tmp/p.json" }), true },
        { "release, data file last", release, arguments({ "--data-file" }), true },
        { "release, smoke test", release, arguments({ "--data-file", "/tmp/p.json", "--smoke-test" }),
            false },
        { "release, clock file", release, arguments({ "--qa-clock-file", "/tmp/c" }), false },
        { "release, beta refused", BuildClassification { false, false, true }, arguments({}), false },
        { "qa, no data file", qa, arguments({}), false },
        { "qa, data file last", qa, arguments({ "--smoke-test", "--data-file" }), false },
        { "qa, joined by equals", qa, arguments({ "--data-file=/tmp/p.json" }), false },
        { "qa, data file", qa, arguments({ "--data-file", "/tmp/p.json" }), true },
        { "qa, everything", qa,
            arguments({ "--qa-clock-file", "/tmp/c", "--data-file", "/tmp/p.json", "--smoke-test" }), true },
        { "staging, no option", staging, arguments({}), true },
        { "staging, data file", staging, arguments({ "--data-file", "/tmp/p.json" }), false },
        { "qa staging, not isolated", qaStaging, arguments({}), true },
        { "qa staging, smoke test", qaStaging, arguments({ "--smoke-test" }), false },
        { "qa staging, clock file", qaStaging, arguments({ "--qa-clock-file", "/tmp/c" }), false },
        { "qa staging isolated, data file", qaStagingIsolated, arguments({ "--data-file", "/tmp/p.json" }),
            false },
        { "qa staging isolated, clock file", qaStagingIsolated, arguments({ "--qa-clock-file", "/tmp/c" }),
            false },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(planLaunch(testCase.build, testCase.arguments).has_value(), testCase.accepted)
            << testCase.name;
}

TEST(LaunchPlan, FirstOccurrenceOfAnOptionCounts)
{
    const BuildClassification qa { true, false, std::nullopt };
    const auto plan = planLaunch(qa,
        arguments({ "--data-file", "first.json", "--data-file", "second.json", "--smoke-test",
            "--qa-clock-file" }));
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->isolated);
    EXPECT_EQ(plan->dataFileArgument, QStringLiteral("first.json"));
    EXPECT_FALSE(plan->clockFileArgument) << "a clock file option without a value leaves no control file";
    EXPECT_TRUE(plan->runsSmokeTest());
    EXPECT_EQ(plan->dataFilePath(QStringLiteral("DivavOzaz/planner.json"),
                  QStringLiteral("/home/u/.local/share"), QStringLiteral("/work")),
        QStringLiteral("/work/first.json"));
}

TEST(LaunchPlan, DataFileFollowsTheEnvironmentWithoutAnOption)
{
    const auto plan = planLaunch(BuildClassification { false, true, false }, arguments({}));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->isolated);
    EXPECT_FALSE(plan->runsSmokeTest());
    EXPECT_EQ(plan->dataFilePath(QStringLiteral("DivavOzazStaging/planner.json"),
                  QStringLiteral("/home/u/.local/share"), QStringLiteral("/work")),
        QStringLiteral("/home/u/.local/share/DivavOzazStaging/planner.json"));
}

TEST(LaunchPlan, ClassificationReadsTheBundle)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    const struct {
        QByteArray manifest;
        BuildClassification expected;
    } cases[] = {
        { R"({"CFBundleIdentifier":"app.qa","DivavOzazEnvironment":"staging","DivavOzazPublicBeta":true})",
            { true, true, true } },
        { R"({"CFBundleIdentifier":"app.release","DivavOzazEnvironment":"Staging","DivavOzazPublicBeta":"true"})",
            { false, false, std::nullopt } },
        { R"({"DivavOzazPublicBeta":false})", { false, false, false } },
    };
    for (const auto& testCase : cases) {
        prane::testing::writeFile(folder + QStringLiteral("/Info.json"), testCase.manifest);
        EXPECT_EQ(BuildClassification::of(Bundle(folder), QStringLiteral("app.qa")), testCase.expected)
            << testCase.manifest.constData();
    }
    EXPECT_FALSE(BuildClassification::of(Bundle(folder), QString()).qa) << "no identifier is not a QA build";
}
