/*
 * Exercises UserDefaults through its public calls: typed values written and read back, settings
 * kept apart by identifier, and one shared instance that stays in place. The restart test goes all
 * the way to disk, saving through one object, rewriting the file and reading it through a second
 * object. The first three tests use identifiers of their own, so their values don't meet. The last
 * one works on the shared instance and therefore removes its key when done.
 */
#include "platform/UserDefaults.h"

#include "testing/TestEnvironment.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace prane;

namespace {

// A running process keeps a cache per settings file; rewriting the file with other bytes makes the next
// reader parse it from disk, as a restarted process would.
void rewriteAsAnotherProcess(const QString& path)
{
    const QByteArray bytes = prane::testing::readFile(path);
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // A failed ASSERT here leaves only this helper; the calling test carries on with the file as
    // it was.
    ASSERT_TRUE(document.isObject()) << bytes.toStdString();
    prane::testing::writeFile(path, document.toJson(QJsonDocument::Compact) + "\n\n");
}

}

TEST(UserDefaults, TypesSurviveARestart)
{
    const QString identifier = "test.defaults.restart";
    QString path;
    {
        // The scope ends the first object before the second is made, so only the path and the file
        // carry over.
        UserDefaults defaults(identifier);
        defaults.setValue("pinned", false);
        defaults.setValue("soundEnabled", true);
        defaults.setValue("prane.appearance.accent", "FF8800");
        defaults.setValue("count", 42.5);
        defaults.setValue("DivavOzaz.main", QVariantList { 10, 20, 380, 640 });
        defaults.synchronize();
        path = defaults.filePath();
    }
    const QJsonObject stored = QJsonDocument::fromJson(prane::testing::readFile(path)).object();
    // Checks the JSON types on disk, since a boolean saved as text would come back empty from
    // boolValue.
    EXPECT_TRUE(stored.value("pinned").isBool());
    EXPECT_TRUE(stored.value("count").isDouble());

    rewriteAsAnotherProcess(path);
    UserDefaults restarted(identifier);
    EXPECT_EQ(restarted.boolValue("pinned"), false);
    EXPECT_EQ(restarted.boolValue("soundEnabled"), true);
    EXPECT_EQ(restarted.stringValue("prane.appearance.accent"), QString("FF8800"));
    EXPECT_EQ(restarted.object("count").toDouble(), 42.5);
    EXPECT_EQ(restarted.object("DivavOzaz.main").toList().size(), 4);
}

TEST(UserDefaults, TextIsNotABooleanAndMissingIsEmpty)
{
    UserDefaults defaults("test.defaults.types");
    // Text that spells a boolean is still text: "false" must read as no value, not as false.
    defaults.setValue("pinned", "false");
    EXPECT_EQ(defaults.boolValue("pinned"), std::nullopt);
    EXPECT_EQ(defaults.boolValue("absent"), std::nullopt);
    EXPECT_FALSE(defaults.object("absent").isValid());
    defaults.removeObject("pinned");
    EXPECT_FALSE(defaults.object("pinned").isValid());
}

TEST(UserDefaults, OneFilePerBundleIdentifier)
{
    UserDefaults release("app.divavozaz.desk");
    UserDefaults qa("app.divavozaz.desk.qa");
    release.setValue("soundEnabled", false);
    release.synchronize();
    // One identifier is the start of the other, yet the value must not show through.
    EXPECT_EQ(qa.boolValue("soundEnabled"), std::nullopt);
    EXPECT_NE(release.filePath(), qa.filePath());
    EXPECT_TRUE(release.filePath().endsWith("/DivavOzaz/app.divavozaz.desk.json"));
}

// Views hold on to the shared instance (the colour theme does for the app's life).
TEST(UserDefaults, TheSharedInstanceOutlivesAReset)
{
    UserDefaults& held = UserDefaults::standard();
    held.setValue("pinned", true);
    UserDefaults::resetStandard();
    // The address and the value are both compared: a reset may neither replace the object nor
    // empty it.
    EXPECT_EQ(&UserDefaults::standard(), &held);
    EXPECT_EQ(held.boolValue("pinned"), true);
    held.removeObject("pinned");
}
