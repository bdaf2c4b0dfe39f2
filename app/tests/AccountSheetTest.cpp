// The account sheet: its rules as tables, and the sheet on the real connection against the double.
#include "ConnectionFixture.h"

#include "app/account/DesktopAccountModel.h"
#include "app/account/DesktopAccountView.h"
#include "cloud/environment/AppleAccountButton.h"
#include "cloud/environment/CloudEnvironment.h"
#include "planner-core/Planner.h"
#include "testing/Screenshots.h"
#include "ui-kit/widgets/DisclosureSection.h"
#include "ui-kit/widgets/PraneText.h"
#include "wire/Calendar.h"
#include "wire/UuidText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace prane;
using namespace prane::testing;
using namespace prane::DesktopAccountModel;

namespace {

// Compared whole with the store's status, so a wait on it ends when the pause has reached the
// store.
const QString pausedSentence = QStringLiteral("同步已暫停・變更保留在本機");

// Both times passed to make() are `at`, so a test places the item with a single moment. The state
// is set afterwards.
PlanItem sheetItem(const char* title, Date at, TaskState state = TaskState::pending)
{
    PlanItem made = PlanItem::make(QString::fromUtf8(title), QString(), at, at);
    made.state = state;
    return made;
}

// Builds an outbox batch by hand. Its operations carry nothing but an event id, which is what the
// title lookup needs, and a batch without an error stands for one still waiting.
DesktopBatch batch(const QStringList& eventIDs, std::optional<QString> error = std::nullopt)
{
    AccountJSON::Array operations;
    for (const QString& id : eventIDs)
        operations << AccountJSON(AccountJSON::Object { { QStringLiteral("event_id"), AccountJSON(id) } });
    return { QUuid::createUuid().toString(QUuid::WithoutBraces),
        AccountJSON(AccountJSON::Object { { QStringLiteral("operations"), AccountJSON(operations) } }),
        std::move(error) };
}

// The texts the sheet draws, in order, read from its visible text widgets.
QStringList visibleTexts(QWidget* root)
{
    // isVisibleTo(root) asks whether a widget would show if `root` were shown. This lets the tests
    // read views they never show, and leaves out the texts of hidden blocks.
    QStringList texts;
    for (PraneText* text : root->findChildren<PraneText*>())
        if (text->isVisibleTo(root))
            texts << text->text();
    return texts;
}

// Returns the first visible button with exactly this title, or null. Tests also use the null to
// prove that a button is hidden, so a hidden match must not be returned.
QPushButton* button(QWidget* root, const QString& title)
{
    for (QPushButton* candidate : root->findChildren<QPushButton*>())
        if (candidate->text() == title && candidate->isVisibleTo(root))
            return candidate;
    return nullptr;
}

// Finds the button by its role, so a test can check the button's text separately. The result is
// null when the question has no button of that role.
QPushButton* questionButton(QMessageBox* box, QMessageBox::ButtonRole role)
{
    for (QAbstractButton* candidate : box->buttons())
        if (box->buttonRole(candidate) == role)
            return qobject_cast<QPushButton*>(candidate);
    return nullptr;
}

}

// The preview lists pending items of today and tomorrow in planner order and merely counts the
// rest.
TEST(AccountSheetRules, ImportPreviewCountsTheWindowAndTheRest)
{
    const Date now = DeskStoreFixture::morning();
    // A fixed zone keeps the day boundaries the same on every machine.
    const Calendar calendar(QTimeZone("Asia/Taipei"));
    Planner planner;
    // Three open today or tomorrow, one completed today, two open the day before.
    planner.items = { sheetItem("早會", now.addingSeconds(3600)), sheetItem("昨天的信", now.addingSeconds(-86400)),
        sheetItem("晚餐", now.addingSeconds(10 * 3600)), sheetItem("已完成", now, TaskState::completed),
        sheetItem("明天看牙", now.addingSeconds(86400)), sheetItem("昨天的電話", now.addingSeconds(-80000)) };

    // Days are calendar days, not spans of 24 hours: the call at -80000 seconds is a little over
    // 22 hours back, yet it counts as yesterday. With the letter at -86400 and the completed item,
    // that makes the 3 others.
    const ImportPreview preview = importPreview(planner, now, calendar);
    QStringList titles;
    for (const PlanItem& shown : preview.windowItems)
        titles << shown.title;
    EXPECT_EQ(titles, (QStringList { "早會", "晚餐", "明天看牙" }));
    EXPECT_EQ(preview.windowCount(), 3);
    EXPECT_EQ(preview.otherCount, 3);
    EXPECT_EQ(importSentence(3), QStringLiteral("將加入帳號：3 件今天／明天的未完成事項。"));
    EXPECT_EQ(otherSentence(3),
        QStringLiteral("其他 3 件較早事項與歷史保留在本機。較早未完成事項改期到今天或明天後會加入同步。"));

    // An empty planner gives zero for both counts.
    const ImportPreview empty = importPreview(Planner {}, now, calendar);
    EXPECT_EQ(empty.windowCount(), 0);
    EXPECT_EQ(empty.otherCount, 0);
}

