// The kit's folders include one another without a cycle; style/ and time/ include no other kit folder.
#include "testing/FolderGraph.h"

#include <gtest/gtest.h>

TEST(KitFolders, IncludesFormNoCycleAndTheBaseFoldersStandAlone)
{
    using namespace prane::testing;
    const auto graph = subfolderGraph(
        sourceIncludes(QStringLiteral(PRANE_SOURCE_DIR), { QStringLiteral("ui-kit") }), QStringLiteral("ui-kit"));
    for (const char* folder : { "style", "time" }) {
        ASSERT_TRUE(graph.contains(QLatin1String(folder))) << folder;
        EXPECT_TRUE(graph.value(QLatin1String(folder)).isEmpty()) << folder;
    }
    for (const QString& cycle : includeCycles(graph))
        ADD_FAILURE() << "include cycle: " << cycle.toStdString();
}
