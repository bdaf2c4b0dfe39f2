#pragma once

#include "app/CommandLine.h"

#include <QString>

#include <optional>

namespace prane {

class Bundle;

// What the build is, read once at launch from the bundle.
struct BuildClassification {
    bool qa = false;
    bool staging = false;
    // "DivavOzazPublicBeta" when it is a Boolean; absent otherwise.
    std::optional<bool> publicBeta;

    // qaIdentifier is the QA build's bundle identifier, a setting of the build.
    static BuildClassification of(const Bundle& bundle, const QString& qaIdentifier);

    // Whether the launch runs isolated (QA) mode; empty when the build must refuse to start.
    std::optional<bool> isolatedMode() const;

    // Which options the build takes, for its help: "--data-file" outside staging, the two test
    // options in isolated mode outside staging.
    bool acceptsDataFile() const { return !staging; }
    bool acceptsTestOptions() const { return !staging && isolatedMode().value_or(false); }

    bool operator==(const BuildClassification&) const = default;
};

// The launch decided from the build and the process arguments.
struct LaunchPlan {
    bool isolated = false;
    // The values of the first "--data-file" and the first "--qa-clock-file".
    std::optional<QString> dataFileArgument;
    std::optional<QString> clockFileArgument;
    bool smokeTestOption = false;

    // The runtime smoke test runs when both "--smoke-test" and "--data-file" were given.
    bool runsSmokeTest() const { return smokeTestOption && dataFileArgument; }

    // The planner data file: the "--data-file" argument taken against workingDirectory, else
    // dataFolder (the user's data folder) with the build environment's relative path.
    QString dataFilePath(const QString& environmentRelativePath, const QString& dataFolder,
        const QString& workingDirectory) const;

    bool operator==(const LaunchPlan&) const = default;
};

// The isolation table, then the option checks in their order, on a command line that was
// understood. Empty when the launch is refused.
std::optional<LaunchPlan> planLaunch(const BuildClassification& build, const CommandLine& commandLine);

// Written to standard error, with a line feed, when planLaunch refuses.
QString launchRefusalText();

}
