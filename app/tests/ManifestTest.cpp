/*
 * Opens the resource folder beside each built executable and checks its identifier and the
 * settings it must carry. The executables have to be built first, as the folders are read from the
 * build tree.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>

using namespace prane;

// Both executables carry their own manifest in the build tree.
TEST(Manifest, EachVariantHasItsOwnIdentifier)
{
    const struct {
        const char* executable;
        const char* identifier;
    } variants[] = {
        { "divavozaz", "app.divavozaz.desk" },
        { "divavozaz-qa", "app.divavozaz.desk.qa" },
    };
    for (const auto& variant : variants) {
        // The folder is named after the executable, with ".resources" appended.
        const Bundle bundle(QStringLiteral(PRANE_BINARY_DIR "/bin/") + variant.executable + ".resources");
        EXPECT_EQ(bundle.bundleIdentifier(), variant.identifier) << variant.executable;
        EXPECT_TRUE(bundle.stringValue("CFBundleShortVersionString").has_value());
        EXPECT_TRUE(bundle.stringValue("DivavOzazEnvironment").has_value());
        EXPECT_TRUE(bundle.boolValue("DivavOzazCloudEnabled").has_value());
        // value_or turns a missing key into empty text, so it fails this check like a wrong value
        // would, and the remaining checks still run.
        EXPECT_TRUE(bundle.stringValue("DivavOzazStagingBaseURL").value_or("").endsWith("/v1/"));
        EXPECT_FALSE(bundle.stringValue("DivavOzazAppleAuthorizeHost").value_or("").isEmpty());
        EXPECT_TRUE(bundle.stringValue("DivavOzazWebClientID").value_or("").endsWith(".web.staging"));
        EXPECT_TRUE(bundle.boolValue("DivavOzazSignInDouble").has_value());
    }
}
