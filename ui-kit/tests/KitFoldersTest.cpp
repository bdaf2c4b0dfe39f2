// The kit's folders include one another without a cycle, and style/ includes no other kit folder.
#include "testing/FolderGraph.h"

#include <gtest/gtest.h>

TEST(KitFolders, IncludesFormNoCycleAndStyleStandsAlone)
{
    using namespace prane::testing;
    const auto graph = subfolderGraph(
        sourceIncludes(QStringLiteral(PRANE_SOURCE_DIR), { QStringLiteral("ui-kit") }), QStringLiteral("ui-kit"));
    ASSERT_TRUE(graph.contains(QStringLiteral("style")));
    EXPECT_TRUE(graph.value(QStringLiteral("style")).isEmpty());
    for (const QString& cycle : includeCycles(graph))
        ADD_FAILURE() << "include cycle: " << cycle.toStdString();
}