// Titles are looked up by the item ids in a batch. An id without an item adds no title, and a
// batch whose items are gone still gets its row.
TEST(AccountSheetRules, OutboxRowsNameTheirItems)
{
    const Date now = DeskStoreFixture::morning();
    Planner planner;
    planner.items = { sheetItem("開會", now), sheetItem("寄信", now), sheetItem("開會", now) };
    // The lookup expects lower-case ids; the last case passes the same id in upper case and gets
    // no title.
    const QString meeting = UuidText::lower(planner.items[0].id);
    const QString letter = UuidText::lower(planner.items[1].id);
    const QString gone = UuidText::lower(QUuid::createUuid());
    // A planner without cloud state counts as having nothing pending.
    EXPECT_EQ(pendingCount(planner), 0);

    struct Case {
        const char* name;
        QStringList ids;
        QStringList expected; // any order
    } cases[] = {
        { "one item", { meeting }, { "開會" } },
        { "two items", { meeting, letter }, { "開會", "寄信" } },
        { "the first of equal ids in planner order", { UuidText::lower(planner.items[2].id) }, { "開會" } },
        { "an item gone", { gone, letter }, { "寄信" } },
        { "only items gone", { gone }, {} },
        { "upper-case id text", { UuidText::upper(planner.items[1].id) }, {} },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        const QString titles = batchTitles(batch(entry.ids), planner);
        // Splitting an empty string gives one empty part, not an empty list, so the cases that
        // expect no titles need this check.
        QStringList parts = titles.isEmpty() ? QStringList() : titles.split(QStringLiteral("、"));
        QStringList expected = entry.expected;
        // Both lists are sorted because the order of the titles is not part of the rule.
        parts.sort();
        expected.sort();
        EXPECT_EQ(parts, expected) << titles.toStdString();
        EXPECT_FALSE(titles.contains(QLatin1Char(' ')));
    }

    // The optional cloud state has to exist before its outbox can be filled.
    planner.cloud = DesktopCloudState {};
    planner.cloud->outbox = { batch({ meeting }), batch({ gone }, QStringLiteral("VERSION_CONFLICT")) };
    const QList<BatchRow> rows = batchRows(planner);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], (BatchRow { planner.cloud->outbox[0].id, QStringLiteral("開會"), std::nullopt }));
    // The second batch names an item that is gone: its title is empty, but the row keeps its id
    // and error, so the batch can still be dealt with.
    EXPECT_EQ(
        rows[1], (BatchRow { planner.cloud->outbox[1].id, QString(), QStringLiteral("VERSION_CONFLICT") }));
    EXPECT_EQ(pendingSentence(pendingCount(planner)), QStringLiteral("待傳／需處理：2 批"));
    // An empty outbox also counts as 0, the same as no cloud state at the start of the test.
    planner.cloud->outbox.clear();
    EXPECT_EQ(pendingSentence(pendingCount(planner)), QStringLiteral("待傳／需處理：0 批"));
}

