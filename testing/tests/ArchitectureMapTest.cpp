#include "testing/FolderGraph.h"

#include <QFile>

#include <gtest/gtest.h>

namespace prane::testing {
namespace {

    // "folder -> a b c" per folder, links sorted, for a readable difference.
    QStringList linkLines(const QMap<QString, QSet<QString>>& links)
    {
        QStringList lines;
        for (auto folder = links.begin(); folder != links.end(); ++folder) {
            QStringList targets = folder.value().values();
            targets.sort();
            lines << folder.key() + QStringLiteral(" -> ") + targets.join(u' ');
        }
        return lines;
    }

}

// The map's layer drawing is the build's links between the folders' libraries, no more, no less,
// drawn top to bottom: every folder links only folders drawn below it.
TEST(ArchitectureMap, LayerDrawingIsTheBuildsLinks)
{
    const QString source = QStringLiteral(PRANE_SOURCE_DIR);
    QFile page(source + QStringLiteral("/docs/ARCHITECTURE.md"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QList<DrawnLayer> layers = drawnLayers(QString::fromUtf8(page.readAll()));

    QMap<QString, QSet<QString>> drawn;
    QSet<QString> below;
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        EXPECT_FALSE(drawn.contains(layer->folder)) << "drawn twice: " << layer->folder.toStdString();
        drawn.insert(layer->folder, layer->links);
        for (const QString& link : layer->links)
            EXPECT_TRUE(below.contains(link)) << layer->folder.toStdString() << " -> " << link.toStdString();
        below.insert(layer->folder);
    }

    const QMap<QString, QSet<QString>> built = libraryLinks(source);
    for (const char* folder : { "wire", "planner-core", "conversation", "app" })
        EXPECT_TRUE(built.contains(QString::fromLatin1(folder))) << folder;
    EXPECT_EQ(linkLines(drawn).join(u'\n').toStdString(), linkLines(built).join(u'\n').toStdString());
}

}
