#include "ui-kit/widgets/FileDialogSetup.h"

#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace prane;

namespace {

const QLocale taiwanChinese(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);

// A folder holding one empty file of the given name.
QString folderWithFile(const QString& name)
{
    const QString folder = prane::testing::makeTemporaryFolder();
    QFile file(folder + QLatin1Char('/') + name);
    file.open(QIODevice::WriteOnly);
    return folder;
}

}

TEST(FileDialogSetup, StartsInTheStandardFolderOrHome)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Only ever inside the test's own throwaway home.
    ASSERT_TRUE(pictures.startsWith(QDir::homePath() + QLatin1Char('/')));
    ASSERT_TRUE(QDir::homePath().contains(QStringLiteral("divavozaz-test-")));
    QDir(pictures).removeRecursively();
    EXPECT_EQ(FileDialogSetup::startFolder(QStandardPaths::PicturesLocation), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(pictures));
    EXPECT_EQ(FileDialogSetup::startFolder(QStandardPaths::PicturesLocation), pictures);
}

// The file list's dates are in the application's locale, not the system's.
TEST(FileDialogSetup, FileDatesFollowTheApplicationsLocale)
{
    const QLocale before;
    QLocale::setDefault(taiwanChinese);
    const QString folder = folderWithFile(QStringLiteral("planner.json"));
    QFileSystemModel files;
    const QModelIndex root = files.setRootPath(folder);
    FileDialogSetup::LocalizedDates dates;
    dates.setSourceModel(&files);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return files.rowCount(root) == 1; }));
    const QModelIndex date = files.index(0, FileDialogSetup::LocalizedDates::dateColumn, root);
    const QDateTime modified = files.lastModified(date);
    EXPECT_EQ(dates.mapFromSource(date).data().toString(),
        taiwanChinese.toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ')
            + modified.time().toString(QStringLiteral("HH:mm")));
    EXPECT_EQ(FileDialogSetup::LocalizedDates::dateText(QDateTime(QDate(2026, 12, 28), QTime(22, 58))),
        QStringLiteral("2026/12/28 22:58"));
    // Names and sizes pass through as they are.
    EXPECT_EQ(dates.mapFromSource(files.index(0, 0, root)).data().toString(), QStringLiteral("planner.json"));
    QLocale::setDefault(before);
}

// In the detail view of Qt's own dialog every column after the name fits its title and what it
// shows: the date is never cut.
TEST(FileDialogSetup, DetailColumnsFitTheirTexts)
{
    const QLocale before;
    QLocale::setDefault(taiwanChinese);
    const QString folder = folderWithFile(QStringLiteral("avatar.png"));
    QFileDialog dialog(nullptr, QString(), folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    FileDialogSetup::prepare(dialog);
    dialog.resize(700, 450);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(prane::testing::waitUntil([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    const QFontMetrics metrics(list->font());
    const QFontMetrics titleMetrics(list->header()->font());
    for (const int column : { 1, 2, FileDialogSetup::LocalizedDates::dateColumn }) {
        const QString shown = list->model()->index(0, column, list->rootIndex()).data().toString();
        const QString title = list->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_GE(list->header()->sectionSize(column), metrics.horizontalAdvance(shown) + 4)
            << shown.toStdString();
        EXPECT_GE(list->header()->sectionSize(column), titleMetrics.horizontalAdvance(title) + 4)
            << title.toStdString();
    }
    // The name keeps the rest, and every column lies inside the list.
    EXPECT_LE(list->header()->length(), list->viewport()->width() + 1);
    QLocale::setDefault(before);
}
