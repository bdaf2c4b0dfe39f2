/*
 * Checks the permission bits of the files and folders that hold the user's data or traces of it.
 * Under an ordinary umask, files are produced through the program's own classes and then examined
 * with stat: files must be 0600, the settings folder 0700. Some cases start from files that are
 * already readable by others, to show that later writes tighten them.
 */
#include "DeskStoreFixture.h"
#include "app/PlannerExport.h"
#include "planner-core/PlannerFile.h"
#include "platform/UserDefaults.h"
#include "ui-kit/quick/QuickArrangements.h"
#include "ui-kit/widgets/FileDialogSetup.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Returns 0 for a path that cannot be examined, which equals none of the expected modes, so a
// missing file fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, so an
    // unexpected special bit would fail as well.
    return status.st_mode & 07777;
}

// The usual umask while it lives, which leaves 0644 of a file made without a mode of its own.
class UsualUmask {
public:
    // umask returns the old value as it sets the new one. With 022 a plain creation asking for
    // 0666 ends at 0644, so a result of 0600 must come from the code under test and not from a
    // strict umask of the machine.
    UsualUmask()
        : m_previous(::umask(022))
    {
    }
    ~UsualUmask() { ::umask(m_previous); }
    // Not copyable, since a copy would restore the umask a second time, and too early.
    UsualUmask(const UsualUmask&) = delete;
    UsualUmask& operator=(const UsualUmask&) = delete;

private:
    mode_t m_previous;
};

}

// Every file holding the user's data is readable by the user alone from the moment it exists,
// whether or not the planner is linked to an account.
TEST(PrivateFiles, EveryFileOfTheUsersDataIsMadeOwnerOnly)
{
    // Declared before the fixture, so it is in force while the fixture is set up and until after
    // it is torn down. The umask belongs to the whole process.
    const UsualUmask umask;
    DeskStoreFixture fixture;
    // A new identifier on every call keeps the settings cases apart from one another and from
    // earlier runs.
    const auto settingsIdentifier
        = []() -> QString { return QStringLiteral("private-") + QUuid::createUuid().toString(QUuid::Id128); };
    const struct {
        const char* name;
        // Makes the file and returns its path. The cases run in order and build on each other: the
        // first writes the data file that the backup and export cases read, and the backup case
        // leaves the migrated file behind for the next.
        std::function<QString()> make;
    } cases[] = {
        { "the data file of an unlinked planner",
            [&]() -> QString {
                auto store = fixture.makeStore();
                EXPECT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
                    store->saveItem(planner, std::nullopt, QStringLiteral("繳費"), QString(),
                        fixture.now().addingSeconds(600), store->clock());
                }));
                return fixture.dataFile;
            } },
        { "a migration's backup",
            [&]() -> QString {
                // Turns the current file into one of version 2 to provoke a migration. The
                // replacement matches the exact spacing of the written JSON, so a change in
                // formatting or version number must be followed here.
                QByteArray old = readFile(fixture.dataFile);
                old.replace("\"version\" : 3", "\"version\" : 2");
                const QString path = fixture.folder + QStringLiteral("/old.json");
                // Written by the test helper, so it starts with the umask's mode; the migration
                // has to replace that with 0600.
                writeFile(path, old);
                // The loaded planner is not needed, only the effect of loading: the backup and the
                // rewritten file.
                PlannerFile(path).load();
                const QStringList backups
                    = QDir(fixture.folder)
                          .entryList({ QStringLiteral("old.json.v2-*.backup.json") }, QDir::Files);
                EXPECT_EQ(backups.size(), 1);
                // With no backup the path is empty, and the existence check in the loop ends the
                // test.
                return backups.isEmpty() ? QString() : fixture.folder + QLatin1Char('/') + backups.first();
            } },
        { "the migrated data file",
            [&]() -> QString { return fixture.folder + QStringLiteral("/old.json"); } },
        { "an export",
            [&]() -> QString {
                const QString path = fixture.folder + QStringLiteral("/export.json");
                PlannerExport(fixture.dataFile).write(PlannerFile(fixture.dataFile).read(), path);
                return path;
            } },
        { "the quick arrangements",
            [&]() -> QString {
                const QString path = fixture.folder + QStringLiteral("/quick-arrangements.json");
                QuickArrangements(path).save(QuickArrangements::defaults(), QuickArrangements::Notify::none);
                return path;
            } },
        { "the settings",
            [&]() -> QString {
                UserDefaults defaults(settingsIdentifier());
                defaults.setValue(QStringLiteral("pinned"), false);
                // Writes the value out now, so that the file exists before its mode is read.
                defaults.synchronize();
                EXPECT_EQ(defaults.boolValue(QStringLiteral("pinned")), false);
                return defaults.filePath();
            } },
        { "settings an earlier build left readable",
            [&]() -> QString {
                const QString identifier = settingsIdentifier();
                // The path is asked for without creating a UserDefaults, so the older file can be
                // put in place first.
                const QString path = UserDefaults::filePathFor(identifier);
                QDir().mkpath(QFileInfo(path).absolutePath());
                writeFile(path, R"({"soundEnabled": false})");
                // Confirms the starting point; if the file were already private, the case would
                // prove nothing.
                EXPECT_EQ(modeOf(path), 0644u);
                UserDefaults defaults(identifier);
                // The older content must still be read, not discarded along with its mode.
                EXPECT_EQ(defaults.boolValue(QStringLiteral("soundEnabled")), false);
                defaults.setValue(QStringLiteral("pinned"), false);
                defaults.synchronize();
                return path;
            } },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString path = entry.make();
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(modeOf(path), 0600u);
    }
}

