/*
 * Checks how Bundle reads the Info.json manifest of a folder: by key, by type, and as empty when
 * the manifest is unusable. Each test writes its manifests into a temporary folder of its own. The
 * last test swaps the main bundle that the whole process shares, so it has to undo that.
 */
#include "platform/Bundle.h"

#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace prane;
using prane::testing::makeTemporaryFolder;
using prane::testing::writeFile;

TEST(Bundle, ReadsTypedValuesAnewAtEveryCall)
{
    const QString folder = makeTemporaryFolder();
    writeFile(folder + "/Info.json",
        R"({"CFBundleIdentifier": "app.divavozaz.desk.qa", "DivavOzazPublicBeta": true, "Count": 3})");
    const Bundle bundle(folder);
    EXPECT_EQ(bundle.bundleIdentifier(), "app.divavozaz.desk.qa");
    EXPECT_EQ(bundle.boolValue("DivavOzazPublicBeta"), true);
    EXPECT_EQ(bundle.object("Count").toDouble(), 3.0);

    // The same Bundle object must see the rewritten file, so it cannot keep values from an earlier
    // read. Count is gone from the new text and has to turn invalid.
    writeFile(folder + "/Info.json", R"({"CFBundleIdentifier": "app.divavozaz.desk", "DivavOzazPublicBeta": false})");
    EXPECT_EQ(bundle.bundleIdentifier(), "app.divavozaz.desk");
    EXPECT_EQ(bundle.boolValue("DivavOzazPublicBeta"), false);
    EXPECT_FALSE(bundle.object("Count").isValid());
}

TEST(Bundle, OnlyMatchingTypesCount)
{
    const QString folder = makeTemporaryFolder();
    writeFile(folder + "/Info.json",
        R"({"DivavOzazPublicBeta": "true", "DivavOzazEnvironment": 1, "DivavOzazCloudEnabled": null})");
    const Bundle bundle(folder);
    // Nothing is converted: the quoted "true" is text and 1 is a number. A JSON null reads like an
    // absent key.
    EXPECT_EQ(bundle.boolValue("DivavOzazPublicBeta"), std::nullopt);
    EXPECT_EQ(bundle.stringValue("DivavOzazPublicBeta"), QString("true"));
    EXPECT_EQ(bundle.stringValue("DivavOzazEnvironment"), std::nullopt);
    EXPECT_EQ(bundle.boolValue("DivavOzazCloudEnabled"), std::nullopt);
    EXPECT_FALSE(bundle.object("DivavOzazCloudEnabled").isValid());
    EXPECT_TRUE(bundle.bundleIdentifier().isEmpty());
}

TEST(Bundle, MissingOrBrokenManifestReadsEmpty)
{
    const QString folder = makeTemporaryFolder();
    const Bundle missing(folder + "/nowhere");
    EXPECT_TRUE(missing.bundleIdentifier().isEmpty());
    EXPECT_EQ(missing.boolValue("DivavOzazPublicBeta"), std::nullopt);

    writeFile(folder + "/Info.json", "{ not json");
    EXPECT_FALSE(Bundle(folder).object("CFBundleIdentifier").isValid());
}

TEST(Bundle, MainCanBeReplaced)
{
    const QString folder = makeTemporaryFolder();
    writeFile(folder + "/Info.json", R"({"CFBundleIdentifier": "test.bundle"})");
    Bundle::setMain(Bundle(folder));
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "test.bundle");
    EXPECT_EQ(Bundle::main().resourcePath("Info.json"), folder + "/Info.json");
    // Without the reset, later tests in this process would still read the temporary folder.
    Bundle::resetMain();
    EXPECT_NE(Bundle::main().resourceDirectory(), folder);
}
