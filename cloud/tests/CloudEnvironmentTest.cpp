/*
 * Checks how the environment is chosen from a bundle's Info.json and how that choice changes
 * service names, stored names, file paths and addresses. Anything but the exact staging text
 * selects legacy, whose names carry no environment suffix. The address checks read the
 * process-wide main bundle, so the test installs its own first and resets it at the end.
 */
#include "cloud/environment/CloudEnvironment.h"
#include "platform/Bundle.h"

#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace prane;

// The value is compared as it stands: another case, a leading space, a JSON boolean or a missing
// key all give legacy.
TEST(CloudEnvironment, ComesFromTheManifestsExactText)
{
    const QString folder = prane::testing::makeTemporaryFolder(QStringLiteral("bundle"));
    const struct {
        const char* manifest;
        CloudEnvironment::Value environment;
    } cases[] = {
        { R"({"DivavOzazEnvironment": "staging"})", CloudEnvironment::staging },
        { R"({"DivavOzazEnvironment": "Staging"})", CloudEnvironment::legacy },
        { R"({"DivavOzazEnvironment": " staging"})", CloudEnvironment::legacy },
        { R"({"DivavOzazEnvironment": true})", CloudEnvironment::legacy },
        { R"({})", CloudEnvironment::legacy },
    };
    for (const auto& entry : cases) {
        // Each round writes the same path, so the bundle is built anew afterwards to read that
        // round's text.
        prane::testing::writeFile(folder + QStringLiteral("/Info.json"), entry.manifest);
        EXPECT_EQ(CloudEnvironment::of(Bundle(folder)), entry.environment) << entry.manifest;
    }
    // Parsing a raw value is stricter than reading the manifest: unknown text gives nullopt here,
    // not a fall back to legacy.
    EXPECT_EQ(CloudEnvironment::fromRawValue(QStringLiteral("legacy")), CloudEnvironment::legacy);
    EXPECT_EQ(CloudEnvironment::fromRawValue(QStringLiteral("LEGACY")), std::nullopt);
    EXPECT_EQ(CloudEnvironment::fromRawValue(QString()), std::nullopt);
}

// Both environments can exist on one machine, so their names must differ. Changing an expected
// legacy string would also change where existing data is looked up.
TEST(CloudEnvironment, KeepsEachEnvironmentsNamesApart)
{
    const CloudEnvironment legacy = CloudEnvironment::legacy;
    const CloudEnvironment staging = CloudEnvironment::staging;
    const QString bundle = QStringLiteral("app.divavozaz.desk");
    EXPECT_EQ(legacy.sessionService(bundle), QStringLiteral("app.divavozaz.desk.session-v1"));
    EXPECT_EQ(staging.sessionService(bundle), QStringLiteral("app.divavozaz.desk.session-v1.staging"));
    // The form without an environment must equal the legacy name, not the staging one.
    EXPECT_EQ(CloudEnvironment::sessionServiceWithoutEnvironment(bundle), legacy.sessionService(bundle));
    EXPECT_EQ(legacy.scopedName(QStringLiteral("DivavOzaz.connected.installation")),
        QStringLiteral("DivavOzaz.connected.installation"));
    EXPECT_EQ(staging.scopedName(QStringLiteral("DivavOzaz.connected.installation")),
        QStringLiteral("DivavOzaz.connected.installation.staging"));
    EXPECT_EQ(legacy.label(), QStringLiteral("CloudQA"));
    EXPECT_EQ(staging.label(), QStringLiteral("CloudStaging"));
    // Neither prefix begins with the other, so a prefix match on one environment's notifications
    // can't pick up the other's.
    EXPECT_EQ(legacy.notificationPrefix(), QStringLiteral("divavozaz.event."));
    EXPECT_EQ(staging.notificationPrefix(), QStringLiteral("divavozaz.staging.event."));
    EXPECT_EQ(legacy.dataFilePath(), QStringLiteral("DivavOzaz/planner.json"));
    EXPECT_EQ(staging.dataFilePath(), QStringLiteral("DivavOzazStaging/planner.json"));
    EXPECT_TRUE(staging.serviceNote().contains(QStringLiteral("服務・透過")));
    EXPECT_EQ(legacy.serviceNote(), QStringLiteral("開發測試版，手機與電腦需開啟 Tailscale 私人網路。"));

    // The two addresses differ from each other and from the one passed in below, so each result
    // shows which source was used.
    const QString folder = prane::testing::makeTemporaryFolder(QStringLiteral("bundle"));
    prane::testing::writeFile(folder + QStringLiteral("/Info.json"),
        R"({"DivavOzazStagingBaseURL": "https://staging.test/v1/", "DivavOzazDevelopmentBaseURL": "https://dev.test:8443/v1/"})");
    Bundle::setMain(Bundle(folder));
    // Legacy uses the address it is given, while staging ignores it and takes its own from the
    // manifest.
    EXPECT_EQ(
        legacy.endpoint(QStringLiteral("https://given.test/v1/")), QStringLiteral("https://given.test/v1/"));
    EXPECT_EQ(staging.endpoint(QStringLiteral("https://given.test/v1/")),
        QStringLiteral("https://staging.test/v1/"));
    EXPECT_EQ(CloudEnvironment::developmentBaseAddress(), QStringLiteral("https://dev.test:8443/v1/"));
    // The main bundle is shared by the whole process, so it must be reset or later tests would see
    // this folder. The checks above are EXPECTs, which don't return early, so a failed one still
    // reaches this line.
    Bundle::resetMain();
}
