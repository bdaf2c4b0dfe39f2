#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace prane::testing {

// What one C++ source includes: quoted project paths ("cloud/profile/AvatarImage.h") and the names
// in angle brackets (<QWidget>, <memory>).
struct SourceIncludes {
    QStringList quoted;
    QStringList angled;
};

// Every .h and .cpp below the given folders of the source tree (tests/ folders left out), keyed by
// its path from the tree's root ("ui-kit/style/Card.h").
QMap<QString, SourceIncludes> sourceIncludes(const QString& sourceRoot, const QStringList& folders);

// Subfolder of `folder` -> the other subfolders of it that its sources include. Files directly in
// `folder` belong to no subfolder.
QMap<QString, QSet<QString>> subfolderGraph(const QMap<QString, SourceIncludes>& sources, const QString& folder);

// Each include cycle of the graph, written "a -> b -> a"; none for an acyclic graph.
QStringList includeCycles(const QMap<QString, QSet<QString>>& graph);

// Each folder's library (prane_ui_kit for ui-kit/) -> the folders whose libraries it links, read
// from the folders' CMakeLists.txt: the DEPENDS of prane_library, or target_link_libraries for a
// library added by hand. Links to anything but a folder's library (Qt, test helpers) are left out.
QMap<QString, QSet<QString>> libraryLinks(const QString& sourceRoot);

// One line of a layer drawing, "folder -> linked folders".
struct DrawnLayer {
    QString folder;
    QSet<QString> links;
};

// The lines of the first ```layers block of a Markdown page, top to bottom; none without one.
QList<DrawnLayer> drawnLayers(const QString& markdown);

// The headers that declare views: those that include one of Qt's widget headers, directly or through
// another header of `sources`.
QSet<QString> viewHeaders(const QMap<QString, SourceIncludes>& sources);

}
