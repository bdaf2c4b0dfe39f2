// The friends page, the friend invitations page and the signed-in section header: their rules as
// tables, and the pages over the real client and store against the service double.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/ProfileEditor.h"
#include "cloud/collaboration/SharedSpace.h"
#include "cloud/collaboration/TicketSectionHeader.h"
#include "cloud/friends/FriendInvitesPage.h"
#include "cloud/friends/FriendScheduleView.h"
#include "cloud/friends/FriendsPage.h"
#include "cloud/friends/FriendsRules.h"

#include "account/AccountClientError.h"
#include "cloud/tests/ReplicaStates.h"
#include "cloud/tests/SignedInClient.h"
#include "cloud/tests/TwoFriends.h"
#include "testing/TestEnvironment.h"
#include "ui-kit/sheets/BottomModal.h"
#include "ui-kit/widgets/PraneButton.h"
#include "ui-kit/widgets/PraneText.h"
#include "ui-kit/widgets/SectionTicket.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace prane {
namespace {

    using testing::Fault;

    using testing::json;

    // Every text the kit's text widgets and labels show under `root`.
    QStringList shownTexts(const QWidget* root)
    {
        // PraneText widgets count if they would show once their window does, so pages that were
        // never put on screen can be read too, while explicitly hidden texts are left out.
        // Repeated texts stay in the list, which lets tests use count() to prove that a message
        // appears exactly once.
        QStringList texts;
        for (const PraneText* text : root->findChildren<PraneText*>()) {
            if (text->isVisibleTo(root->window()))
                texts << text->text();
        }
        return texts;
    }

