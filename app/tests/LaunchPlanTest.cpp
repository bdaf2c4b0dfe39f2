/*
 * Checks how a command line and a build's classification together become a launch plan or a
 * refusal. Most tests are tables: the arguments helper builds a list, CommandLine::parse reads it,
 * and planLaunch weighs the result against the build. Parsing is not told the build, so a misspelt
 * or valueless option appears as a usage error, while a well-formed option that the build does not
 * take appears as an empty plan. The other tests cover reading the classification from a manifest,
 * the arguments passed on to Qt, and the help text for a build.
 */
#include "app/LaunchPlan.h"
#include "app/CommandLine.h"
#include "platform/Bundle.h"
#include "testing/TestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// Just text here, as no test runs the program. It stands in the program name's place in the lists
// below and must come back first from qtArguments.
const QString executable = QStringLiteral("/opt/divavozaz/bin/divavozaz");

// The executable goes first because the parser skips the first element: arguments({}) still yields
// a one-element list that must parse without error, whereas a stray "planner.json" after it is
// refused.
QStringList arguments(std::initializer_list<const char*> options)
{
    QStringList list { executable };
    for (const char* option : options)
        list << QString::fromUtf8(option);
    return list;
}

// The launch planned from a command line that must parse.
std::optional<LaunchPlan> planFor(const BuildClassification& build, const QStringList& arguments)
{
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one. After a parse error the test is marked failed, but the line
    // still goes on to planLaunch.
    const CommandLine line = CommandLine::parse(arguments);
    EXPECT_EQ(line.usageError, QString()) << arguments.join(u' ').toStdString();
    return planLaunch(build, line);
}
}

// All twelve combinations of two flags and a three-state beta value. While beta is absent or
// false, isolation simply equals the qa flag. With beta true only a build that is both qa and
// staging is accepted, and that one is not isolated.
TEST(LaunchPlan, IsolationTable)
{
    const struct {
        bool qa;
        bool staging;
        // Absent and false are distinct values, yet both must give the same outcome, which is why
        // each pair of flags has a row for either.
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
        // Initialised by position, so swapping qa and staging in the struct would still compile
        // and would quietly change what the rows mean.
        const BuildClassification build { row.qa, row.staging, row.publicBeta };
        // Compares optionals: an empty one equals only another empty one, so a refusal cannot pass
        // for "not isolated".
        EXPECT_EQ(build.isolatedMode(), row.isolated)
            << "qa " << row.qa << " staging " << row.staging << " beta "
            << (row.publicBeta ? int(*row.publicBeta) : -1);
    }
}

// Runs options through parsing and planning together. Release takes a data file but neither test
// option; qa takes all three and insists on a data file, so "--smoke-test" alone is refused;
// staging refuses a data file; and the qa staging builds refuse the options tried on them.
TEST(LaunchPlan, OptionChecksInOrder)
{
    const BuildClassification release { false, false, std::nullopt };
    const BuildClassification qa { true, false, std::nullopt };
    const BuildClassification staging { false, true, std::nullopt };
    // Beta true makes this build not isolated, as in the last row of the isolation table. The next
    // but one constant has the same two flags without beta and is isolated, so the pair shows that
    // isolation alone does not open the options.
    const BuildClassification qaStaging { true, true, true };
    const BuildClassification qaStagingIsolated { true, true, std::nullopt };
    const struct {
        const char* name;
        BuildClassification build;
        QStringList arguments;
        // Says just whether a plan exists. What a plan contains is checked in the tests that
        // follow.
        bool accepted;
    } cases[] = {
        { "release, no option", release, arguments({}), true },
        { "release, data file", release, arguments({ "--data-file", "/tmp/p.json" }), true },
        { "release, data file joined by equals", release, arguments({ "--data-file=/tmp/p.json" }), true },
        { "release, smoke test", release, arguments({ "--data-file", "/tmp/p.json", "--smoke-test" }),
            false },
        { "release, clock file", release, arguments({ "--qa-clock-file", "/tmp/c" }), false },
        { "release, beta refused", BuildClassification { false, false, true }, arguments({}), false },
        { "qa, no data file", qa, arguments({}), false },
        { "qa, smoke test only", qa, arguments({ "--smoke-test" }), false },
        { "qa, joined by equals", qa, arguments({ "--data-file=/tmp/p.json", "--smoke-test" }), true },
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
    // Each case must also be free of usage errors, because planFor expects that. A false here
    // therefore means that the build refused the options, not that they could not be read.
    for (const auto& testCase : cases)
        EXPECT_EQ(planFor(testCase.build, testCase.arguments).has_value(), testCase.accepted)
            << testCase.name;
}

// Repeated options are allowed, and the earliest one wins whatever its spelling.
TEST(LaunchPlan, FirstOccurrenceOfAnOptionCounts)
{
    const BuildClassification qa { true, false, std::nullopt };
    // The two options repeat with their spellings in opposite order: "--data-file" comes first
    // joined by equals, "--qa-clock-file" comes first as two arguments. A parser that looked for
    // one spelling before the other would get one of them wrong.
    const auto plan = planFor(qa,
        arguments({ "--data-file=first.json", "--data-file", "second.json", "--smoke-test", "--qa-clock-file",
            "c1", "--qa-clock-file=c2" }));
    // Stops the test here on a refusal, since the lines below dereference the plan.
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->isolated);
    // The argument is kept as typed; it is made absolute later, by dataFilePath.
    EXPECT_EQ(plan->dataFileArgument, QStringLiteral("first.json"));
    EXPECT_EQ(plan->clockFileArgument, QStringLiteral("c1"));
    EXPECT_TRUE(plan->runsSmokeTest());
    // A relative argument is resolved against the working folder, the third parameter:
    // "first.json" with "/work" gives "/work/first.json". The environment's own file and the data
    // folder have no part in the result.
    EXPECT_EQ(plan->dataFilePath(QStringLiteral("DivavOzaz/planner.json"),
                  QStringLiteral("/home/u/.local/share"), QStringLiteral("/work")),
        QStringLiteral("/work/first.json"));
}