TEST(AccountSheetRules, BlockControlsAndNote)
{
    // With the first argument false the second makes no difference. Once it is true, the second
    // decides between the import preview and the sync block.
    EXPECT_EQ(block(false, false), Block::signIn);
    EXPECT_EQ(block(false, true), Block::signIn);
    EXPECT_EQ(block(true, false), Block::importPreview);
    EXPECT_EQ(block(true, true), Block::sync);

    // Default controls are the idle ones. Being busy shows progress and turns off three buttons,
    // and waiting for the browser differs from that just by offering the cancel button.
    Controls idle;
    Controls busy;
    busy.progress = true;
    busy.appleButton = busy.importButton = busy.signOut = false;
    Controls waiting = busy;
    waiting.cancelSignIn = true;
    EXPECT_EQ(controls(false, false), idle);
    EXPECT_EQ(controls(true, false), busy);
    EXPECT_EQ(controls(true, true), waiting);

    EXPECT_EQ(environmentNote(CloudEnvironment::staging),
        QStringLiteral("Staging 測試服務・透過 HTTPS 同步，不需 Tailscale。測試資料與日常版本分開保存。"
                       "系統通知由各裝置獨立處理。"));
    EXPECT_EQ(environmentNote(CloudEnvironment::legacy),
        QStringLiteral("開發測試版，手機與電腦需開啟 Tailscale 私人網路。系統通知由各裝置獨立處理。"));
}

namespace {

class AccountSheetTest : public ::testing::Test {
protected:
    // Saves are refused before today: the item is saved a day earlier, then the day moves on.
    static void addYesterday(Device& desk, const QString& title, double secondsAhead = 0)
    {
        desk.fixture.advance(-86400);
        desk.add(title, secondsAhead);
        desk.fixture.advance(86400);
        // The clock is back where it began, but the store has to be told, or it could go on
        // working with yesterday's time.
        desk.store->tick();
    }

    void SetUp() override
    {
        // The service has to run before its address is read for the manifest. A fatal failure here
        // makes GoogleTest skip the test body.
        ASSERT_TRUE(startAtMorning(service));
        manifest = std::make_unique<CloudManifest>(service.baseAddress());
    }

    int requestsTo(const QByteArray& method, const QString& path) const
    {
        int count = 0;
        // Each comparison adds 0 or 1. The path is matched at the end of the target, so the base
        // path does not matter, but a target with a query after the path would not count.
        for (const auto& request : service.requests())
            count += request.method == method && request.target.endsWith(path.toUtf8());
        return count;
    }

    // Two batches the service refuses, `first` then `second`, listed in the outbox.
    void rejectTwo(Device& desk, QUuid& first, QUuid& second)
    {
        // Paused first, so that the two saves wait in the outbox as separate batches until the
        // refusals are in place.
        desk.account->setPaused(true);
        QCoro::waitFor(desk.account->synchronize());
        first = desk.add(QStringLiteral("甲"));
        second = desk.add(QStringLiteral("乙"));
        CloudServiceDouble::Fault refuse;
        refuse.method = "POST";
        refuse.pathPattern = QStringLiteral("^operations/batch$");
        refuse.status = 422;
        // Two refusals, one for each batch.
        refuse.count = 2;
        refuse.body = R"({"error":{"code":"VALIDATION_FAILED","message":"refused"}})";
        service.addFault(refuse);
        desk.account->setPaused(false);
        desk.sync();
        // ASSERT macros need a function that returns void, which is why the two ids come back
        // through references.
        ASSERT_EQ(desk.outbox().size(), 2);
        ASSERT_TRUE(desk.outbox()[0].error && desk.outbox()[1].error);
    }

    // Declared before the manifest that holds its address, so the manifest is destroyed first.
    CloudServiceDouble service;
    std::unique_ptr<CloudManifest> manifest;
};

}