    // Finds the first button under `root` with exactly this text, or null when there is none.
    // Visibility is not considered, so a hidden button is found as well.
    template <typename Button> Button* button(const QWidget* root, const QString& text)
    {
        for (Button* candidate : root->findChildren<Button*>()) {
            // The kit's button is matched by labelText() and the others by text(). Because the
            // choice is made at compile time, a button type needs only the accessor used in its
            // own branch.
            if constexpr (std::is_same_v<Button, PraneButton>) {
                if (candidate->labelText() == text)
                    return candidate;
            } else if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

    // One signed-in account: its client and its store on a folder of its own.
    struct Account {
        Account(testing::CloudServiceDouble& service, const QString& subject)
            : client(testing::signedInClient(service, subject))
            , space(std::make_unique<SharedSpace>(client.get(), testing::makeTemporaryFolder(subject)))
        {
        }
        // Blocks until the refresh has ended but does not check that it succeeded. After a failed
        // read it simply returns, so tests that need a snapshot assert ready() themselves.
        void refresh() { testing::await(space->refresh()); }
        // The order of these two members matters: the store is built from the raw client pointer,
        // so the client must be constructed first and destroyed last.
        std::unique_ptr<AccountClient> client;
        std::unique_ptr<SharedSpace> space;
    };

    // A window holding one view, shown, with sheets that open and close at once.
    struct Stage {
        // The layout reparents the view to `window`, so a page made with `new` is deleted together
        // with the stage. Declare the stage after the accounts it uses: locals are destroyed in
        // reverse order, and the page then goes while its store still exists.
        explicit Stage(QWidget* view)
        {
            ReduceMotion::setEnabled(true);
            auto* layout = new QVBoxLayout(&window);
            layout->addWidget(view);
            window.resize(440, 820);
            window.show();
        }
        // The motion setting is shared by the whole process, not kept per stage. With two stages
        // alive, the first one destroyed switches it off for both, so stages should end together
        // at the close of a test.
        ~Stage() { ReduceMotion::setEnabled(false); }
        QWidget window;
    };

    // Returns the bodies of the recorded commands of one kind, in the order they were sent. It
    // reads requests and not replies, so a command that the service refused is counted too.
    // Calling clearRequests() on the service starts the count afresh.
    QList<AccountJSON> commands(const testing::CloudServiceDouble& service, const QString& kind)
    {
        QList<AccountJSON> result;
        for (const auto& request : service.requests()) {
            if (request.target.endsWith("collaboration/commands")) {
                const AccountJSON body = AccountJSON::parse(request.body);
                if (CollaborationWire::kind(body) == kind)
                    result << body;
            }
        }
        return result;
    }

    // Runs what a shown page started against the store to its end.
    int collaborationReads(const testing::CloudServiceDouble& service)
    {
        int count = 0;
        // Each matching request adds one, as the condition is a bool. The ending "/collaboration"
        // keeps out posts to "collaboration/commands", so only snapshot reads are counted.
        for (const auto& request : service.requests())
            count += request.method == "GET" && request.target.endsWith("/collaboration");
        return count;
    }

    void showAndSettle(QWidget& page, const testing::CloudServiceDouble& service, const SharedSpace& space)
    {
        // Counted before show(), because the page may start its read as soon as it is shown and
        // that read must register as new.
        const int reads = collaborationReads(service);
        page.show();
        // Both conditions are needed: the store is also idle before the read has started, and a
        // recorded request does not mean that its answer has been taken in. A failed ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_TRUE(testing::waitUntil([&] { return collaborationReads(service) > reads && !space.busy(); }));
    }

    // Rules -----------------------------------------------------------------------------------------

    TEST(FriendsRules, FriendTextsFallBack)
    {
        struct Case {
            const char* entry;
            FriendsRules::FriendTexts texts;
        };
        // The expected texts are the friendship id, the peer id, the name and two lines drawn from
        // the bio. With a bio both lines repeat it; without one each has its own fallback. An
        // empty name is kept as it is, while a null or missing name becomes "好友". Values of the
        // wrong type count as missing, even when the whole entry is not an object.
        const Case cases[] = {
            { R"({"id":"f1","peer_id":"u1","peer_name":"小明","peer_bio":"喜歡爬山"})",
                { "f1", "u1", "小明", "喜歡爬山", "喜歡爬山" } },
            { R"({"id":"f2","peer_name":"","peer_bio":""})",
                { "f2", "", "", "查看個人檔案", "對方還沒有填寫簡介。" } },
            { R"({"id":7,"peer_id":3,"peer_name":null,"peer_bio":5})",
                { "", "", "好友", "查看個人檔案", "對方還沒有填寫簡介。" } },
            { R"("not an object")", { "", "", "好友", "查看個人檔案", "對方還沒有填寫簡介。" } },
        };
        for (const Case& test : cases)
            EXPECT_EQ(FriendsRules::friendTexts(json(test.entry)), test.texts) << test.entry;
    }

    TEST(FriendsRules, NoticeListAndReselection)
    {
        using N = FriendsRules::Notice;
        // Readiness is decided first: an unready store gives notReady whatever the second argument
        // says. Only a ready store can be called empty.
        EXPECT_EQ(FriendsRules::notice(false, false), N::notReady);
        EXPECT_EQ(FriendsRules::notice(false, true), N::notReady);
        EXPECT_EQ(FriendsRules::notice(true, false), N::empty);
        EXPECT_EQ(FriendsRules::notice(true, true), N::none);

        // A `friends` value that is not an array reads as no friends, the same as when the key is
        // missing.
        EXPECT_TRUE(FriendsRules::friends(json(R"({"friends":{"id":"a"}})")).isEmpty());
        EXPECT_TRUE(FriendsRules::friends(json(R"({})")).isEmpty());
        const AccountJSON snapshot
            = json(R"({"friends":[{"id":"a","peer_name":"甲"},3,{"id":"a"},{"id":"b"}]})");
        // Malformed and repeated entries are kept in place, so the list has as many items as the
        // array. A key is the id, "#" and how often that id came before: the second "a" becomes
        // "a#1", and the entry 3, having no id, becomes "#0". Keys therefore stay distinct even
        // when ids do not.
        const QList<FriendItem> items = FriendsRules::friends(snapshot);
        ASSERT_EQ(items.size(), 4);
        EXPECT_EQ(FriendsRules::keys(items), QStringList({ "a#0", "#0", "a#1", "b#0" }));

        // The friend is found by id and not by position: "a" moves from index 0 to index 2 here,
        // and the result is the fresh entry with its new name, not the old one.
        const AccountJSON renamed = json(R"({"friends":[{"id":5},{"id":"b"},{"id":"a","peer_name":"乙"}]})");
        EXPECT_EQ(
            FriendsRules::reselect(items[0], renamed), FriendItem(json(R"({"id":"a","peer_name":"乙"})")));
        // When the id is gone the answer is nullopt, which is different from an entry with empty
        // fields.
        EXPECT_EQ(FriendsRules::reselect(items[0], json(R"({"friends":[{"id":"b"}]})")), std::nullopt);
        // An entry without a string id is never found again: its sheet closes on any change.
        EXPECT_EQ(FriendsRules::reselect(items[1], json(R"({"friends":[{"id":5},3]})")), std::nullopt);
    }

    TEST(FriendsRules, InvitationEnabling)
    {
        const AccountJSON none = json(R"({"invitations":[]})");
        const AccountJSON one = json(R"({"invitations":[{"id":"i"}]})");
        struct Create {
            bool ready;
            AccountJSON snapshot;
            bool busy, pending, enabled;
        };
        // The first row is the plain case where creating is allowed, and each refused row changes
        // one condition of it: not ready, an invitation already open, busy, or a command pending.
        // An `invitations` value that is missing or not an array counts as none open and does not
        // block creating.
        const Create creates[] = {
            { true, none, false, false, true },
            { true, json(R"({"invitations":"x"})"), false, false, true },
            { true, json(R"({})"), false, false, true },
            { false, none, false, false, false },
            { true, one, false, false, false },
            { true, none, true, false, false },
            { true, none, false, true, false },
        };
        for (const Create& test : creates) {
            EXPECT_EQ(
                FriendsRules::canCreate(test.ready, test.snapshot, test.busy, test.pending), test.enabled)
                << test.snapshot.toJson().constData() << test.ready << test.busy << test.pending;
        }
        // busy, code, pending: the look-up ignores readiness and counts blanks as a code.
        EXPECT_TRUE(FriendsRules::canLookUp(false, QStringLiteral("  "), false));
        EXPECT_FALSE(FriendsRules::canLookUp(false, QString(), false));
        EXPECT_FALSE(FriendsRules::canLookUp(true, QStringLiteral("c"), false));
        EXPECT_FALSE(FriendsRules::canLookUp(false, QStringLiteral("c"), true));
        // busy, pending, ready.
        EXPECT_TRUE(FriendsRules::canAccept(false, false, true));
        EXPECT_FALSE(FriendsRules::canAccept(true, false, true));
        EXPECT_FALSE(FriendsRules::canAccept(false, true, true));
        EXPECT_FALSE(FriendsRules::canAccept(false, false, false));
        EXPECT_EQ(FriendsRules::previewText(QStringLiteral("Alice")), QStringLiteral("Alice 邀請你成為好友"));
        // Entries are counted without looking at their ids, so a numeric id and a missing id each
        // still make an invitation.
        EXPECT_EQ(FriendsRules::invitations(json(R"({"invitations":[{"id":1},{}]})")).size(), 2);
    }

    TEST(TicketSectionHeader, ConnectedTextsCountSharedEventsAndFriends)
    {
        // A fixed moment keeps the counts independent of the day the test runs. All five events
        // below lie one to four hours after it, on the same UTC day.
        const Date now = Date::fromDateTime(QDateTime(QDate(2026, 6, 1), QTime(8, 0), Qt::UTC));
        const AccountJSON snapshot = json(R"({"user_id":"me","friends":[{"id":"f"}],"events":[
            {"id":"e1","title":"午餐","scheduled_at":"2026-06-01T10:00:00Z","status":"scheduled","friendship_id":"f"},
            {"id":"e2","title":"散步","scheduled_at":"2026-06-01T11:00:00Z","status":"pending_acceptance","friendship_id":"f"},
            {"id":"e3","title":"看展","scheduled_at":"2026-06-01T12:00:00Z","status":"cancelled","friendship_id":"f"},
            {"id":"e4","title":"跑步","scheduled_at":"2026-06-01T09:00:00Z","status":"scheduled","personal_status":"completed","friendship_id":"f"},
            {"id":"e5","title":"讀書","scheduled_at":"2026-06-01T09:30:00Z","status":"completed","friendship_id":"f"}]})");
        using T = TicketSectionHeader::Texts;
        // The 2 passed in is added to the shared events that count: 2 + 3 = 5 in the subtitle,
        // while the last line shows the 3 alone. Five events are in the snapshot, so status
        // decides which of them count.
        EXPECT_EQ(TicketSectionHeader::connectedTexts(PraneSection::Events, 2, snapshot, now),
            (T { "我的行程", "今天與明天 · 5 件安排", "3 件共同安排" }));
        EXPECT_EQ(TicketSectionHeader::connectedTexts(PraneSection::Events, 0, json("{}"), now),
            (T { "我的行程", "今天與明天 · 0 件安排", "0 件共同安排" }));
        // Friends are counted as array entries, so five empty objects still give 5. The object in
        // the next case is no array and gives 0.
        EXPECT_EQ(TicketSectionHeader::connectedTexts(
                      PraneSection::Friends, 0, json(R"({"friends":[{},{},{},{},{}]})"), now),
            (T { "我的好友", "5 位好友", "分享設定各自獨立\n查看與邀請好友" }));
        EXPECT_EQ(
            TicketSectionHeader::connectedTexts(PraneSection::Friends, 0, json(R"({"friends":{}})"), now)
                .subtitle,
            QStringLiteral("0 位好友"));

        using P = TicketSectionHeader::ProfileCard;
        // The card holds the user id, the name and a label. A usable name fills both texts. An
        // empty name stays empty but its label falls back to "我的資料"; a name that is missing or not
        // a string becomes "我", with the same fallback label.
        EXPECT_EQ(
            TicketSectionHeader::profileCard(json(R"({"user_id":"u","profile":{"display_name":"小安"}})")),
            (P { "u", "小安", "小安" }));
        EXPECT_EQ(TicketSectionHeader::profileCard(json(R"({"profile":{"display_name":""}})")),
            (P { "", "", "我的資料" }));
        EXPECT_EQ(TicketSectionHeader::profileCard(json(R"({"profile":{"display_name":4}})")),
            (P { "", "我", "我的資料" }));
        EXPECT_EQ(TicketSectionHeader::profileCard(json("{}")), (P { "", "我", "我的資料" }));
    }