// What lies beside the user's files but is not the planner's own: the settings folder, where
// QSettings makes its lock file with the umask's mode, and Qt's file dialog's history, which holds
// the folders of past exports.
TEST(PrivateFiles, TheSettingsFolderAndTheFileDialogsHistoryAreOwnerOnly)
{
    const UsualUmask umask;
    // Asks QSettings for the path, so the test looks at the same file that Qt uses for this name.
    const QString dialogHistory = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    const struct {
        const char* name;
        bool earlierFile;
    } cases[] = { { "made anew", false }, { "left readable by an earlier build", true } };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString identifier = QStringLiteral("private-") + QUuid::createUuid().toString(QUuid::Id128);
        const QString folder = QFileInfo(UserDefaults::filePathFor(identifier)).absolutePath();
        // Both rounds begin without a history, so the first round cannot inherit one from an
        // earlier run.
        QFile::remove(dialogHistory);
        if (entry.earlierFile) {
            // The folder may exist already, and mkpath leaves the mode of an existing folder
            // alone, so 0755 is set explicitly afterwards.
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            QDir().mkpath(QFileInfo(dialogHistory).absolutePath());
            writeFile(dialogHistory, "[FileDialog]\nviewMode=Detail\n");
            ASSERT_EQ(modeOf(dialogHistory), 0644u);
        } else {
            // Takes the folder away so that UserDefaults has to make it itself.
            QDir(folder).removeRecursively();
        }
        UserDefaults defaults(identifier);
        defaults.setValue(QStringLiteral("pinned"), true);
        defaults.synchronize();
        EXPECT_EQ(modeOf(folder), 0700u);

        QFileDialog dialog;
        // The dialog is not shown; preparing it must be enough to leave a private history file,
        // whether one existed or not.
        FileDialogSetup::prepare(dialog);
        EXPECT_EQ(modeOf(dialogHistory), 0600u);
        // Qt's own write of it keeps that mode.
        QSettings history(QSettings::UserScope, QStringLiteral("QtProject"));
        history.setValue(QStringLiteral("FileDialog/history"), QStringList { folder });
        history.sync();
        // Without this check a failed write would go unnoticed, and the mode below would merely be
        // the one that prepare left.
        EXPECT_EQ(history.status(), QSettings::NoError);
        EXPECT_EQ(modeOf(dialogHistory), 0600u);
    }
}