// Walks the sheet through its three blocks: sign-in, import preview and sync, then back to
// sign-in.
TEST_F(AccountSheetTest, BlocksFollowSignInAndImport)
{
    Device desk(QStringLiteral("alice"));
    desk.open();
    desk.add(QStringLiteral("早會"));
    // One item of today and one of yesterday, which gives the two sentences checked below a count
    // of 1 each.
    addYesterday(desk, QStringLiteral("昨天的事"));
    DesktopAccountView view(desk.store.get(), desk.account);
    ASSERT_TRUE(waitUntil([&] { return desk.account->isConfigured(); }));
    EXPECT_TRUE(view.signInBlock()->isVisibleTo(&view));
    EXPECT_FALSE(visibleTexts(&view).contains(QStringLiteral("Apple 帳號已連線")));

    view.findChild<AppleAccountButton*>()->click();
    // Being signed in is not enough: the block is checked once the connection has also finished
    // its work.
    ASSERT_TRUE(waitUntil([&] { return desk.account->signedIn() && !desk.account->busy(); }));
    EXPECT_TRUE(view.importBlock()->isVisibleTo(&view));
    EXPECT_FALSE(view.signInBlock()->isVisibleTo(&view));
    const QStringList texts = visibleTexts(&view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Apple 帳號已連線")));
    EXPECT_TRUE(texts.contains(importSentence(1)));
    EXPECT_TRUE(texts.contains(otherSentence(1)));
    EXPECT_TRUE(texts.contains(QStringLiteral("早會")));
    // The older item is counted in the sentence above but its title is not listed.
    EXPECT_FALSE(texts.contains(QStringLiteral("昨天的事")));

    button(&view, QStringLiteral("備份並開始同步"))->click();
    ASSERT_TRUE(waitUntil([&] { return view.syncBlock()->isVisibleTo(&view); }));
    // Waits for the cycle to end as well as for the status, so the batch count read next has
    // settled.
    ASSERT_TRUE(
        waitUntil([&] { return desk.store->cloudStatus() == synced && !desk.account->synchronizing(); }));
    EXPECT_TRUE(visibleTexts(&view).contains(pendingSentence(0)));

    // Signing out asks first; cancelling starts nothing, "登出" brings the sign-in block back.
    button(&view, QStringLiteral("登出這台桌機"))->click();
    // click() returns while the question is still open, so the question does not block and the
    // test can press its buttons.
    ASSERT_TRUE(view.signOutQuestion());
    EXPECT_EQ(view.signOutQuestion()->text(),
        QStringLiteral("登出這台桌機？本機資料與待傳會保留，登入原帳號可接續。"));
    questionButton(view.signOutQuestion(), QMessageBox::RejectRole)->click();
    // Once answered, the question is null again, which lets the next click open a new one.
    EXPECT_FALSE(view.signOutQuestion());
    EXPECT_TRUE(desk.account->signedIn());
    button(&view, QStringLiteral("登出這台桌機"))->click();
    QPushButton* signOut = questionButton(view.signOutQuestion(), QMessageBox::DestructiveRole);
    EXPECT_EQ(signOut->text(), QStringLiteral("登出"));
    signOut->click();
    ASSERT_TRUE(waitUntil([&] { return !desk.account->signedIn() && !desk.account->busy(); }));
    EXPECT_TRUE(view.signInBlock()->isVisibleTo(&view));
    // Signing out keeps the planner's cloud state, as the question promised: the same account can
    // carry on from it.
    EXPECT_TRUE(desk.planner().cloud);
}

TEST_F(AccountSheetTest, PauseOnThenOffRunsTwoCycles)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    desk.sync();
    // Drops the requests of linking and the first sync, so the checks below count just what the
    // switch causes.
    service.clearRequests();
    DesktopAccountView view(desk.store.get(), desk.account);
    auto* pause = view.findChild<QCheckBox*>();
    ASSERT_TRUE(pause);
    // Showing the sheet starts no cycle (a cycle marks itself before its first wait).
    EXPECT_FALSE(desk.account->synchronizing());
    EXPECT_EQ(desk.store->cloudStatus(), synced);

    pause->click();
    EXPECT_TRUE(desk.account->paused());
    ASSERT_TRUE(waitUntil([&] { return desk.store->cloudStatus() == pausedSentence; }));
    // The status has changed to paused without a single request to the service.
    EXPECT_TRUE(service.requests().isEmpty());
    desk.add(QStringLiteral("暫停中新增"));
    // A save made during the pause still becomes a batch and waits in the outbox.
    EXPECT_EQ(pendingCount(desk.planner()), 1);

    pause->click();
    EXPECT_FALSE(desk.account->paused());
    // The empty outbox matters here: it shows that the service has taken the waiting batch, which
    // the status alone would not prove.
    ASSERT_TRUE(waitUntil([&] {
        return desk.store->cloudStatus() == synced && !desk.account->synchronizing()
            && desk.outbox().isEmpty();
    }));
    // The save made while paused is sent exactly once.
    EXPECT_EQ(requestsTo("POST", QStringLiteral("operations/batch")), 1);
    EXPECT_FALSE(pause->isChecked());
}

