// The collaboration store over real HTTP against the service double.
#include "cloud/collaboration/SharedSpace.h"

#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/PendingChangesPage.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/composer/EventComposer.h"
#include "cloud/friends/SharingSettingsPage.h"
#include "cloud/preferences/AccountPreferences.h"
#include "cloud/profile/ProfileServices.h"
#include "cloud/tests/SignedInClient.h"
#include "cloud/tests/TwoFriends.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/UuidText.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace prane {
namespace {

    using testing::Fault;
    using testing::TwoFriends;

    const QString waitingText = QStringLiteral("有一項操作等待確認，請用原操作重試。");
    const QString connectionText
        = QStringLiteral("目前無法連線或登入已變更。操作若已送出，會保留原編號供重試。");
    const QString updatedText = QStringLiteral("好友與共用事件已更新");

    int modeOf(const QString& path)
    {
        struct stat status { };
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            return -1;
        return int(status.st_mode & 07777);
    }

    QString operationID(const AccountJSON& command)
    {
        return command.value(QStringLiteral("operation_id")).stringValue().value_or(QString());
    }

    // Starts a store task without waiting for it; `done` turns true when it ends.
    template <typename T> void start(QCoro::Task<T> task, QObject* context, bool& done)
    {
        QCoro::connect(std::move(task), context, [&done](auto&&...) { done = true; });
    }

    TEST(SharedSpace, RefreshSyncsThePreferencesAndSurvivesSignOut)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        auto client = testing::signedInClient(service, QStringLiteral("space-subject"));
        service.clearRequests();

