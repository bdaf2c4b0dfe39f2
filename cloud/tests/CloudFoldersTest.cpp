// The cloud features' folders include one another without a cycle, and no store or rule includes a view.
#include "testing/FolderGraph.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace prane::testing;

namespace {

QMap<QString, SourceIncludes> cloudAndKit()
{
    return sourceIncludes(QStringLiteral(PRANE_SOURCE_DIR), { QStringLiteral("cloud"), QStringLiteral("ui-kit") });
}

}

TEST(CloudFolders, IncludesFormNoCycleAndEveryFileSitsInAFeature)
{
    const auto sources = cloudAndKit();
    for (const QString& path : sources.keys()) {
        if (path.startsWith(QLatin1String("cloud/"))) {
            EXPECT_EQ(path.count(u'/'), 2) << path.toStdString() << " is not in a feature folder";
        }
    }
    const auto graph = subfolderGraph(sources, QStringLiteral("cloud"));
    EXPECT_GE(graph.size(), 5);
    for (const QString& cycle : includeCycles(graph))
        ADD_FAILURE() << "include cycle: " << cycle.toStdString();
}

TEST(CloudFolders, StoresAndRulesIncludeNoView)
{
    const auto sources = cloudAndKit();
    const QSet<QString> views = viewHeaders(sources);
    // The detection itself: a page is a view, a store is not.
    ASSERT_TRUE(views.contains(QStringLiteral("cloud/friends/FriendsPage.h")));
    ASSERT_FALSE(views.contains(QStringLiteral("cloud/collaboration/SharedSpace.h")));

    // A store or rule is a source pair whose header declares no view; neither file may include one.
    for (auto file = sources.begin(); file != sources.end(); ++file) {
        if (!file.key().startsWith(QLatin1String("cloud/")))
            continue;
        const QFileInfo info(file.key());
        const QString header = info.path() + u'/' + info.completeBaseName() + QStringLiteral(".h");
        if (views.contains(header))
            continue;
        for (const QString& name : file.value().quoted)
            EXPECT_FALSE(views.contains(name)) << file.key().toStdString() << " includes the view "
                                               << name.toStdString();
    }
}