TEST_F(AccountSheetTest, CancelledDiscardThenAnotherRowsDiscard)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    QUuid first;
    QUuid second;
    rejectTwo(desk, first, second);
    // The ids are copied now, because the positions in the outbox shift once a batch is discarded.
    const QString firstBatch = desk.outbox()[0].id;
    const QString secondBatch = desk.outbox()[1].id;
    DesktopAccountView view(desk.store.get(), desk.account);
    EXPECT_TRUE(visibleTexts(&view).contains(pendingSentence(2)));
    EXPECT_EQ(visibleTexts(&view).count(QStringLiteral("VALIDATION_FAILED")), 2);

    // Both rows have a button with this title, so the search is limited to the row of the batch.
    button(view.batchRow(firstBatch), QStringLiteral("捨棄這次未接受的變更"))->click();
    ASSERT_TRUE(view.discardQuestion());
    EXPECT_EQ(view.discardQuestion()->text(), QStringLiteral("捨棄本機變更並以服務內容重新同步？"));
    ASSERT_TRUE(view.rejected());
    EXPECT_EQ(view.rejected()->id, firstBatch);
    questionButton(view.discardQuestion(), QMessageBox::RejectRole)->click();
    // Cancelling clears the remembered batch along with the question. Otherwise the next question
    // could still act on the first batch.
    EXPECT_FALSE(view.rejected());
    EXPECT_FALSE(view.discardQuestion());

    button(view.batchRow(secondBatch), QStringLiteral("捨棄這次未接受的變更"))->click();
    ASSERT_TRUE(view.rejected());
    EXPECT_EQ(view.rejected()->id, secondBatch);
    QPushButton* discard = questionButton(view.discardQuestion(), QMessageBox::DestructiveRole);
    EXPECT_EQ(discard->text(), QStringLiteral("捨棄變更"));
    discard->click();
    // The remembered batch is cleared by the click itself, before the discard has finished.
    EXPECT_FALSE(view.rejected());
    // Waits for the sync that follows the discard, not just for the outbox to shrink from 2 to 1.
    ASSERT_TRUE(waitUntil([&] { return desk.outbox().size() == 1 && !desk.account->synchronizing(); }));
    EXPECT_EQ(desk.outbox().first().id, firstBatch);
    EXPECT_TRUE(view.batchRow(firstBatch));
    EXPECT_FALSE(view.batchRow(secondBatch));
    EXPECT_TRUE(visibleTexts(&view).contains(pendingSentence(1)));
}

