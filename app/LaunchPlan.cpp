/*
 * Turns the bundle's flags and the parsed command line into one launch decision. The flags settle
 * isolated mode first, and the option checks after it can only refuse, so a plan that comes back
 * has passed each of them.
 */
#include "app/LaunchPlan.h"

#include "platform/Bundle.h"
#include "cloud/environment/CloudEnvironment.h"

#include <QDir>

namespace prane {

BuildClassification BuildClassification::of(const Bundle& bundle, const QString& qaIdentifier)
{
    BuildClassification build;
    const QString identifier = bundle.bundleIdentifier();
    // An empty identifier does not count as QA, even when qaIdentifier is empty too.
    build.qa = !identifier.isEmpty() && identifier == qaIdentifier;
    build.staging = CloudEnvironment::of(bundle) == CloudEnvironment::staging;
    build.publicBeta = bundle.boolValue(QStringLiteral("DivavOzazPublicBeta"));
    return build;
}

std::optional<bool> BuildClassification::isolatedMode() const
{
    if (!publicBeta)
        return qa;
    if (!qa)
        return *publicBeta ? std::nullopt : std::optional<bool>(false);
    if (*publicBeta && !staging)
        return std::nullopt;
    // Two cases remain: a QA build with the flag false is isolated, and a QA staging build with it
    // true is not.
    return !*publicBeta;
}

std::optional<LaunchPlan> planLaunch(const BuildClassification& build, const CommandLine& commandLine)
{
    const std::optional<bool> isolated = build.isolatedMode();
    if (!isolated)
        return std::nullopt;

    LaunchPlan plan;
    plan.isolated = *isolated;
    plan.smokeTestOption = commandLine.smokeTest;
    plan.dataFileArgument = commandLine.dataFile;
    plan.clockFileArgument = commandLine.clockFile;
    // An option without its value never gets here: the command line was not understood.
    const bool clockFileGiven = plan.clockFileArgument.has_value();

    if (plan.smokeTestOption && !plan.isolated)
        return std::nullopt;
    if (!plan.smokeTestOption && clockFileGiven && !plan.isolated)
        return std::nullopt;
    // A QA build outside staging must name its data file, so it cannot fall back to the path under
    // dataFolder.
    if (build.qa && !build.staging && !plan.dataFileArgument)
        return std::nullopt;
    if (build.staging && (plan.dataFileArgument || plan.smokeTestOption || clockFileGiven))
        return std::nullopt;
    return plan;
}

QString LaunchPlan::dataFilePath(
    const QString& environmentRelativePath, const QString& dataFolder, const QString& workingDirectory) const
{
    // absoluteFilePath leaves an absolute argument as it is; with workingDirectory /w/run,
    // "../p.json" becomes /w/p.json.
    if (dataFileArgument)
        return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(*dataFileArgument));
    return QDir::cleanPath(dataFolder + QLatin1Char('/') + environmentRelativePath);
}

QString launchRefusalText()
{
    return QStringLiteral("隔離測試需要 QA App 與明確的 --data-file；已停止啟動。");
}

}