// Without "--data-file" the first two parameters decide: the environment's relative path is joined
// to the data folder, and the working folder plays no part.
TEST(LaunchPlan, DataFileFollowsTheEnvironmentWithoutAnOption)
{
    // A staging build with beta explicitly false, which the isolation table accepts as not
    // isolated.
    const auto plan = planFor(BuildClassification { false, true, false }, arguments({}));
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->isolated);
    EXPECT_FALSE(plan->runsSmokeTest());
    EXPECT_EQ(plan->dataFilePath(QStringLiteral("DivavOzazStaging/planner.json"),
                  QStringLiteral("/home/u/.local/share"), QStringLiteral("/work")),
        QStringLiteral("/home/u/.local/share/DivavOzazStaging/planner.json"));
}

// Shows how strictly the manifest is read. "Staging" with a capital is not staging, the text
// "true" is not a boolean and leaves beta unset, and a manifest without identifier or environment
// yields false for both flags.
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
        // Every round overwrites the same Info.json, so a new Bundle is built on the next line,
        // after the write, to read the current contents.
        prane::testing::writeFile(folder + QStringLiteral("/Info.json"), testCase.manifest);
        // The second argument is the identifier that marks a QA build; qa is true in the row whose
        // CFBundleIdentifier equals it.
        EXPECT_EQ(BuildClassification::of(Bundle(folder), QStringLiteral("app.qa")), testCase.expected)
            << testCase.manifest.constData();
    }
    // The folder still holds the last manifest, which has no identifier. Comparing that absence
    // with an absent QA identifier must not count as a match, or a build with neither would be
    // classed as qa.
    EXPECT_FALSE(BuildClassification::of(Bundle(folder), QString()).qa) << "no identifier is not a QA build";
}

