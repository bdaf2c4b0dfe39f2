// The kit's folders include one another without a cycle, and style/ includes no other kit folder.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Folder -> the other kit folders its sources include.
QMap<QString, QSet<QString>> kitIncludes()
{
    const QDir kit(QStringLiteral(PRANE_SOURCE_DIR "/ui-kit"));
    static const QRegularExpression include(QStringLiteral(R"(#include\s+"ui-kit/([^/"]+)/)"));
    QMap<QString, QSet<QString>> graph;
    for (const QString& folder : kit.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (folder == QLatin1String("tests"))
            continue;
        QSet<QString>& targets = graph[folder];
        QDirIterator files(kit.filePath(folder), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            auto matches = include.globalMatch(QString::fromUtf8(file.readAll()));
            while (matches.hasNext()) {
                const QString target = matches.next().captured(1);
                if (target != folder)
                    targets.insert(target);
            }
        }
    }
    return graph;
}

}

TEST(KitFolders, IncludesFormNoCycleAndStyleStandsAlone)
{
    const auto graph = kitIncludes();
    ASSERT_TRUE(graph.contains(QStringLiteral("style")));
    EXPECT_TRUE(graph.value(QStringLiteral("style")).isEmpty());

    // Depth-first search; a folder met again while still on the path closes a cycle.
    QMap<QString, int> state; // 1 on the path, 2 done
    QStringList path;
    std::function<void(const QString&)> visit = [&](const QString& folder) {
        state[folder] = 1;
        path << folder;
        for (const QString& next : graph.value(folder)) {
            if (state.value(next) == 1)
                ADD_FAILURE() << "include cycle: "
                              << QString(path.join(u" -> ") + u" -> " + next).toStdString();
            else if (state.value(next) == 0)
                visit(next);
        }
        path.removeLast();
        state[folder] = 2;
    };
    for (const QString& folder : graph.keys()) {
        if (state.value(folder) == 0)
            visit(folder);
    }
}