    // Pages over the service ----------------------------------------------------------------------------

    TEST(TicketSectionHeader, SignedInHeaderFollowsTheStoreAndTheWeatherNeedsASpace)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        // The friendship exists on the service before any store has read it. Alice's header
        // therefore says 0 friends until her first refresh and 1 after it.
        service.befriend(QStringLiteral("Alice"), QStringLiteral("Bob"), false, false);
        Account bob(service, QStringLiteral("Bob"));

        TicketSectionHeader friends(PraneSection::Friends, 0, alice.space.get());
        EXPECT_TRUE(shownTexts(friends.ticket()).contains(QStringLiteral("0 位好友")));
        TicketSectionHeader me(PraneSection::Me, 0, alice.space.get());
        ASSERT_NE(me.profileCardButton(), nullptr);
        // Not ready before the first refresh: the card cannot be pressed.
        EXPECT_FALSE(me.profileCardButton()->isEnabled());
        // Only the store is refreshed; neither header is told anything. The changed texts below
        // prove that the headers listen to the store themselves.
        alice.refresh();
        ASSERT_TRUE(alice.space->ready()) << alice.space->message().toStdString();
        EXPECT_TRUE(shownTexts(friends.ticket()).contains(QStringLiteral("1 位好友")));
        EXPECT_TRUE(me.profileCardButton()->isEnabled());
        EXPECT_TRUE(shownTexts(me.profileCardButton()).contains(QStringLiteral("Alice")));
        // The card opens the profile editor.
        QWidget stage;
        auto* layout = new QVBoxLayout(&stage);
        // The header gets a real window to live in, so that the card can be pressed and its sheet
        // opened.
        me.setParent(&stage);
        layout->addWidget(&me);
        // Set by hand because no Stage is used here. It must come before the click, as the sheet
        // is expected to be open in the very next check.
        ReduceMotion::setEnabled(true);
        stage.show();
        me.profileCardButton()->click();
        EXPECT_TRUE(me.profileSheet()->isPresented());
        EXPECT_NE(qobject_cast<ProfileEditor*>(me.profileSheet()->content()), nullptr);
        // Closed while motion is still reduced, so the sheet does not stay behind in a closing
        // animation.
        me.profileSheet()->setPresented(false);
        ReduceMotion::setEnabled(false);
        // `me` is a local declared before `stage`, so the stage is destroyed first and would
        // delete its children. Taking the header back keeps Qt from deleting an object that lives
        // on the stack.
        me.setParent(nullptr);