// An option that needs a value takes the next argument even if it starts with dashes: "--data-file
// --smoke-test" names a file called "--smoke-test" and leaves the smoke test off. An empty value
// counts as missing in either spelling. An unknown option outranks "--help", so "--help
// --nonsense" is an error.
TEST(LaunchPlan, CommandLineReadsEachSpellingAndNamesWhatItCannotRead)
{
    // Looked up under Qt's own translation context, so the expected text follows whichever
    // translation is loaded instead of being fixed to English.
    const QString missing = QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.");
    const struct {
        QStringList arguments;
        CommandLine::Request request;
        std::optional<QString> dataFile;
        bool smokeTest;
        QString usageError; // the option or argument the error line must name; empty: understood
    } cases[] = {
        { arguments({}), CommandLine::Request::launch, std::nullopt, false, {} },
        { arguments({ "--data-file", "a b.json" }), CommandLine::Request::launch, QStringLiteral("a b.json"),
            false, {} },
        { arguments({ "--data-file=a.json", "--smoke-test" }), CommandLine::Request::launch,
            QStringLiteral("a.json"), true, {} },
        { arguments({ "--data-file", "--smoke-test" }), CommandLine::Request::launch,
            QStringLiteral("--smoke-test"), false, {} },
        { arguments({ "--help" }), CommandLine::Request::help, std::nullopt, false, {} },
        { arguments({ "-h" }), CommandLine::Request::help, std::nullopt, false, {} },
        { arguments({ "--data-file", "a.json", "--version" }), CommandLine::Request::version, std::nullopt,
            false, {} },
        { arguments({ "--data-file" }), CommandLine::Request::launch, std::nullopt, false,
            missing.arg(QStringLiteral("--data-file")) },
        { arguments({ "--data-file=" }), CommandLine::Request::launch, std::nullopt, false,
            missing.arg(QStringLiteral("--data-file")) },
        { arguments({ "--data-file", "" }), CommandLine::Request::launch, std::nullopt, false,
            missing.arg(QStringLiteral("--data-file")) },
        { arguments({ "--data-file", "a.json", "--qa-clock-file" }), CommandLine::Request::launch,
            std::nullopt, false, missing.arg(QStringLiteral("--qa-clock-file")) },
        { arguments({ "--datafile", "a.json" }), CommandLine::Request::launch, std::nullopt, false,
            QStringLiteral("--datafile") },
        { arguments({ "-style", "fusion" }), CommandLine::Request::launch, std::nullopt, false,
            QStringLiteral("-style") },
        { arguments({ "--smoke-test=yes" }), CommandLine::Request::launch, std::nullopt, false,
            QStringLiteral("--smoke-test") },
        { arguments({ "planner.json" }), CommandLine::Request::launch, std::nullopt, false,
            QStringLiteral("planner.json") },
        { arguments({ "--help", "--nonsense" }), CommandLine::Request::launch, std::nullopt, false,
            QStringLiteral("--nonsense") },
    };
    for (const auto& testCase : cases) {
        const CommandLine line = CommandLine::parse(testCase.arguments);
        const std::string name = testCase.arguments.join(u' ').toStdString();
        if (testCase.usageError.isEmpty()) {
            EXPECT_EQ(line.usageError, QString()) << name;
        } else {
            // Looks for the fragment and not the whole message, so the wording around the named
            // option may change freely.
            EXPECT_TRUE(line.usageError.contains(testCase.usageError))
                << name << ": " << line.usageError.toStdString();
            // The error must fit on one line.
            EXPECT_FALSE(line.usageError.contains(u'\n')) << name;
            // The request, data file and smoke test in an error row are fillers and are not
            // compared.
            continue;
        }
        EXPECT_EQ(line.request, testCase.request) << name;
        // The options are compared just for a launch. The "--version" row passes "--data-file
        // a.json" yet lists no data file, and that mismatch is deliberately not looked at.
        if (line.request == CommandLine::Request::launch) {
            EXPECT_EQ(line.dataFile, testCase.dataFile) << name;
            EXPECT_EQ(line.smokeTest, testCase.smokeTest) << name;
        }
    }
}