TEST_F(AccountSheetTest, UpdatesKeepTheHintTheScrollAndTheFocus)
{
    Device desk(QStringLiteral("alice"));
    desk.link();
    QUuid first;
    QUuid second;
    rejectTwo(desk, first, second);
    // Paused again so the three saves below stay in the outbox next to the two refused batches,
    // giving 5 rows for the list to scroll.
    desk.account->setPaused(true);
    QCoro::waitFor(desk.account->synchronize());
    for (const char* title : { "丙", "丁", "戊" })
        desk.add(QString::fromUtf8(title));

    // Focus and scrolling need a window that is really shown. It is declared after the desk, so it
    // takes the view with it before the store is destroyed.
    QWidget window;
    auto* view = new DesktopAccountView(desk.store.get(), desk.account, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    view->hint()->setExpanded(true);
    QWidget* row = view->batchRow(desk.outbox()[1].id);
    QPushButton* discard = button(row, QStringLiteral("捨棄這次未接受的變更"));
    discard->setFocus();
    QScrollBar* scroll = view->outboxScroll()->verticalScrollBar();
    // The range stays 0 until the list is laid out and overflows. Halving 0 would give position 0,
    // which even a rebuilt list would keep.
    ASSERT_TRUE(waitUntil([&] { return scroll->maximum() > 0; }));
    scroll->setValue(scroll->maximum() / 2);
    const int position = scroll->value();

    // A second passes, an item changes and a batch is added: the sheet updates in place.
    desk.fixture.advance(1);
    desk.store->tick();
    desk.add(QStringLiteral("己"));
    // Two refused batches, three saved while paused and the new one make 6.
    EXPECT_TRUE(visibleTexts(view).contains(pendingSentence(6)));
    EXPECT_TRUE(view->hint()->isExpanded());
    // The same pointer shows that the row was kept, not built again; a new row would also lose the
    // focus checked next.
    EXPECT_EQ(view->batchRow(desk.outbox()[1].id), row);
    // Asks the window, not the application, so the result does not depend on the window being
    // active.
    EXPECT_EQ(window.focusWidget(), discard);
    EXPECT_EQ(scroll->value(), position);
}

namespace {

// The service, the bundle and the wire below must agree on this address. It ends in a slash, so
// cutting it off a request leaves a relative path.
const QString stagingAddress = QStringLiteral("https://staging.divavozaz.test/v1/");

// A staging build whose sign-in goes through the browser, with the double standing at the staging
// address and a stand-in browser that only counts the pages it is asked to open.
class BrowserDesk {
public:
    // The order counts: the service runs first, then the bundle is written and made the main one,
    // then the wire and browser are replaced, and the desk opens last to find all of it in place.
    BrowserDesk()
    {
        CloudServiceDouble::Options options;
        options.stagingBaseAddress = stagingAddress;
        service = std::make_unique<CloudServiceDouble>(options);
        // ASSERT macros cannot be used in a constructor, so a failed start is recorded and
        // construction goes on.
        EXPECT_TRUE(service->start());
        service->setClock(DeskStoreFixture::morning());
        const QString folder = makeTemporaryFolder(QStringLiteral("bundle"));
        const QJsonObject manifest { { QStringLiteral("CFBundleIdentifier"),
                                         QStringLiteral("app.divavozaz.sheet") },
            { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3") },
            { QStringLiteral("DivavOzazCloudEnabled"), true },
            { QStringLiteral("DivavOzazBrowserLogin"), true },
            { QStringLiteral("DivavOzazEnvironment"), QStringLiteral("staging") },
            { QStringLiteral("DivavOzazStagingBaseURL"), stagingAddress },
            { QStringLiteral("DivavOzazAppleAuthorizeHost"), QStringLiteral("appleid.apple.com") },
            { QStringLiteral("DivavOzazWebClientID"), QStringLiteral("app.divavozaz.desk.web.staging") } };
        writeFile(folder + QStringLiteral("/Info.json"), QJsonDocument(manifest).toJson());
        Bundle::setMain(Bundle(folder));

        const AccountWire network = AccountWires::makeDefault();
        const QString base = service->baseAddress();
        // Set before open(), which needs it. The functions capture this object, so it has to stay
        // at its place for as long as the desk lives.
        desk.adjust = [this, network, base](DesktopConnectionEnvironment& environment) {
            environment.wire = [network, base](AccountWireRequest request) {
                // A request for "me" under the staging address becomes "me" under the double's own
                // address; other requests pass unchanged.
                const QString address = request.url.toString(QUrl::FullyEncoded);
                if (address.startsWith(stagingAddress))
                    request.url = QUrl(base + address.mid(stagingAddress.size()));
                return network(std::move(request));
            };
            // Reports success without opening anything, and no answer ever comes back, so the
            // sign-in waits until it is cancelled.
            environment.openBrowser = [this](const QUrl&) {
                ++opened;
                return true;
            };
        };
        desk.open();
    }
    // The main bundle belongs to the whole process, so it is put back for the tests that follow.
    ~BrowserDesk() { Bundle::resetMain(); }

    std::unique_ptr<CloudServiceDouble> service;
    // Declared after the service, so the desk is destroyed while the service is still there.
    Device desk { QStringLiteral("alice") };
    int opened = 0;
};

}

TEST_F(AccountSheetTest, BusyStatesAndTheBrowserWait)
{
    // Released before BrowserDesk installs its own bundle, so the two do not overlap.
    manifest.reset();
    BrowserDesk browser;
    Device& desk = browser.desk;
    DesktopAccountView view(desk.store.get(), desk.account);
    ASSERT_TRUE(waitUntil([&] { return desk.account->isConfigured(); }));
    // A null result means the button is hidden, as it should be while no sign-in waits.
    EXPECT_FALSE(button(&view, QStringLiteral("取消登入")));
    EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisibleTo(&view));

    auto* apple = view.findChild<AppleAccountButton*>();
    apple->click();
    ASSERT_TRUE(waitUntil([&] { return desk.account->waitingForBrowser(); }));
    EXPECT_EQ(browser.opened, 1);
    EXPECT_TRUE(view.findChild<QProgressBar*>()->isVisibleTo(&view));
    EXPECT_FALSE(apple->isEnabled());
    // The button that closes the sheet stays usable during the wait.
    EXPECT_TRUE(button(&view, QStringLiteral("完成"))->isEnabled());
    QPushButton* cancel = button(&view, QStringLiteral("取消登入"));
    ASSERT_TRUE(cancel);
    cancel->click();
    // Cancelling finishes later, so the message and the idle controls are checked after the
    // connection is free.
    ASSERT_TRUE(waitUntil([&] { return !desk.account->busy(); }));
    EXPECT_EQ(desk.account->message(), QStringLiteral("已取消 Apple 登入；本機資料與待傳內容保留。"));
    EXPECT_TRUE(visibleTexts(&view).contains(desk.account->message()));
    EXPECT_FALSE(button(&view, QStringLiteral("取消登入")));
    EXPECT_TRUE(apple->isEnabled());
    EXPECT_FALSE(view.findChild<QProgressBar*>()->isVisibleTo(&view));
}

namespace {

// Shared by both helpers, so pictures with and without a question have the same size.
constexpr QSize sheetSize { 420, 760 };

// Renders the sheet on the desk as it stands, after `setUp`, to build/screenshots/account-<state>.png.
void shoot(const char* state, Device& desk, std::function<void(DesktopAccountView*)> setUp = {})
{
    const QString path = renderScreenshot({ QStringLiteral("account"), QLatin1String(state), sheetSize, [&] {
                                               auto* view
                                                   = new DesktopAccountView(desk.store.get(), desk.account);
                                               // Runs inside the builder, so whatever it clicks or
                                               // saves has happened before the view is handed over
                                               // for the picture.
                                               if (setUp)
                                                   setUp(view);
                                               return view;
                                           } });
    EXPECT_TRUE(QFileInfo(path).isFile()) << state;
}

// The sheet with its question over it: `ask` opens the question on the shown sheet.
void shootQuestion(
    const char* state, Device& desk, const std::function<QMessageBox*(DesktopAccountView*)>& ask)
{
    DesktopAccountView view(desk.store.get(), desk.account);
    // Lets Qt treat the view as shown and lay it out without putting it on the screen.
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(sheetSize);
    view.show();
    QApplication::processEvents();
    QMessageBox* box = ask(&view);
    ASSERT_TRUE(box);
    ASSERT_TRUE(waitUntil([box] { return box->isVisible(); }));
    QApplication::processEvents();
    // The question is a window of its own and does not appear in the sheet's picture, so the two
    // are grabbed separately and painted together.
    QImage image = view.grab().toImage();
    const QImage question = box->grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 70));
    // Centred across, with a third of the free height above: a question 160 high on a sheet of 760
    // starts at 200 and leaves 400 below.
    const QPoint corner((image.width() - question.width()) / 2, (image.height() - question.height()) / 3);
    painter.drawImage(corner, question);
    painter.setPen(QColor(0, 0, 0, 120));
    // Moves the outline just outside the question. For one 200 wide at x 100, the sides are drawn
    // at 99 and 300, while the question covers 100 to 299.
    painter.drawRect(QRect(corner, question.size()).adjusted(-1, -1, 0, 0));
    painter.end();
    QDir().mkpath(screenshotFolder());
    const QString path
        = QDir(screenshotFolder()).filePath(QStringLiteral("account-%1.png").arg(QLatin1String(state)));
    EXPECT_TRUE(image.save(path)) << state;
    // Answers with a refusal, so the desk stays as it was and can be used for the next picture.
    box->reject();
}

}

