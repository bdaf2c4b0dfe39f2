#include "ui-kit/widgets/FileDialogSetup.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

#include <algorithm>

namespace prane::FileDialogSetup {

namespace {

    constexpr int sizeColumn = 1;
    constexpr int kindColumn = 2;

    // Room around a cell's text: the view's margins on both sides and the sort indicator.
    constexpr int cellPadding = 28;

}

QString startFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return QDir::homePath();
}

QVariant LocalizedDates::data(const QModelIndex& index, int role) const
{
    if (role == Qt::DisplayRole && index.column() == dateColumn) {
        if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
            return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
}

void prepare(QFileDialog& dialog)
{
    dialog.setProxyModel(new LocalizedDates(&dialog));
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list)
        return;
    // Each column after the name is as wide as its title or the widest text it can show, so the
    // date, the longest, is never cut; the name takes what is left.
    QHeaderView* header = list->header();
    const QFontMetrics metrics(list->font());
    const QFontMetrics titleMetrics(header->font());
    // A two-digit day, month and hour in the afternoon: the widest date the locale writes.
    const QString widestDate
        = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58)), QLocale::ShortFormat);
    const QString widest[] = { QStringLiteral("1023.9 KB"), QStringLiteral("資料夾"), widestDate };
    const int columns[] = { sizeColumn, kindColumn, LocalizedDates::dateColumn };
    for (int index = 0; index < 3; ++index) {
        const int column = columns[index];
        const QString title = dialog.proxyModel()->headerData(column, Qt::Horizontal).toString();
        header->resizeSection(column,
            std::max(metrics.horizontalAdvance(widest[index]), titleMetrics.horizontalAdvance(title))
                + cellPadding);
    }
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

}
