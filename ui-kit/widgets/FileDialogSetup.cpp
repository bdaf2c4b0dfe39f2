#include "ui-kit/widgets/FileDialogSetup.h"

#include "platform/PrivateFile.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QSettings>
#include <QTreeView>

namespace prane::FileDialogSetup {

namespace {

    constexpr int sizeColumn = 1;
    constexpr int kindColumn = 2;
}

QString startFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

QString LocalizedDates::dateText(const QDateTime& moment)
{
    // The short date and a 24-hour time: Qt 6.4 writes the period-of-day letter of some locales'
    // short time patterns as it stands ("B22:50").
    const QLocale locale;
    return locale.toString(moment.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + locale.toString(moment.time(), QStringLiteral("HH:mm"));
}

QVariant LocalizedDates::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole && index.column() == dateColumn) {
        if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
            return dateText(files->lastModified(mapToSource(index)));
    }
    return QIdentityProxyModel::data(index, role);
}

void prepare(QFileDialog& dialog)
{
    // Qt's dialog keeps its history, the folders of past exports among it, in its own settings file
    // when it closes: owner-only, like the planner's own files.
    const QString settings = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    QDir().mkpath(QFileInfo(settings).absolutePath());
    PrivateFile::restrict(settings, PrivateFile::Create::yes);
    dialog.setProxyModel(new LocalizedDates(&dialog));
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list)
        return;
    // Each column after the name is as wide as its title and what it shows, so the date, the
    // longest, is never cut; the name takes what is left.
    QHeaderView* header = list->header();
    for (const int column : { sizeColumn, kindColumn, int(LocalizedDates::dateColumn) })
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

}
