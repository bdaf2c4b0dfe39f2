#pragma once

#include <QString>
#include <QStringList>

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

    bool operator==(const BuildClassification&) const = default;
};

// The launch decided from the build and the process arguments.
struct LaunchPlan {
    bool isolated = false;
    // The arguments that follow the first "--data-file" and the first "--qa-clock-file".
    std::optional<QString> dataFileArgument;
    std::optional<QString> clockFileArgument;
    bool dataFileOption = false;
    bool smokeTestOption = false;

    // The runtime smoke test runs when both "--smoke-test" and "--data-file" were given.
    bool runsSmokeTest() const { return smokeTestOption && dataFileOption; }

    // The planner data file: the "--data-file" argument taken against workingDirectory, else
    // dataFolder (the user's data folder) with the build environment's relative path.
    QString dataFilePath(const QString& environmentRelativePath, const QString& dataFolder,
        const QString& workingDirectory) const;

    bool operator==(const LaunchPlan&) const = default;
};

// The isolation table, then the option checks in their order. Empty when the launch is refused.
// `arguments` are the whole process arguments, the executable's path included.
std::optional<LaunchPlan> planLaunch(const BuildClassification& build, const QStringList& arguments);

// Written to standard error, with a line feed, when planLaunch refuses.
QString launchRefusalText();

}