        auto space = std::make_unique<SharedSpace>(client.get(), testing::makeTemporaryFolder());
        ASSERT_TRUE(space->preferences() && space->profileServices());
        EXPECT_EQ(space->message(), QStringLiteral("正在讀取好友與共用事件…"));
        testing::await(space->refresh());
        EXPECT_TRUE(space->ready());
        EXPECT_EQ(space->message(), updatedText);
        EXPECT_EQ(space->actionMessage(), QString());
        const QStringList lines = testing::requestLines(service);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("GET collaboration"));
        EXPECT_EQ(lines[1], QStringLiteral("GET preferences"));
        EXPECT_EQ(space->preferences()->status(), QStringLiteral("快速內容與配色已同步至帳號。"));

        // Sign-out drops the space while the preference sync waits for the service.
        service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^preferences$"));
        bool done = false;
        QObject context;
        start(space->refresh(), &context, done);
        ASSERT_TRUE(testing::waitUntil([&] { return service.heldCount() == 1; }));
        space.reset();
        service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return done; }));
    }

    TEST(SharedSpace, DefaultFolderIsInTheUserDataFolder)
    {
        EXPECT_TRUE(SharedSpace::defaultStorageFolder().endsWith(QStringLiteral("/DivavOzazSharing")));
        EXPECT_TRUE(SharedSpace::defaultStorageFolder().startsWith(testing::testHome()));
        EXPECT_EQ(SharedSpace::stateFileName(QStringLiteral("abc")),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json"));
    }

    // A command is on disk before its post; a failed post keeps it, and only retry posts it
    // again, with the same id, also from a new store after a restart.
    TEST(SharedSpace, UnconfirmedCommandWaitsOnDiskForRetry)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        two.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));

        AccountJSON::Object command = CollaborationWire::invite(true);
        command.insert(QStringLiteral("operation_id"), AccountJSON("caller-chosen"));
        EXPECT_FALSE(testing::await(two.alice->send(command)));
        EXPECT_FALSE(two.alice->lastSendConfirmed());
        ASSERT_TRUE(two.alice->pending());
        EXPECT_FALSE(two.alice->rejected());
        EXPECT_FALSE(two.alice->ready());
        EXPECT_EQ(two.alice->message(), QStringLiteral("目前無法完成操作，請重新整理或重試。"));

        const QString id = operationID(*two.alice->pending());
        EXPECT_TRUE(UuidText::isValid(id));
        EXPECT_EQ(id, id.toLower());
        const QList<AccountJSON> posted = two.postedCommands();
        ASSERT_EQ(posted.size(), 1);
        EXPECT_EQ(posted.first(), *two.alice->pending());
        EXPECT_EQ(two.service.requests().last().body.count("operation_id"), 1);

        const QStringList files = TwoFriends::stateFiles(two.aliceFolder);
        ASSERT_EQ(files.size(), 1);
        const QString file = two.aliceFolder + QLatin1Char('/') + files.first();
        EXPECT_EQ(AccountJSON::parse(testing::readFile(file)), *two.alice->pending());
        EXPECT_EQ(modeOf(file), 0600);
        EXPECT_EQ(modeOf(file + QStringLiteral(".lock")), 0600);
        EXPECT_EQ(modeOf(two.aliceFolder), 0700);

        // Waiting, not refused: discard leaves it.
        two.alice->discard();
        EXPECT_TRUE(two.alice->pending());
        EXPECT_TRUE(QFile::exists(file));

        // After a restart the first refresh shows it and posts nothing.
        two.restartAlice();
        two.service.clearRequests();
        testing::await(two.alice->refresh());
        EXPECT_TRUE(two.alice->ready());
        EXPECT_EQ(two.alice->message(), waitingText);
        ASSERT_TRUE(two.alice->pending());
        EXPECT_EQ(operationID(*two.alice->pending()), id);
        EXPECT_TRUE(two.postedCommands().isEmpty());

        // Another command is refused while it waits.
        EXPECT_FALSE(testing::await(two.alice->send(CollaborationWire::invite(false))));
        EXPECT_EQ(two.alice->message(), QStringLiteral("請先處理待確認的共用變更。"));
        EXPECT_TRUE(two.postedCommands().isEmpty());

        testing::await(two.alice->retry());
        ASSERT_EQ(two.postedCommands().size(), 1);
        EXPECT_EQ(operationID(two.postedCommands().first()), id);
        EXPECT_TRUE(two.alice->lastSendConfirmed());
        EXPECT_FALSE(two.alice->pending());
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_TRUE(two.alice->ready());
        EXPECT_EQ(two.alice->message(), updatedText);
        EXPECT_FALSE(two.alice->invitationCode().isEmpty());
    }

    // Which failed posts refuse the command for good, and what each says.
    TEST(SharedSpace, FailedPostsByStatus)
    {
        struct Case {
            int status;
            const char* code;
            bool refused;
            QString message;
        };
        const QString other = QStringLiteral("目前無法完成操作，請重新整理或重試。");
        const QList<Case> cases {
            { 409, "ALREADY_FRIENDS", true, QStringLiteral("你們已經是好友，請重新整理列表。") },
            { 422, "INVITE_LIMIT", true, QStringLiteral("已達這輪 Beta 的使用上限，請聯絡支援。") },
            { 404, "NOT_ENABLED", true, QStringLiteral("好友與共用服務尚未啟用，或這項內容已不可用。") },
            { 403, nullptr, true, other },
            { 400, "INVALID_INPUT", true, other },
            { 410, nullptr, true, other },
            { 500, nullptr, false, other },
            { 503, nullptr, false, other },
            { 408, nullptr, false, other },
            { 429, nullptr, false, other },
        };
        TwoFriends two;
        for (const Case& test : cases) {
            SCOPED_TRACE(test.status);
            testing::await(two.alice->refresh());
            ASSERT_TRUE(two.alice->ready());
            two.service.addFault(testing::serviceFault(
                Fault::Kind::reply, "POST", "^collaboration/commands$", test.status, test.code));
            EXPECT_FALSE(testing::await(two.alice->send(
                CollaborationWire::updateProfile(QStringLiteral("Alice"), QStringLiteral("hi")))));
            EXPECT_EQ(two.alice->rejected(), test.refused);
            EXPECT_EQ(two.alice->message(), test.message);
            ASSERT_TRUE(two.alice->pending());
            ASSERT_EQ(TwoFriends::stateFiles(two.aliceFolder).size(), 1);

            two.alice->discard();
            EXPECT_EQ(bool(two.alice->pending()), !test.refused);
            EXPECT_EQ(TwoFriends::stateFiles(two.aliceFolder).size(), test.refused ? 0 : 1);
            if (!test.refused) {
                testing::await(two.alice->retry());
                EXPECT_FALSE(two.alice->pending());
                EXPECT_TRUE(TwoFriends::stateFiles(two.aliceFolder).isEmpty());
            }
        }
        EXPECT_EQ(CollaborationWire::profile(two.alice->snapshot()).displayName, QStringLiteral("Alice"));
    }

    // A stored command that does not read back as one opens refused: retry leaves it, discard
    // removes it. The files of other identities stay as they are.
    TEST(SharedSpace, UnusableStateFileOpensRefused)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        two.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        EXPECT_FALSE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        const QString file
            = two.aliceFolder + QLatin1Char('/') + TwoFriends::stateFiles(two.aliceFolder).value(0);
        const QByteArray otherCommand
            = R"({"kind":"invite","operation_id":"6f1c1b0e-1111-4c4c-8d8d-0123456789ab"})";
        const QString otherFile
            = two.aliceFolder + QLatin1Char('/') + QString(64, QLatin1Char('0')) + QStringLiteral(".json");
        testing::writeFile(otherFile, otherCommand);

        const QList<QByteArray> contents {
            "not json",
            "[1]",
            R"({"kind":"invite"})",
            R"({"kind":"invite","operation_id":"not-a-uuid"})",
            R"({"kind":"invite","operation_id":7})",
        };
        for (const QByteArray& content : contents) {
            SCOPED_TRACE(content.toStdString());
            testing::writeFile(file, content);
            two.restartAlice();
            two.service.clearRequests();
            testing::await(two.alice->refresh());
            EXPECT_TRUE(two.alice->ready());
            EXPECT_TRUE(two.alice->pending());
            EXPECT_TRUE(two.alice->rejected());
            EXPECT_FALSE(two.alice->retryable());
            EXPECT_EQ(two.alice->message(), QStringLiteral("有一項待確認的操作無法讀取，請捨棄後重新操作。"));
            // Every view of the command offers only the discard.
            PendingChangesContent page(two.alice.get());
            EXPECT_TRUE(page.retryButton()->isHidden());
            EXPECT_FALSE(page.discardButton()->isHidden());
            ProfileEditor editor(two.alice.get());
            EXPECT_TRUE(editor.retryButton()->isHidden());
            EXPECT_FALSE(editor.discardButton()->isHidden());
            EventComposer composer(
                two.aliceClient.get(), two.alice.get(), QString(), {},
                [](QString, QString, Date, bool, bool) -> QCoro::Task<std::optional<QString>> {
                    co_return std::nullopt;
                },
                [](SharedSpace*) {});
            QStringList offered;
            for (const QPushButton* button : composer.findChildren<QPushButton*>()) {
                if (!button->isHidden())
                    offered << button->text();
            }
            EXPECT_FALSE(offered.contains(QStringLiteral("重試待確認的共用操作")));
            EXPECT_TRUE(offered.contains(QStringLiteral("捨棄未接受的共用操作")));
            testing::await(two.alice->retry());
            EXPECT_TRUE(two.postedCommands().isEmpty());
            two.alice->discard();
            EXPECT_FALSE(two.alice->pending());
            EXPECT_FALSE(two.alice->rejected());
            EXPECT_FALSE(QFile::exists(file));
            // The store works on.
            EXPECT_TRUE(testing::await(two.alice->send(CollaborationWire::invite(true))));
            EXPECT_FALSE(QFile::exists(file));
        }
        EXPECT_EQ(testing::readFile(otherFile), otherCommand);
    }

    // One identity, one store: a second one fails until the first goes or is closed.
    TEST(SharedSpace, SecondStoreOnOneIdentityIsRefused)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        auto second = std::make_unique<SharedSpace>(two.aliceClient.get(), two.aliceFolder);
        testing::await(second->refresh());
        EXPECT_FALSE(second->ready());
        EXPECT_EQ(second->message(), connectionText);

        two.alice->close();
        testing::await(two.alice->refresh());
        EXPECT_FALSE(two.alice->ready());
        EXPECT_EQ(two.alice->message(), connectionText);
        testing::await(second->refresh());
        EXPECT_TRUE(second->ready());

        // Bob's store in the same folder is another identity and opens beside it.
        auto bobHere = std::make_unique<SharedSpace>(two.bobClient.get(), two.aliceFolder);
        testing::await(bobHere->refresh());
        EXPECT_TRUE(bobHere->ready());
        second.reset();
        two.restartAlice();
        testing::await(two.alice->refresh());
        EXPECT_TRUE(two.alice->ready());
    }

    // A store serves one identity: once the client's session is another account's, every
    // operation fails, and a new store opens that account's own file.
    TEST(SharedSpace, AnotherSessionOnTheClient)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        two.service.addFault(
            testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 500));
        EXPECT_FALSE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        ASSERT_EQ(TwoFriends::stateFiles(two.aliceFolder).size(), 1);

        testing::signInAs(*two.aliceClient, QStringLiteral("dave"));
        two.service.clearRequests();
        testing::await(two.alice->refresh());
        EXPECT_FALSE(two.alice->ready());
        EXPECT_EQ(two.alice->message(), connectionText);
        testing::await(two.alice->retry());
        EXPECT_TRUE(two.service.requests().isEmpty());

        SharedSpace dave(two.aliceClient.get(), two.aliceFolder);
        testing::await(dave.refresh());
        EXPECT_TRUE(dave.ready());
        EXPECT_FALSE(dave.pending());
        EXPECT_TRUE(testing::await(dave.send(CollaborationWire::invite(true))));
        EXPECT_EQ(TwoFriends::stateFiles(two.aliceFolder).size(), 1);
    }

    // A snapshot is accepted only for the session's user and generation, with both arrays.
    AccountJSON sharedEvent(const QString& title, const QString& note)
    {
        return AccountJSON::Object { { QStringLiteral("id"), UuidText::lower(QUuid::createUuid()) },
            { QStringLiteral("title"), title }, { QStringLiteral("note"), note },
            { QStringLiteral("scheduled_at"), QStringLiteral("2026-09-13T11:30:00.000Z") } };
    }

    AccountJSON friendEntry(const QString& name, const QString& bio)
    {
        return AccountJSON::Object { { QStringLiteral("id"), UuidText::lower(QUuid::createUuid()) },
            { QStringLiteral("peer_id"), UuidText::lower(QUuid::createUuid()) },
            { QStringLiteral("peer_name"), name }, { QStringLiteral("peer_bio"), bio } };
    }

    TEST(SharedSpace, SnapshotChecks)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        const QString user = two.service.userId(QStringLiteral("alice"));
        const QString generation = two.service.dataGeneration(QStringLiteral("alice"));
        struct Case {
            const char* name;
            AccountJSON::Object body;
            bool accepted;
        };
        const AccountJSON::Object valid { { QStringLiteral("friends"), AccountJSON::Array {} },
            { QStringLiteral("events"), AccountJSON::Array {} }, { QStringLiteral("user_id"), user },
            { QStringLiteral("data_generation"), generation } };
        auto with = [&](const char* key, AccountJSON value) {
            AccountJSON::Object body = valid;
            body.insert(QString::fromLatin1(key), value);
            return body;
        };
        auto without = [&](const char* key) {
            AccountJSON::Object body = valid;
            body.remove(QString::fromLatin1(key));
            return body;
        };
        const QList<Case> cases {
            { "valid, no invitations or profile", valid, true },
            { "another user", with("user_id", AccountJSON("7e0e2a50-0000-4000-8000-000000000000")), false },
            { "user id not text", with("user_id", AccountJSON(1)), false },
            { "no user id", without("user_id"), false },
            { "another generation", with("data_generation", AccountJSON("other")), false },
            { "no friends", without("friends"), false },
            { "events not an array", with("events", AccountJSON::Object {}), false },
            // Texts no client writes are refused with the snapshot.
            { "title of 120 typed with blanks", with("events", AccountJSON::Array { sharedEvent("  " + QString(120, u'表') + "\n", "") }), true },
            { "title of 121", with("events", AccountJSON::Array { sharedEvent(QString(121, u'a'), "") }), false },
            { "title of blanks", with("events", AccountJSON::Array { sharedEvent(QString(1 << 20, u' '), "") }), false },
            { "note of 2001", with("events", AccountJSON::Array { sharedEvent("t", QString(2001, u'n')) }), false },
            { "name of 40", with("friends", AccountJSON::Array { friendEntry(QString(40, u'名'), "") }), true },
            { "name of 41", with("friends", AccountJSON::Array { friendEntry(QString(41, u'名'), "") }), false },
            { "name of a megabyte", with("friends", AccountJSON::Array { friendEntry(QString(1 << 20, u'名'), "") }), false },
            { "bio of 161", with("friends", AccountJSON::Array { friendEntry("n", QString(161, u'b')) }), false },
            { "own bio of 161", with("profile", AccountJSON::Object { { QStringLiteral("display_name"), "n" }, { QStringLiteral("bio"), QString(161, u'b') } }), false },
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            testing::CloudServiceDouble::Fault fault
                = testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 200);
            fault.body = AccountJSON(test.body).toJson();
            two.service.addFault(fault);
            testing::await(two.alice->refresh());
            EXPECT_EQ(two.alice->ready(), test.accepted);
            if (test.accepted) {
                EXPECT_EQ(two.alice->snapshot(), AccountJSON(test.body));
                EXPECT_TRUE(CollaborationWire::invitations(two.alice->snapshot()).isEmpty());
            } else {
                EXPECT_EQ(two.alice->snapshot(), AccountJSON(AccountJSON::Object {}));
                EXPECT_EQ(two.alice->message(), connectionText);
            }
        }
    }

    // While the service cannot be reached or cannot answer for now, friends and shared events stay in
    // view as last read, said to be from then, and nothing may be sent; a refusal clears them.
    TEST(SharedSpace, AnOutageKeepsWhatWasLastReadAndARefusalDoesNot)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        const AccountJSON current = two.alice->snapshot();
        ASSERT_EQ(CollaborationWire::friends(current).size(), 1);

        const struct {
            const char* name;
            Fault::Kind kind;
            int status;
        } outages[] = {
            { "the connection closes", Fault::Kind::dropBeforeApplying, 0 },
            { "503", Fault::Kind::reply, 503 },
            { "500", Fault::Kind::reply, 500 },
        };
        for (const auto& outage : outages) {
            SCOPED_TRACE(outage.name);
            // Twice: the network layer sends a request again once when its connection drops.
            two.service.addFault(testing::serviceFault(outage.kind, "GET", "^collaboration$", outage.status));
            two.service.addFault(testing::serviceFault(outage.kind, "GET", "^collaboration$", outage.status));
            testing::await(two.alice->refresh());
            ASSERT_FALSE(two.alice->ready());
            EXPECT_TRUE(two.alice->showsLastRead());
            EXPECT_EQ(two.alice->snapshot(), current);
            EXPECT_TRUE(two.alice->message().startsWith(QStringLiteral("暫時連不到同步服務：以下是 ")))
                << two.alice->message().toStdString();
            EXPECT_TRUE(
                two.alice->message().endsWith(QStringLiteral(" 時的好友與共同安排，恢復連線後會自動更新。")));
            // Nothing is sent on what may no longer hold.
            bool sent = true;
            bool done = false;
            QCoro::connect(
                two.alice->send(AccountJSON::Object { { QStringLiteral("kind"), QStringLiteral("skip") } }),
                two.alice.get(), [&](bool result) {
                    sent = result;
                    done = true;
                });
            ASSERT_TRUE(testing::waitUntil([&] { return done; }));
            EXPECT_FALSE(sent);
            ASSERT_TRUE(testing::waitUntil([&] { return !two.alice->busy(); }));
            // The second fault, if the first took the request.
            testing::await(two.alice->refresh());
        }

        // The sharing sheet lists the friend as last read, and says from when.
        SharingSettingsPage sharing(two.alice.get());
        EXPECT_FALSE(sharing.emptyText()->isVisibleTo(&sharing));
        EXPECT_TRUE(sharing.lastReadText()->isVisibleTo(&sharing));
        EXPECT_EQ(sharing.lastReadText()->text(), two.alice->message());

        // Back: current again.
        testing::await(two.alice->refresh());
        EXPECT_TRUE(two.alice->ready());
        EXPECT_EQ(two.alice->snapshot(), current);
        EXPECT_FALSE(sharing.lastReadText()->isVisibleTo(&sharing));

        // A refusal is no outage: nothing of the account stays.
        two.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 404));
        testing::await(two.alice->refresh());
        EXPECT_EQ(two.alice->snapshot(), AccountJSON(AccountJSON::Object {}));
        EXPECT_FALSE(two.alice->showsLastRead());
        // And an outage with nothing read since shows nothing old.
        two.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 503));
        testing::await(two.alice->refresh());
        EXPECT_EQ(two.alice->snapshot(), AccountJSON(AccountJSON::Object {}));
        EXPECT_EQ(two.alice->message(), QStringLiteral("目前無法完成操作，請重新整理或重試。"));
    }

    // send waits in steps while another operation runs and goes on once it ends; it gives up
    // after thirty seconds.
    TEST(SharedSpace, SendWaitsWhileBusy)
    {
        TwoFriends two;
        // Before the first refresh nothing is sent or written.
        EXPECT_FALSE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        EXPECT_EQ(two.alice->message(), QStringLiteral("請先重新整理，再操作共同安排。"));
        EXPECT_TRUE(two.postedCommands().isEmpty());
        EXPECT_TRUE(TwoFriends::stateFiles(two.aliceFolder).isEmpty());
        ASSERT_TRUE(two.refreshBoth());

        QObject context;
        two.service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^collaboration$"));
        bool refreshed = false;
        start(two.alice->refresh(), &context, refreshed);
        ASSERT_TRUE(testing::waitUntil([&] { return two.service.heldCount() == 1; }));
        EXPECT_TRUE(two.alice->busy());
        bool sent = false;
        start(two.alice->send(CollaborationWire::invite(true)), &context, sent);
        // A second refresh returns at once while the first runs.
        testing::await(two.alice->refresh());
        EXPECT_FALSE(sent);
        two.service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return sent; }));
        EXPECT_TRUE(refreshed);
        EXPECT_TRUE(two.alice->lastSendConfirmed());
        EXPECT_EQ(two.postedCommands().size(), 1);

        // A refresh that outlasts the wait: a client whose requests may take a minute.
        AccountWires::Limits patient;
        patient.inactivity = patient.total = std::chrono::minutes(2);
        auto client = testing::signedInClient(two.service, QStringLiteral("carol"),
            UuidText::upper(QUuid::createUuid()), AccountWires::makeDefault(patient));
        SharedSpace carol(client.get(), testing::makeTemporaryFolder());
        testing::await(carol.refresh());
        ASSERT_TRUE(carol.ready());
        two.service.clearRequests();
        two.service.addFault(testing::serviceFault(Fault::Kind::hold, "GET", "^collaboration$"));
        refreshed = false;
        start(carol.refresh(), &context, refreshed);
        ASSERT_TRUE(testing::waitUntil([&] { return two.service.heldCount() == 1; }));
        EXPECT_FALSE(testing::await(carol.send(CollaborationWire::invite(true))));
        EXPECT_EQ(carol.message(), QStringLiteral("正在同步，請稍後再操作。"));
        EXPECT_TRUE(carol.busy());
        EXPECT_TRUE(two.postedCommands().isEmpty());
        two.service.releaseHeld();
        ASSERT_TRUE(testing::waitUntil([&] { return refreshed; }));
    }

    // The invitation code lives while the snapshot lists its invitation; a failure clears it.
    // A looked-up code fills the preview, which a confirmed command or a failure clears.
    TEST(SharedSpace, InvitationCodeAndPreview)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        ASSERT_TRUE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        const QString code = two.alice->invitationCode();
        ASSERT_FALSE(code.isEmpty());
        testing::await(two.alice->refresh());
        EXPECT_EQ(two.alice->invitationCode(), code);

        // Bob looks it up with spaces and a line break around it.
        EXPECT_FALSE(testing::await(two.bob->acceptInvitation(true)));
        two.service.clearRequests();
        testing::await(two.bob->resolveInvitation(QStringLiteral("  ") + code + QStringLiteral("\n")));
        EXPECT_EQ(two.bob->previewName(), QStringLiteral("alice"));
        EXPECT_EQ(AccountJSON::parse(two.service.requests().last().body),
            AccountJSON(AccountJSON::Object { { QStringLiteral("token"), code } }));
        two.bob->clearPreview();
        EXPECT_TRUE(two.bob->previewName().isEmpty());
        EXPECT_FALSE(testing::await(two.bob->acceptInvitation(true)));
        testing::await(two.bob->resolveInvitation(code));
        EXPECT_EQ(two.bob->previewName(), QStringLiteral("alice"));
        // They are friends already: refused, and the preview goes with the failure.
        EXPECT_FALSE(testing::await(two.bob->acceptInvitation(false)));
        EXPECT_TRUE(two.bob->rejected());
        EXPECT_EQ(two.bob->message(), QStringLiteral("你們已經是好友，請重新整理列表。"));
        EXPECT_TRUE(two.bob->previewName().isEmpty());
        EXPECT_EQ(two.postedCommands().last().value(QStringLiteral("token")), AccountJSON(code));

        // Revoking the invitation drops it from the snapshot, and the code with it.
        const AccountJSON::Array invitations = CollaborationWire::invitations(two.alice->snapshot());
        ASSERT_EQ(invitations.size(), 1);
        EXPECT_TRUE(testing::await(two.alice->send(CollaborationWire::revokeInvite(invitations.first()))));
        EXPECT_TRUE(two.alice->invitationCode().isEmpty());

        ASSERT_TRUE(testing::await(two.alice->send(CollaborationWire::invite(false))));
        EXPECT_FALSE(two.alice->invitationCode().isEmpty());
        two.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 503));
        testing::await(two.alice->refresh());
        EXPECT_TRUE(two.alice->invitationCode().isEmpty());
    }

    // A code or a name longer than the service ever makes is not taken: the invitation stands
    // without its code, the look-up fails.
    TEST(SharedSpace, OverlongCodeAndNameAreNotKept)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        Fault invite = testing::serviceFault(Fault::Kind::reply, "POST", "^collaboration/commands$", 200);
        invite.body = AccountJSON(AccountJSON::Object { { QStringLiteral("token"), QString(1 << 20, u'c') },
                                      { QStringLiteral("target_id"), UuidText::lower(QUuid::createUuid()) } })
                          .toJson();
        two.service.addFault(invite);
        EXPECT_TRUE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        EXPECT_TRUE(two.alice->invitationCode().isEmpty());

        Fault resolve = testing::serviceFault(Fault::Kind::reply, "POST", "^friend-invitations/resolve$", 200);
        resolve.body = AccountJSON(AccountJSON::Object { { QStringLiteral("inviter_name"), QString(41, u'名') } })
                           .toJson();
        two.service.addFault(resolve);
        testing::await(two.bob->resolveInvitation(QStringLiteral("code")));
        EXPECT_TRUE(two.bob->previewName().isEmpty());
        EXPECT_EQ(two.bob->message(), connectionText);
    }

    // A confirmed command whose refresh fails: send answers false, the store says confirmed.
    TEST(SharedSpace, ConfirmedPostWithFailedRefresh)
    {
        TwoFriends two;
        ASSERT_TRUE(two.refreshBoth());
        two.service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        EXPECT_FALSE(testing::await(two.alice->send(CollaborationWire::invite(true))));
        EXPECT_TRUE(two.alice->lastSendConfirmed());
        EXPECT_FALSE(two.alice->pending());
        EXPECT_FALSE(two.alice->ready());
        EXPECT_TRUE(TwoFriends::stateFiles(two.aliceFolder).isEmpty());
    }

}
}