TEST_F(AccountSheetTest, Screenshots)
{
    // Held for the whole test, so times and days come out the same in every picture.
    const PinnedTimeZone zone;
    {
        Device desk(QStringLiteral("alice"));
        desk.open();
        QCoro::waitFor(desk.account->configure());
        shoot("signed-out", desk);
    }
    {
        // Reset first because a plain assignment would build the new manifest before destroying
        // the old one.
        manifest.reset();
        manifest = std::make_unique<CloudManifest>(service.baseAddress(), false);
        Device desk(QStringLiteral("alice"));
        desk.open();
        QCoro::waitFor(desk.account->configure());
        shoot("local-only", desk);
        manifest.reset();
        manifest = std::make_unique<CloudManifest>(service.baseAddress());
    }
    {
        manifest.reset();
        BrowserDesk browser;
        QCoro::waitFor(browser.desk.account->configure());
        // The task is kept, not awaited, because it cannot finish while the browser is being
        // waited for. After the cancel it is awaited, so it ends before its desk does.
        auto attempt = browser.desk.account->startSignIn();
        ASSERT_TRUE(waitUntil([&] { return browser.desk.account->waitingForBrowser(); }));
        shoot("browser-waiting", browser.desk);
        browser.desk.account->cancelSignIn();
        QCoro::waitFor(std::move(attempt));
    }
    // BrowserDesk is gone by now and has reset the main bundle, so the desks below need the
    // fixture's manifest again.
    manifest = std::make_unique<CloudManifest>(service.baseAddress());
    {
        // Three open today or tomorrow, one completed today, two open the day before.
        Device desk(QStringLiteral("bob"));
        desk.open();
        desk.add(QStringLiteral("早會"));
        addYesterday(desk, QStringLiteral("昨天的信"));
        desk.add(QStringLiteral("晚餐訂位"), 10 * 3600);
        // The id is kept because the item is completed in the edit that follows.
        const QUuid done = desk.add(QStringLiteral("倒垃圾"), 600);
        desk.edit([&](DeskStore& store, Planner& planner) { store.completeEdit(planner, done); });
        desk.add(QStringLiteral("明天看牙醫"), 86400);
        addYesterday(desk, QStringLiteral("昨天的電話"), 3600);
        desk.signIn();
        shoot("import", desk);
    }
    {
        Device desk(QStringLiteral("carol"));
        desk.open();
        // The desk's single item lies a day back, so the preview has nothing to list and one item
        // to count as older.
        addYesterday(desk, QStringLiteral("上週的事"));
        desk.signIn();
        shoot("import-empty", desk);
    }
    {
        Device desk(QStringLiteral("dave"));
        desk.open();
        desk.add(QStringLiteral("早會"));
        desk.link();
        desk.sync();
        shoot("sync", desk);
        // The question is turned down once it is drawn, so the desk is still signed in for the
        // paused picture.
        shootQuestion("confirm-logout", desk, [](DesktopAccountView* view) {
            button(view, QStringLiteral("登出這台桌機"))->click();
            return view->signOutQuestion();
        });
        // Paused through the sheet's switch, with one save kept on this computer.
        shoot("paused", desk, [&](DesktopAccountView* view) {
            // The wait comes before the save, so the pause is in force and the new item stays in
            // the outbox for the picture.
            view->findChild<QCheckBox*>()->click();
            EXPECT_TRUE(waitUntil([&] { return desk.store->cloudStatus() == pausedSentence; }));
            desk.add(QStringLiteral("暫停時新增"), 7200);
        });
        desk.account->setPaused(false);
    }
    {
        // One batch the service refused, then one that waits because the service could not be reached.
        Device desk(QStringLiteral("erin"));
        desk.link();
        CloudServiceDouble::Fault refuse;
        refuse.method = "POST";
        refuse.pathPattern = QStringLiteral("^operations/batch$");
        refuse.status = 422;
        refuse.body = R"({"error":{"code":"VERSION_CONFLICT","message":"refused"}})";
        service.addFault(refuse);
        desk.add(QStringLiteral("整理週報"));
        desk.sync();
        ASSERT_EQ(desk.outbox().size(), 1);
        // Fails the account request instead of the batch post, so the second batch stays in the
        // outbox without a refusal of its own. The high count covers repeated tries.
        CloudServiceDouble::Fault away;
        away.method = "GET";
        away.pathPattern = QStringLiteral("^me$");
        away.status = 503;
        away.count = 100;
        service.addFault(away);
        desk.add(QStringLiteral("回覆信件"), 5400);
        desk.sync();
        ASSERT_EQ(desk.outbox().size(), 2);
        shoot("outbox", desk);
        // Copied out and captured by value, so the lambda does not depend on the outbox staying
        // unchanged.
        const QString rejected = desk.outbox().first().id;
        shootQuestion("confirm-discard", desk, [rejected](DesktopAccountView* view) {
            button(view->batchRow(rejected), QStringLiteral("捨棄這次未接受的變更"))->click();
            return view->discardQuestion();
        });
        // The service belongs to the fixture, not to this block, so unused faults are removed from
        // it here.
        service.clearFaults();
    }
}
