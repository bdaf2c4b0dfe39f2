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

// The headers that declare views: those that include one of Qt's widget headers, directly or through
// another header of `sources`.
QSet<QString> viewHeaders(const QMap<QString, SourceIncludes>& sources);

}