        // Signed out the loader fails at once, without a request.
        service.clearRequests();
        // The failure arrives as an AccountClientError through await. The log was cleared just
        // before, so the next check sees only what was sent from then on.
        EXPECT_THROW(
            testing::await(TicketSectionHeader::loadWeather(nullptr, 25.03, 121.56)), AccountClientError);
        // (The editor shown above may still be loading its own data.)
        EXPECT_FALSE(testing::requestLines(service).contains(QStringLiteral("POST weather")));
        // Signed in it asks the service.
        try {
            // The outcome of the request is ignored on purpose. This part is about whether a
            // signed-in store sends the weather request at all, and that is read from the log
            // afterwards.
            testing::await(TicketSectionHeader::loadWeather(alice.space.get(), 25.03, 121.56));
        } catch (...) {
        }
        EXPECT_TRUE(testing::requestLines(service).contains(QStringLiteral("POST weather")));
    }

    TEST(FriendsPages, TwoAccountsBecomeFriendsThroughACode)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        Account bob(service, QStringLiteral("Bob"));
        alice.refresh();
        bob.refresh();

        // The empty second argument means that this page has nobody to hand a friend to for
        // arranging; the test never uses that path.
        FriendsPage* alicePage = new FriendsPage(alice.space.get(), {});
        Stage aliceStage(alicePage);
        EXPECT_TRUE(shownTexts(alicePage).contains(QStringLiteral("一起安排，從加入好友開始。")));

        // A creates a code, sharing the schedule.
        alicePage->addFriendButton()->click();
        ASSERT_TRUE(alicePage->inviteSheet()->isPresented());
        auto* aliceInvites = qobject_cast<FriendInvitesPage*>(alicePage->inviteSheet()->content());
        ASSERT_NE(aliceInvites, nullptr);
        // Opening the sheet starts a reload, and creating stays disabled while the store is busy.
        // Clicking before this wait could press a disabled button, which does nothing.
        ASSERT_TRUE(testing::waitUntil([&] { return aliceInvites->createButton()->isEnabled(); }));
        aliceInvites->shareSchedule()->setChecked(true);
        aliceInvites->createButton()->click();
        // The idle store, the code and its row in the list are separate results of one click, so
        // each is awaited. The lines below read the code and rely on exactly one row.
        ASSERT_TRUE(testing::waitUntil([&] {
            return !alice.space->busy() && !aliceInvites->codeText()->text().isEmpty()
                && aliceInvites->revokeButtons().size() == 1 && aliceInvites->revokeButtons()[0]->isVisible();
        }));
        const QString code = aliceInvites->codeText()->text();
        EXPECT_TRUE(aliceInvites->codeText()->isVisibleTo(&aliceStage.window));
        EXPECT_TRUE(shownTexts(aliceInvites).contains(QStringLiteral("尚未使用的邀請")));
        // The invitation just made is open, and canCreate() allows no second one beside it.
        EXPECT_FALSE(aliceInvites->createButton()->isEnabled());
        const QList<AccountJSON> invites = commands(service, QStringLiteral("invite"));
        ASSERT_EQ(invites.size(), 1);
        // The box ticked before the click must reach the service as a JSON true in the command
        // itself.
        EXPECT_EQ(invites[0][QStringLiteral("share_schedule")], AccountJSON(true));
        // Handing on copies the code and nothing else, and says so.
        EXPECT_FALSE(aliceInvites->copiedText()->isVisibleTo(&aliceStage.window));
        aliceInvites->shareButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
        EXPECT_TRUE(aliceInvites->copiedText()->isVisibleTo(&aliceStage.window));

        // B pastes it with blanks and a line break around it.
        FriendsPage* bobPage = new FriendsPage(bob.space.get(), {});
        Stage bobStage(bobPage);
        // Taken before the click, so that the reload started by opening the sheet can be told from
        // Bob's earlier refresh.
        const int reads = collaborationReads(service);
        bobPage->addFriendButton()->click();
        auto* bobInvites = qobject_cast<FriendInvitesPage*>(bobPage->inviteSheet()->content());
        ASSERT_NE(bobInvites, nullptr);
        // Shown, the sheet reloads the store.
        ASSERT_TRUE(
            testing::waitUntil([&] { return collaborationReads(service) > reads && !bob.space->busy(); }));
        ASSERT_TRUE(bob.space->ready());
        // The store is ready and idle at this point, so the empty field alone is what disables the
        // button.
        EXPECT_FALSE(bobInvites->lookUpButton()->isEnabled());
        bobInvites->codeField()->setText(QStringLiteral("  \n") + code + QStringLiteral(" \n"));
        bobInvites->lookUpButton()->click();
        ASSERT_TRUE(
            testing::waitUntil([&] { return bobInvites->previewText()->isVisibleTo(&bobStage.window); }));
        EXPECT_EQ(bobInvites->previewText()->text(), QStringLiteral("Alice 邀請你成為好友"));
        // The last request is the look-up, and its token equals the bare code: the blanks and line
        // breaks around it were removed before sending.
        EXPECT_EQ(
            AccountJSON::parse(service.requests().last().body)[QStringLiteral("token")], AccountJSON(code));
        // Any edit of the field removes the preview; looking up again brings it back.
        bobInvites->codeField()->insert(QStringLiteral("x"));
        // A preview belongs to the code that was looked up. Were it to survive an edit, the accept
        // button would stand beside a different code from the one that was checked.
        EXPECT_FALSE(bobInvites->previewText()->isVisibleTo(&bobStage.window));
        EXPECT_FALSE(bobInvites->acceptButton()->isVisibleTo(&bobStage.window));
        bobInvites->codeField()->setText(code);
        bobInvites->lookUpButton()->click();
        ASSERT_TRUE(
            testing::waitUntil([&] { return bobInvites->acceptButton()->isVisibleTo(&bobStage.window); }));
        ASSERT_TRUE(bobInvites->acceptButton()->isEnabled());
        bobInvites->acceptButton()->click();
        // An accepted invitation closes the sheet by itself. If it stays open, the store's message
        // is printed to tell why.
        ASSERT_TRUE(testing::waitUntil([&] { return !bobPage->inviteSheet()->isPresented(); }))
            << bob.space->message().toStdString();
        ASSERT_TRUE(testing::waitUntil([&] { return bobPage->cards().size() == 1; }));
        EXPECT_TRUE(shownTexts(bobPage->cards()[0]).contains(QStringLiteral("Alice")));

        // Nothing tells Alice's store of Bob's acceptance; she learns of it by refreshing. Her
        // page, open all along, must then follow without being reopened.
        alice.refresh();
        ASSERT_EQ(alicePage->cards().size(), 1);
        EXPECT_TRUE(shownTexts(alicePage->cards()[0]).contains(QStringLiteral("Bob")));
        // The used invitation is gone from A's list, and its code with it.
        EXPECT_TRUE(aliceInvites->revokeButtons().isEmpty());
        EXPECT_FALSE(aliceInvites->codeText()->isVisibleTo(&aliceStage.window));

        // A used code, A's own code and a code of a friend: each in the store's words.
        Account carol(service, QStringLiteral("Carol"));
        carol.refresh();
        // Looks the code up and, when it names an inviter, accepts it.
        const auto tryCode = [&service](Account& account, FriendInvitesPage& page, const QString& text) {
            const auto sent = [&service](const char* path) {
                int count = 0;
                for (const auto& request : service.requests())
                    count += request.target.endsWith(path);
                return count;
            };
            // The request log covers the whole test, so a new request shows only as a rise above
            // the number taken before the click. The same is done for the command below.
            const int lookUps = sent("friend-invitations/resolve");
            page.codeField()->setText(text);
            ASSERT_TRUE(page.lookUpButton()->isEnabled())
                << account.space->busy() << account.space->pending().has_value() << account.space->ready();
            page.lookUpButton()->click();
            ASSERT_TRUE(testing::waitUntil([&] {
                return sent("friend-invitations/resolve") > lookUps && !account.space->busy();
            })) << account.space->busy()
                << account.space->pending().has_value() << account.space->ready()
                << account.space->message().toStdString();
            // A refused look-up leaves no inviter name, and there is nothing to accept. Carol's
            // used code ends here, while Bob's second code names Alice and goes on to the command.
            if (account.space->previewName().isEmpty())
                return;
            const int posts = sent("collaboration/commands");
            page.acceptButton()->click();
            ASSERT_TRUE(testing::waitUntil(
                [&] { return sent("collaboration/commands") > posts && !account.space->busy(); }));
        };
        // This page has no Stage and serves as its own window. It is declared after `carol`, so it
        // is destroyed before her store.
        FriendInvitesPage carolInvites(carol.space.get());
        showAndSettle(carolInvites, service, *carol.space);
        tryCode(carol, carolInvites, code);
        ASSERT_TRUE(testing::waitUntil([&] {
            return carolInvites.messageText()->text()
                == QStringLiteral("邀請已使用、過期或撤銷，請向對方取得新的邀請碼。");
        })) << carolInvites.messageText()->text().toStdString();

        // The refresh above has already dropped the used invitation, so with no open one left
        // Alice may create another.
        alice.refresh();
        ASSERT_TRUE(testing::waitUntil([&] { return aliceInvites->createButton()->isEnabled(); }));
        aliceInvites->createButton()->click();
        ASSERT_TRUE(testing::waitUntil(
            [&] { return !alice.space->busy() && !aliceInvites->codeText()->text().isEmpty(); }));
        const QString second = aliceInvites->codeText()->text();
        // Her own open code is known without asking the service.
        aliceInvites->codeField()->setText(second);
        aliceInvites->lookUpButton()->click();
        // Checked without waiting, because the message is set within the click and no answer has
        // to arrive.
        EXPECT_EQ(aliceInvites->messageText()->text(), QStringLiteral("這是你自己的邀請，請交給對方接受。"));

        bob.refresh();
        FriendInvitesPage bobAgain(bob.space.get());
        showAndSettle(bobAgain, service, *bob.space);
        // The second code is open and resolves to Alice, so the look-up succeeds. That the two are
        // friends already comes to light only when the accept command is refused.
        tryCode(bob, bobAgain, second);
        // The refused command waits in its panel, which tells why; the message line leaves it to it.
        const QString refusal = QStringLiteral("你們已經是好友，請重新整理列表。");
        // A count of one, not just presence, shows that the refusal is not repeated elsewhere on
        // the page.
        ASSERT_TRUE(testing::waitUntil([&] { return shownTexts(&bobAgain).count(refusal) == 1; }))
            << shownTexts(&bobAgain).join(u'|').toStdString();
        EXPECT_TRUE(bobAgain.messageText()->text().isEmpty());
    }

    // The user's own open code pasted under "接受邀請": recognised before any request and said so;
    // the code stays shown and copyable. Once the code is no longer known (another store, as after
    // a restart), the service's refusal shows once, the focus stays off "撤銷" and the first discard
    // clears it.
    TEST(FriendsPages, OwnCodeIsRecognisedAndARefusalShowsOnce)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        alice.refresh();
        FriendsPage* page = new FriendsPage(alice.space.get(), {});
        Stage stage(page);
        // Keyboard focus is reported only for the active window, so without this call the focus
        // checks below would have nothing to go by.
        QApplication::setActiveWindow(&stage.window);
        page->addFriendButton()->click();
        auto* invites = qobject_cast<FriendInvitesPage*>(page->inviteSheet()->content());
        ASSERT_NE(invites, nullptr);
        ASSERT_TRUE(testing::waitUntil([&] { return invites->createButton()->isEnabled(); }));
        invites->createButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] {
            return !alice.space->busy() && !invites->codeText()->text().isEmpty()
                && invites->revokeButtons().size() == 1;
        }));
        const QString code = invites->codeText()->text();

        // Creating the code has filled the log. Emptied here, it can prove below that the look-up
        // sent no request.
        service.clearRequests();
        invites->codeField()->setText(QStringLiteral(" ") + code + QStringLiteral("\n"));
        // The button is pressed with the keyboard because click() does not move the focus. When a
        // focused button is disabled or hidden, Qt passes the focus on; if it landed on "撤銷", a
        // further Space would revoke the invitation.
        invites->lookUpButton()->setFocus();
        QTest::keyClick(invites->lookUpButton(), Qt::Key_Space);
        ASSERT_TRUE(testing::waitUntil([&] { return !alice.space->busy(); }));
        EXPECT_TRUE(service.requests().isEmpty());
        EXPECT_EQ(invites->messageText()->text(), QStringLiteral("這是你自己的邀請，請交給對方接受。"));
        EXPECT_FALSE(invites->previewText()->isVisibleTo(&stage.window));
        EXPECT_EQ(invites->codeText()->text(), code);
        EXPECT_TRUE(invites->codeText()->isVisibleTo(&stage.window));
        EXPECT_TRUE(invites->shareButton()->isVisibleTo(&stage.window));
        EXPECT_NE(QApplication::focusWidget(), invites->revokeButtons().value(0));

        // Another store of the same account knows the invitation but not its code.
        page->inviteSheet()->setPresented(false);
        // A second client and store for the same user. Its first refresh brings the invitation
        // from the service, so the row appears although this store did not create the code.
        Account again(service, QStringLiteral("Alice"));
        again.refresh();
        FriendsPage* pageAgain = new FriendsPage(again.space.get(), {});
        Stage stageAgain(pageAgain);
        QApplication::setActiveWindow(&stageAgain.window);
        pageAgain->addFriendButton()->click();
        invites = qobject_cast<FriendInvitesPage*>(pageAgain->inviteSheet()->content());
        ASSERT_NE(invites, nullptr);
        ASSERT_TRUE(
            testing::waitUntil([&] { return !again.space->busy() && invites->revokeButtons().size() == 1; }));
        invites->codeField()->setText(code);
        invites->lookUpButton()->click();
        // This store cannot tell that the code is the user's own, so the look-up goes through to a
        // preview and accepting is offered. The refusal can then come only from the service.
        ASSERT_TRUE(
            testing::waitUntil([&] { return invites->acceptButton()->isVisibleTo(&stageAgain.window); }));
        invites->acceptButton()->setFocus();
        QTest::keyClick(invites->acceptButton(), Qt::Key_Space);
        // A refused command is not dropped: it is marked as rejected and stays pending until it is
        // discarded, which is what the discard button further down relies on.
        ASSERT_TRUE(testing::waitUntil([&] { return again.space->rejected() && !again.space->busy(); }));
        // Lets queued events run first, so that the texts and the focus are read after the page
        // has settled.
        testing::runPostedEvents();
        const QString refusal = QStringLiteral("這是你自己的邀請，請交給對方接受。");
        EXPECT_EQ(shownTexts(invites).count(refusal), 1) << shownTexts(invites).join(u'|').toStdString();
        // A reload, as each sync cycle starts one, keeps the refusal rather than asking for a retry.
        again.refresh();
        // The command is still pending during the reload. Its message must remain the reason for
        // the refusal, since repeating a refused command would not help.
        EXPECT_EQ(again.space->message(), refusal);
        for (QPushButton* revoke : invites->revokeButtons())
            EXPECT_NE(QApplication::focusWidget(), revoke);
        PraneButton* discard = button<PraneButton>(invites, QStringLiteral("捨棄未接受的變更"));
        ASSERT_NE(discard, nullptr);
        discard->click();
        // One click has to be enough: the pending command is gone and the store idle. The checks
        // below make sure that the prompt to retry does not take the refusal's place.
        ASSERT_TRUE(testing::waitUntil([&] { return !again.space->pending() && !again.space->busy(); }));
        EXPECT_NE(again.space->message(), QStringLiteral("有一項操作等待確認，請用原操作重試。"));
        EXPECT_FALSE(shownTexts(invites).contains(QStringLiteral("有一項操作等待確認，請用原操作重試。")));
        EXPECT_TRUE(again.space->ready());
    }

    TEST(FriendsPages, RevokingRemovesTheRowAndTheCode)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        alice.refresh();
        // Here the page is the staged view itself, without a sheet around it. Showing it is what
        // starts the reload awaited below.
        FriendInvitesPage* page = new FriendInvitesPage(alice.space.get());
        Stage stage(page);
        ASSERT_TRUE(testing::waitUntil([&] { return page->createButton()->isEnabled(); }));
        page->createButton()->click();
        ASSERT_TRUE(
            testing::waitUntil([&] { return !alice.space->busy() && page->revokeButtons().size() == 1; }));
        ASSERT_TRUE(page->codeText()->isVisibleTo(&stage.window));
        // Read before revoking, because afterwards the snapshot no longer holds the invitation.
        // The one row already shown guarantees that there is a first entry with an id to read.
        const QString invitation = *alice.space->snapshot()[QStringLiteral("invitations")]
                                        .arrayValue()
                                        ->first()[QStringLiteral("id")]
                                        .stringValue();

        page->revokeButtons().first()->click();
        ASSERT_TRUE(
            testing::waitUntil([&] { return !alice.space->busy() && page->revokeButtons().isEmpty(); }));
        EXPECT_FALSE(page->codeText()->isVisibleTo(&stage.window));
        // With the only invitation revoked, nothing is open any more and a new one may be created.
        EXPECT_TRUE(page->createButton()->isEnabled());
        const QList<AccountJSON> revokes = commands(service, QStringLiteral("revoke_invite"));
        ASSERT_EQ(revokes.size(), 1);
        // The command names the invitation by its id, not by the code that the user sees.
        EXPECT_EQ(revokes[0][QStringLiteral("target_id")], AccountJSON(invitation));
    }

    TEST(FriendsPages, ProfileSheetArrangesOnlyAfterClosingAndFollowsTheSnapshot)
    {
        testing::TwoFriends friends;
        ASSERT_TRUE(friends.refreshBoth());
        const QString friendship = friends.friendshipID;

        QStringList arranged;
        bool sheetClosedWhenArranged = false;
        // Declared on its own first, since the callback needs a variable to capture. It captures
        // by reference and reads the pointer only when called, by which time the page has been
        // assigned.
        FriendsPage* page = nullptr;
        page = new FriendsPage(friends.alice.get(), [&](const QString& id) {
            arranged << id;
            // Whether the sheet had closed must be recorded inside the callback. Checked after the
            // click, it would be closed in either order and prove nothing.
            sheetClosedWhenArranged = !page->friendSheet()->isPresented();
        });
        Stage stage(page);
        ASSERT_EQ(page->cards().size(), 1);
        auto* card = page->cards()[0]->findChild<PlainButton*>();
        ASSERT_NE(card, nullptr);

        // "完成" closes without arranging.
        card->click();
        ASSERT_TRUE(page->friendSheet()->isPresented());
        QWidget* sheet = page->friendSheet()->content();
        EXPECT_TRUE(shownTexts(sheet).contains(QStringLiteral("bob")));
        EXPECT_TRUE(shownTexts(sheet).contains(QStringLiteral("對方還沒有填寫簡介。")));
        button<QPushButton>(sheet, QStringLiteral("完成"))->click();
        EXPECT_FALSE(page->friendSheet()->isPresented());
        EXPECT_TRUE(arranged.isEmpty());

        // A rename on the other side updates the open sheet.
        card->click();
        // Fetched again after the second opening and not carried over from the first, because the
        // pointer is compared further down.
        sheet = page->friendSheet()->content();
        ASSERT_TRUE(testing::await(friends.bob->send(
            CollaborationWire::updateProfile(QStringLiteral("Bobby"), QStringLiteral("愛散步")))));
        testing::await(friends.alice->refresh());
        ASSERT_TRUE(page->friendSheet()->isPresented());
        // The same widget must still be there: the refresh updates the open sheet in place, so
        // whoever is reading it is not thrown back to a newly built one.
        EXPECT_EQ(page->friendSheet()->content(), sheet);
        EXPECT_TRUE(shownTexts(sheet).contains(QStringLiteral("Bobby")));
        EXPECT_TRUE(shownTexts(sheet).contains(QStringLiteral("愛散步")));
        // The schedule's headings follow the new name as well.
        const auto* schedule = sheet->findChild<FriendScheduleView*>();
        ASSERT_NE(schedule, nullptr);
        EXPECT_EQ(schedule->titleLine()->text(), QStringLiteral("Bobby的行程"));
        EXPECT_EQ(schedule->shareHeading()->text(), QStringLiteral("我分享給Bobby的內容"));

        // "邀請一起安排" hands the friend over once the sheet has gone.
        button<PraneButton>(sheet, QStringLiteral("邀請一起安排"))->click();
        // The callback receives the id of the friendship, not that of the other user. The single
        // entry also shows that closing with "完成" earlier arranged nothing.
        EXPECT_EQ(arranged, QStringList { friendship });
        EXPECT_TRUE(sheetClosedWhenArranged);

        // A refresh that drops the open friend closes the sheet and arranges nothing.
        page->cards()[0]->findChild<PlainButton*>()->click();
        // The card is looked up anew because the refresh since the first click may have replaced
        // the cards.
        ASSERT_TRUE(page->friendSheet()->isPresented());
        // Bob leaves, using the entry from his own snapshot. Alice's side is only reached through
        // the refresh that follows.
        ASSERT_TRUE(testing::await(friends.bob->send(
            CollaborationWire::leaveFriend(CollaborationWire::friends(friends.bob->snapshot()).first()))));
        testing::await(friends.alice->refresh());
        EXPECT_FALSE(page->friendSheet()->isPresented());
        // Still the one arrangement from before: a sheet closed by the loss of its friend must not
        // be taken for one closed by "邀請一起安排".
        EXPECT_EQ(arranged.size(), 1);
        EXPECT_TRUE(page->cards().isEmpty());
    }

    // The page outlives the store when the account signs out: its cards and open sheet go with the
    // store, and a card still on screen does nothing.
    TEST(FriendsPages, CardsAndSheetGoWithTheStore)
    {
        testing::TwoFriends friends;
        ASSERT_TRUE(friends.refreshBoth());
        auto* page = new FriendsPage(friends.alice.get(), {});
        Stage stage(page);
        ASSERT_EQ(page->cards().size(), 1);
        // QPointer turns null once the card is deleted. The page may delete it right away or leave
        // it for the event loop, and the test has to cope with both.
        QPointer<PlainButton> card = page->cards()[0]->findChild<PlainButton*>();
        card->click();
        ASSERT_TRUE(page->friendSheet()->isPresented());

        // Destroys the store while the page is still showing, the reverse of the order in the
        // other tests. From here on the page must not reach for it.
        friends.alice.reset();
        EXPECT_FALSE(page->friendSheet()->isPresented());
        EXPECT_TRUE(page->cards().isEmpty());
        // If the card has outlived its store, pressing it must neither open the sheet nor touch
        // the destroyed store.
        if (card)
            card->click();
        EXPECT_FALSE(page->friendSheet()->isPresented());
        EXPECT_FALSE(page->openFriend());
    }

    TEST(FriendsPages, LeavingAsksFirstAndRemovesTheFriendOnBothSides)
    {
        testing::TwoFriends friends;
        ASSERT_TRUE(friends.refreshBoth());
        testing::CloudServiceDouble& service = friends.service;
        FriendsPage* page = new FriendsPage(friends.alice.get(), {});
        Stage stage(page);
        ASSERT_EQ(page->cards().size(), 1);

        // Triggers the menu's only action without opening the menu, then waits for the question to
        // appear. The card is found afresh on each call, so no pointer from an earlier round is
        // used.
        const auto ask = [&] {
            auto* menu = page->cards()[0]->findChild<QMenu*>();
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("解除好友"));
            menu->actions()[0]->trigger();
            ASSERT_TRUE(testing::waitUntil(
                [&] { return page->leaveConfirmation() && page->leaveConfirmation()->isVisible(); }));
        };
        // Cleared so that the later checks see only the commands that follow from the three
        // questions.
        service.clearRequests();
        // "保留好友" and Escape send nothing.
        ask();
        EXPECT_EQ(page->leaveConfirmation()->text(), QStringLiteral("解除好友？"));
        EXPECT_EQ(page->leaveConfirmation()->informativeText(),
            QStringLiteral("雙方的共用內容會移除，私人行程保留。"));
        button<QPushButton>(page->leaveConfirmation(), QStringLiteral("保留好友"))->click();
        // The page drops its pointer once the box has gone. Waiting for that keeps the next ask()
        // from taking the old box for a new one.
        ASSERT_TRUE(testing::waitUntil([&] { return !page->leaveConfirmation(); }));
        ask();
        // Escape has to count as keeping the friend, just like the button; the check below covers
        // both rounds.
        QTest::keyClick(page->leaveConfirmation(), Qt::Key_Escape);
        ASSERT_TRUE(testing::waitUntil([&] { return !page->leaveConfirmation(); }));
        EXPECT_TRUE(commands(service, QStringLiteral("leave_friend")).isEmpty());

        ask();
        QMessageBox* box = page->leaveConfirmation();
        QAbstractButton* confirm = button<QPushButton>(box, QStringLiteral("解除好友"));
        // The destructive role marks the button as the one that removes something, which sets it
        // apart from an ordinary confirmation.
        EXPECT_EQ(box->buttonRole(confirm), QMessageBox::DestructiveRole);
        confirm->click();
        // The test does not refresh Alice here: the command sent from her own page has to bring
        // her list up to date by itself.
        ASSERT_TRUE(testing::waitUntil([&] { return page->cards().isEmpty(); }))
            << friends.alice->message().toStdString();
        ASSERT_EQ(commands(service, QStringLiteral("leave_friend")).size(), 1);
        testing::await(friends.bob->refresh());
        EXPECT_TRUE(friends.bob->ready());
        EXPECT_TRUE(CollaborationWire::friends(friends.bob->snapshot()).isEmpty());
    }

    TEST(FriendsPages, AnEntryWithoutVersionLeavesWithANullBaseVersion)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        // The reply below is put together by hand, so it has to carry the session's own user id
        // and data generation; the test depends on the store accepting it and becoming ready.
        const QString userID = alice.client->session()->user.id;
        // Answers the snapshot read in the service's place with status 200, so the body can have a
        // shape of the test's choosing. The pattern is anchored at both ends and leaves
        // "collaboration/commands" alone.
        Fault snapshot = testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 200);
        snapshot.body = QStringLiteral(
            R"({"user_id":"%1","data_generation":"%2","friends":[{"id":"f-1","peer_name":"舊友"}],"events":[]})")
                            .arg(userID, *alice.client->session()->data_generation)
                            .toUtf8();
        // Must be in place before the refresh, which is the read it is meant to answer.
        service.addFault(snapshot);
        alice.refresh();
        ASSERT_TRUE(alice.space->ready()) << alice.space->message().toStdString();
        FriendsPage* page = new FriendsPage(alice.space.get(), {});
        Stage stage(page);
        ASSERT_EQ(page->cards().size(), 1);
        // Asks directly with the entry from the snapshot, without the card's menu; the
        // confirmation that follows is the same.
        page->askToLeave(FriendsRules::friends(alice.space->snapshot()).first());
        ASSERT_TRUE(testing::waitUntil(
            [&] { return page->leaveConfirmation() && page->leaveConfirmation()->isVisible(); }));
        button<QPushButton>(page->leaveConfirmation(), QStringLiteral("解除好友"))->click();
        ASSERT_TRUE(
            testing::waitUntil([&] { return !commands(service, QStringLiteral("leave_friend")).isEmpty(); }));
        const AccountJSON command = commands(service, QStringLiteral("leave_friend")).first();
        EXPECT_EQ(command[QStringLiteral("target_id")], AccountJSON(QStringLiteral("f-1")));
        // Presence and value are checked separately: the entry had no version, and the command has
        // to say so with an explicit null, not by leaving the field out.
        EXPECT_TRUE(command.objectValue()->contains(QStringLiteral("base_version")));
        EXPECT_TRUE(command[QStringLiteral("base_version")].isNull());
        // How the command ends does not matter here, but it must have ended before the page, the
        // store and the service are torn down.
        ASSERT_TRUE(testing::waitUntil([&] { return !alice.space->busy(); }));
    }

    TEST(FriendsPages, NotReadyShowsTheMessageAndStillOpensTheInvitations)
    {
        testing::CloudServiceDouble service;
        ASSERT_TRUE(service.start());
        Account alice(service, QStringLiteral("Alice"));
        // The first snapshot read fails with status 500, which leaves the store without a
        // snapshot. The later press of the refresh button gets a proper answer.
        service.addFault(testing::serviceFault(Fault::Kind::reply, "GET", "^collaboration$", 500));
        alice.refresh();
        ASSERT_FALSE(alice.space->ready());
        FriendsPage* page = new FriendsPage(alice.space.get(), {});
        Stage stage(page);
        EXPECT_TRUE(page->refreshButton()->isVisibleTo(&stage.window));
        EXPECT_TRUE(shownTexts(page).contains(alice.space->message()));
        // Without a snapshot it is unknown whether there are friends, so the page must not claim
        // that there are none. The same text is right once the reload has succeeded.
        EXPECT_FALSE(shownTexts(page).contains(QStringLiteral("一起安排，從加入好友開始。")));
        // The page's own button brings about the recovery, and the store does the work. The button
        // then hides, as it is offered only while the store is not ready.
        page->refreshButton()->click();
        ASSERT_TRUE(testing::waitUntil([&] { return alice.space->ready(); }));
        EXPECT_FALSE(page->refreshButton()->isVisibleTo(&stage.window));
        EXPECT_TRUE(shownTexts(page).contains(QStringLiteral("一起安排，從加入好友開始。")));
        page->addFriendButton()->click();
        EXPECT_TRUE(page->inviteSheet()->isPresented());
    }

}
}
