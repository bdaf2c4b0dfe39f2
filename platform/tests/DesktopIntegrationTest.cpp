/*
 * Exercises what the application shows to the desktop: its bus name and object path, the claim on
 * that name, actions sent to the name's owner, and the Chinese texts for Qt's own dialogs. The bus
 * tests give each party its own connection to one PrivateBus, so a single process can play several
 * launches. The translation tests install a QtTranslations object and then ask
 * QCoreApplication::translate(), whose answer depends on the translators installed at that moment.
 */
#include "platform/ApplicationService.h"
#include "platform/QtTranslations.h"

#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

TEST(ApplicationService, NamesOneInstancePerBuildAndDataFile)
{
    const QString id = QStringLiteral("app.divavozaz.desk");
    const QString standard = QStringLiteral("/home/u/.local/share/DivavOzaz/planner.json");
    EXPECT_EQ(ApplicationService::busName(id, standard, standard), id);
    // This spelling steps back out of planner.json and resolves to the standard file. It is passed
    // for both paths, so the name must stay the bare id.
    EXPECT_EQ(ApplicationService::busName(id, standard + "/../planner.json", standard + "/../planner.json"), id);

    const QString other = ApplicationService::busName(id, QStringLiteral("/tmp/qa/planner.json"), standard);
    EXPECT_TRUE(other.startsWith(id + QStringLiteral(".d"))) << other.toStdString();
    // The 18 extra characters are ".d" and 16 more. They must be the same for the same data file
    // and differ for another, or two launches on one file would not meet under one name.
    EXPECT_EQ(other.size(), id.size() + 18);
    EXPECT_EQ(other, ApplicationService::busName(id, QStringLiteral("/tmp/qa/planner.json"), standard));
    EXPECT_NE(other, ApplicationService::busName(id, QStringLiteral("/tmp/qa2/planner.json"), standard));

    // Dots become slashes, and the hyphen becomes an underscore because D-Bus object paths do not
    // allow hyphens.
    EXPECT_EQ(ApplicationService::objectPath(QStringLiteral("app.divavozaz.desk-qa")),
        QStringLiteral("/app/divavozaz/desk_qa"));
}

TEST(ApplicationService, SecondClaimOfANameIsRefused)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString name = QStringLiteral("app.divavozaz.desk.qa.dtest");
    // A bus name belongs to a connection, so each service needs its own; over a shared one, the
    // second claim would come from the name's present owner.
    ApplicationService first(name, bus.connect(QStringLiteral("first")));
    ApplicationService second(name, bus.connect(QStringLiteral("second")));
    ApplicationService elsewhere(name + QStringLiteral("other"), bus.connect(QStringLiteral("third")));
    EXPECT_EQ(first.claim(), ApplicationService::Claim::owned);
    EXPECT_EQ(second.claim(), ApplicationService::Claim::taken);
    EXPECT_EQ(elsewhere.claim(), ApplicationService::Claim::owned);
    EXPECT_FALSE(ApplicationService::activateRunning(
        QStringLiteral("app.divavozaz.desk.qa.dnobody"), {}, bus.connect(QStringLiteral("caller"))));
}

// A second launch asks the running planner to carry out an action with text parameters; nobody
// answers for a name no process owns.
TEST(ApplicationService, AnActionReachesTheOwnerWithItsParameters)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    const QString name = QStringLiteral("app.divavozaz.desk.qa.daction");
    ApplicationService owner(name, bus.connect(QStringLiteral("owner")));
    ASSERT_EQ(owner.claim(), ApplicationService::Claim::owned);
    QString action;
    QStringList parameters;
    QObject::connect(
        &owner, &ApplicationService::actionActivated, [&](const QString& asked, const QStringList& given) {
            action = asked;
            parameters = given;
        });
    QDBusConnection caller = bus.connect(QStringLiteral("caller"));
    // The call blocks its thread until the owner, on this one, answers.
    std::atomic<int> answered = -1;
    // The result starts at -1 for "no answer yet", so that a refusal, 0, also ends the wait below.
    std::thread calling([&] {
        answered = ApplicationService::activateAction(name, QStringLiteral("use-service-address"),
                       { QStringLiteral("https://sync.example.org/v1/") }, caller)
            ? 1
            : 0;
    });
    // Waiting here keeps this thread's event loop turning, which the owner needs to answer;
    // joining straight away would block both threads.
    const bool ended = waitUntil([&] { return answered != -1; }, 60000);
    // The join comes before the assertion, because a failed ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    calling.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(action, QStringLiteral("use-service-address"));
    EXPECT_EQ(parameters, QStringList { QStringLiteral("https://sync.example.org/v1/") });
    EXPECT_FALSE(ApplicationService::activateAction(
        QStringLiteral("app.divavozaz.desk.qa.dnobody"), QStringLiteral("use-service-address"), {}, caller));
}

TEST(QtTranslations, StandardDialogsSpeakTraditionalChineseWhereQtHasNoTranslation)
{
    const QString english = QStringLiteral("&Basic colors");
    {
        // The inner scope ends the object's life before the last check, which expects the English
        // text again.
        QtTranslations translations(QLocale::c());
        ASSERT_TRUE(translations.install());
        const QString translated = QCoreApplication::translate("QColorDialog", "&Basic colors");
        EXPECT_NE(translated, english);
        EXPECT_TRUE(translated.contains(QStringLiteral("基本"))) << translated.toStdString();
    }
    // Gone with the object.
    EXPECT_EQ(QCoreApplication::translate("QColorDialog", "&Basic colors"), english);
}

// The catalogue is read once and serves every application installed into after (the command line's
// and then the desktop's), not read again for each.
TEST(QtTranslations, AreReadOnceForEveryInstall)
{
    // The counter outlives single objects and may already stand above zero from earlier tests, so
    // only differences are compared. The three installs below must not add to the reads made by
    // the constructor.
    const int before = QtTranslations::reads();
    QtTranslations translations(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    const int read = QtTranslations::reads() - before;
    EXPECT_GE(read, 1);
    for (int install = 0; install < 3; ++install) {
        ASSERT_TRUE(translations.install());
        EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QStringLiteral("修改日期"));
    }
    EXPECT_EQ(QtTranslations::reads() - before, read);
}

// Qt's file dialog lists its file kinds in Chinese too, though Qt's catalogue lacks them.
TEST(QtTranslations, FileDialogKindsAreTranslated)
{
    QtTranslations translations(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan));
    ASSERT_TRUE(translations.install());
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("資料夾"));
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "%1 File").arg(QStringLiteral("png")),
        QStringLiteral("png 檔案"));
    // What the catalogue has still comes from it.
    EXPECT_EQ(QCoreApplication::translate("QFileSystemModel", "Date Modified"), QStringLiteral("修改日期"));
    // translate() returns the source text when no translator has it, so this kind stays in
    // English.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Unknown"), QStringLiteral("Unknown"));
}