// Of Qt's options only "-platform" (an installed plugin) and "-session" are taken, and only those reach
// Qt's application object; any other, or one without its value, is a usage error naming it.
TEST(LaunchPlan, CommandLineTakesOnlyTheQtOptionsItNames)
{
    // As in the test above, Qt's translated text is used, completed with the option as the user
    // spelt it: "--platform=" must be reported with two dashes, "-platform" with one.
    const QString missing = QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.");
    const struct {
        QStringList arguments;
        QString usageError; // what the error line must name; empty: understood
        // Both spellings come out in one form, a single dash with the value as its own element.
        // "--platform=offscreen:fontengine=freetype" is split at the first equals sign only, so
        // the value keeps its second one. The planner's own options are left out.
        QStringList qt; // what Qt is given after the executable
    } cases[] = {
        { arguments({ "-platform", "offscreen" }), {}, { "-platform", "offscreen" } },
        { arguments({ "--platform=offscreen:fontengine=freetype" }), {},
            { "-platform", "offscreen:fontengine=freetype" } },
        { arguments({ "-platform", "OffScreen" }), {}, { "-platform", "OffScreen" } },
        { arguments({ "-session", "10d2e3f", "--data-file", "a.json" }), {}, { "-session", "10d2e3f" } },
        // The value of the planner's own option is never read by Qt.
        { arguments({ "--data-file", "-reverse" }), {}, {} },
        { arguments({ "--reverse", "--version" }), QStringLiteral("--reverse"), {} },
        { arguments({ "-reverse" }), QStringLiteral("-reverse"), {} },
        { arguments({ "-style", "--version" }), QStringLiteral("-style"), {} },
        { arguments({ "-stylesheet=a.qss" }), QStringLiteral("-stylesheet"), {} },
        { arguments({ "-qwindowgeometry", "10x10" }), QStringLiteral("-qwindowgeometry"), {} },
        { arguments({ "-platformpluginpath", "/tmp" }), QStringLiteral("-platformpluginpath"), {} },
        { arguments({ "-platform", "--version" }), missing.arg(QStringLiteral("-platform")), {} },
        { arguments({ "--platform=" }), missing.arg(QStringLiteral("--platform")), {} },
        { arguments({ "-platform" }), missing.arg(QStringLiteral("-platform")), {} },
        { arguments({ "-session", "--help" }), missing.arg(QStringLiteral("-session")), {} },
        { arguments({ "--platform", "bogus" }), QStringLiteral("「bogus」"), {} },
        { arguments({ "--platform", "bogus:offscreen" }), QStringLiteral("「bogus:offscreen」"), {} },
    };
    for (const auto& testCase : cases) {
        const CommandLine line = CommandLine::parse(testCase.arguments);
        const std::string name = testCase.arguments.join(u' ').toStdString();
        // For "-platform" and "-session" a following "--version" or "--help" does not serve as the
        // value, unlike with "--data-file". For "bogus:offscreen" the name before the colon
        // decides, so the known name after it does not help.
        if (!testCase.usageError.isEmpty()) {
            EXPECT_TRUE(line.usageError.contains(testCase.usageError))
                << name << ": " << line.usageError.toStdString();
            EXPECT_FALSE(line.usageError.contains(u'\n')) << name;
            // Guards the rows where "--version" follows a refused option: the error must win over
            // printing the version.
            EXPECT_NE(line.request, CommandLine::Request::version) << name;
            continue;
        }
        EXPECT_EQ(line.usageError, QString()) << name;
        // Checks the whole list in order, with the executable in front, where Qt expects the
        // program name.
        EXPECT_EQ(line.qtArguments(executable), QStringList { executable } + testCase.qt) << name;
    }
    // Needs a Qt installation that has these three platform plugins; where one is absent, this
    // part fails.
    const QStringList platforms = CommandLine::platformNames();
    for (const char* installed : { "offscreen", "minimal", "xcb" })
        EXPECT_TRUE(platforms.contains(QLatin1String(installed)))
            << installed << ": " << platforms.join(u' ').toStdString();
    // A refused platform must tell the user what could be chosen instead, so the message has to
    // list installed names as well as the bad one.
    const QString refusal = CommandLine::parse(arguments({ "--platform", "bogus" })).usageError;
    EXPECT_TRUE(refusal.contains(QStringLiteral("offscreen")))
        << "names the installed plugins: " << refusal.toStdString();
}

// The help must agree with what planLaunch accepts: test options appear for the plain qa build
// alone, and a staging build, qa or not, does not offer the data file either.
TEST(LaunchPlan, HelpListsTheOptionsOfTheBuild)
{
    const struct {
        const char* name;
        BuildClassification build;
        bool dataFile;
        bool testOptions;
    } builds[] = {
        { "release", { false, false, std::nullopt }, true, false },
        { "qa", { true, false, std::nullopt }, true, true },
        { "staging", { false, true, std::nullopt }, false, false },
        { "qa staging", { true, true, std::nullopt }, false, false },
    };
    for (const auto& build : builds) {
        const QString help = CommandLine::helpText(build.build);
        EXPECT_EQ(help.contains(QStringLiteral("--data-file")), build.dataFile) << build.name;
        EXPECT_EQ(help.contains(QStringLiteral("--qa-clock-file")), build.testOptions) << build.name;
        EXPECT_EQ(help.contains(QStringLiteral("--smoke-test")), build.testOptions) << build.name;
        EXPECT_TRUE(help.contains(QStringLiteral("--help"))) << build.name;
        EXPECT_TRUE(help.contains(QStringLiteral("--version"))) << build.name;
        // The opening angle bracket belongs to the value's placeholder, so a bare mention of the
        // option elsewhere in the text would not satisfy the check.
        EXPECT_TRUE(help.contains(QStringLiteral("--platform <"))) << build.name;
        EXPECT_TRUE(help.contains(QStringLiteral("--session <"))) << build.name;
    }
}
