/*
 * Reads the structure of a source tree from its text, so that tests can compare it with the
 * intended layering. One path goes from the sources' include lines to a graph of subfolders, its
 * cycles and the headers that declare views; the other reads library links from CMake files and
 * the drawn layers from a Markdown page. The functions share no state, and files that cannot be
 * opened are passed over.
 */
#include "testing/FolderGraph.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>

#include <functional>

namespace prane::testing {

namespace {

    // Collects the first group of each match, in text order; a name that occurs twice is listed
    // twice.
    QStringList captures(const QString& text, const QRegularExpression& pattern)
    {
        QStringList names;
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext())
            names << matches.next().captured(1);
        return names;
    }

}

QMap<QString, SourceIncludes> sourceIncludes(const QString& sourceRoot, const QStringList& folders)
{
    static const QRegularExpression quoted(QStringLiteral(R"re(#include\s+"([^"]+)")re"));
    static const QRegularExpression angled(QStringLiteral(R"re(#include\s+<([^>]+)>)re"));
    const QDir root(sourceRoot);
    QMap<QString, SourceIncludes> sources;
    for (const QString& folder : folders) {
        QDirIterator files(root.filePath(folder), { QStringLiteral("*.cpp"), QStringLiteral("*.h") },
            QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = root.relativeFilePath(path);
            // The path is relative to the root, so a tests folder somewhere above the source tree
            // does not hide its files.
            if (relative.contains(QLatin1String("/tests/")))
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            sources.insert(relative, { captures(text, quoted), captures(text, angled) });
        }
    }
    return sources;
}

QMap<QString, QSet<QString>> subfolderGraph(const QMap<QString, SourceIncludes>& sources, const QString& folder)
{
    const QString prefix = folder + u'/';
    // For the folder "ui-kit", "ui-kit/style/Card.h" gives "style", while "ui-kit/Card.h" and
    // paths outside the folder give an empty string. The slash in the prefix keeps
    // "ui-kit-extra/a/B.h" out.
    const auto subfolderOf = [&](const QString& path) -> QString {
        if (!path.startsWith(prefix))
            return {};
        const QString rest = path.mid(prefix.size());
        const qsizetype slash = rest.indexOf(u'/');
        return slash > 0 ? rest.left(slash) : QString();
    };
    QMap<QString, QSet<QString>> graph;
    for (auto file = sources.begin(); file != sources.end(); ++file) {
        const QString from = subfolderOf(file.key());
        if (from.isEmpty())
            continue;
        // Taking the entry before looking at the includes makes a subfolder that links nothing
        // appear too, with an empty set.
        QSet<QString>& targets = graph[from];
        for (const QString& name : file.value().quoted) {
            const QString to = subfolderOf(name);
            if (!to.isEmpty() && to != from)
                targets.insert(to);
        }
    }
    return graph;
}

QStringList includeCycles(const QMap<QString, QSet<QString>>& graph)
{
    // Depth-first search; a folder met again while still on the path closes a cycle.
    QStringList cycles;
    QMap<QString, int> state; // 1 on the path, 2 done
    QStringList path;
    // For a -> b and b -> a, the walk enters a, then b, and meets a in state 1, which gives "a ->
    // b -> a". Recursion goes as deep as the longest path.
    std::function<void(const QString&)> visit = [&](const QString& folder) {
        state[folder] = 1;
        path << folder;
        // A folder that is only a target has no key in the graph; value() then gives an empty set
        // and the walk turns back.
        for (const QString& next : graph.value(folder)) {
            if (state.value(next) == 1)
                cycles << path.join(u" -> ") + u" -> " + next;
            else if (state.value(next) == 0)
                visit(next);
        }
        path.removeLast();
        // State 2 keeps a folder reached by two ways from being walked again or taken for a cycle:
        // with a -> b, a -> c and b -> c, c is done when it is met the second time.
        state[folder] = 2;
    };
    // Starting from each folder not yet seen covers the parts of the graph that are not connected.
    for (const QString& folder : graph.keys()) {
        if (state.value(folder) == 0)
            visit(folder);
    }
    return cycles;
}

namespace {

    // The arguments of each call of `command` in CMake text, comments removed; none of the calls
    // this reads nests parentheses.
    QList<QStringList> commandArguments(const QString& text, const QString& command)
    {
        static const QRegularExpression comment(QStringLiteral("#[^\n]*"));
        QString code = text;
        code.remove(comment);
        // The word boundary keeps a longer name that merely ends in the command from matching,
        // since an underscore counts as a word character.
        const QRegularExpression call(QStringLiteral("\\b%1\\s*\\(([^)]*)\\)").arg(command));
        QList<QStringList> calls;
        for (const QString& arguments : captures(code, call))
            calls << arguments.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        return calls;
    }

}

QMap<QString, QSet<QString>> libraryLinks(const QString& sourceRoot)
{
    const QDir root(sourceRoot);
    // Library target -> its folder, and the names each library links.
    QMap<QString, QString> folderOf;
    QMap<QString, QStringList> linked;
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& folder : folders) {
        QFile file(root.filePath(folder + QStringLiteral("/CMakeLists.txt")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        const QString library = QStringLiteral("prane_") + QString(folder).replace(u'-', u'_');
        // Calls for other targets in the same file, such as a test helper, are passed over by
        // their first argument.
        for (const QStringList& arguments : commandArguments(text, QStringLiteral("prane_library"))) {
            if (arguments.value(0) != library)
                continue;
            folderOf.insert(library, folder);
            const qsizetype depends = arguments.indexOf(QStringLiteral("DEPENDS"));
            // Without DEPENDS, indexOf gives -1 and the index would start at 0; the check on
            // depends then keeps the library's own name and the other arguments out of the links.
            for (qsizetype index = depends + 1; depends >= 0 && index < arguments.size(); ++index) {
                if (arguments[index] == u"PCH")
                    break;
                linked[library] << arguments[index];
            }
        }
        // Only notes that the library exists. Its links come from target_link_libraries below,
        // which also adds to those of a prane_library.
        for (const QStringList& arguments : commandArguments(text, QStringLiteral("add_library"))) {
            if (arguments.value(0) == library)
                folderOf.insert(library, folder);
        }
        for (const QStringList& arguments : commandArguments(text, QStringLiteral("target_link_libraries"))) {
            if (arguments.value(0) == library)
                linked[library] << arguments.mid(1);
        }
    }
    // A second pass, because a folder may link a library whose CMake file is read after its own.
    // Names missing from folderOf drop out here, among them the PUBLIC and PRIVATE keywords
    // collected above.
    QMap<QString, QSet<QString>> links;
    for (auto library = folderOf.begin(); library != folderOf.end(); ++library) {
        QSet<QString>& to = links[library.value()];
        for (const QString& name : linked.value(library.key())) {
            if (folderOf.contains(name))
                to.insert(folderOf.value(name));
        }
    }
    return links;
}

QList<DrawnLayer> drawnLayers(const QString& markdown)
{
    QList<DrawnLayer> layers;
    const QStringList lines = markdown.split(u'\n');
    // The opening line must match in full; with anything after the word, the block is not found.
    const qsizetype start = lines.indexOf(QStringLiteral("```layers"));
    if (start < 0)
        return layers;
    for (qsizetype index = start + 1; index < lines.size() && !lines[index].startsWith(QLatin1String("```"));
         ++index) {
        // "ui-kit -> core util" gives the folder "ui-kit" and the links "core" and "util". A line
        // without an arrow gives a folder with no links, and a blank line is skipped.
        const QStringList sides = lines[index].split(QStringLiteral("->"));
        const QString folder = sides.value(0).trimmed();
        if (folder.isEmpty())
            continue;
        const QStringList links = sides.value(1).split(u' ', Qt::SkipEmptyParts);
        layers.append({ folder, QSet<QString>(links.begin(), links.end()) });
    }
    return layers;
}

QSet<QString> viewHeaders(const QMap<QString, SourceIncludes>& sources)
{
    // Qt's widget headers are the ones its QtWidgets include folder ships (<QWidget>, <QLabel>, ...).
    const QDir widgets(QLibraryInfo::path(QLibraryInfo::HeadersPath) + QStringLiteral("/QtWidgets"));
    QMap<QString, bool> known;
    std::function<bool(const QString&)> isView = [&](const QString& header) {
        // Each header is worked out once, however many others include it.
        if (known.contains(header))
            return known.value(header);
        known.insert(header, false); // a header met again on its own include path adds nothing
        const SourceIncludes includes = sources.value(header);
        bool view = false;
        // The cheap tests come first, so <memory> and <QtCore/QString> are turned down without a
        // look at the disk, while <QLabel> counts if the widgets folder has such a file.
        for (const QString& name : includes.angled)
            view = view || (name.startsWith(u'Q') && !name.contains(u'/') && widgets.exists(name));
        // Quoted names are looked up as keys of sources, so an include must be written from the
        // tree's root to be followed.
        for (const QString& name : includes.quoted)
            view = view || (sources.contains(name) && isView(name));
        known.insert(header, view);
        return view;
    };
    QSet<QString> views;
    for (const QString& path : sources.keys()) {
        if (path.endsWith(QLatin1String(".h")) && isView(path))
            views.insert(path);
    }
    return views;
}

}
