/*
 * Tests how a desk store keeps a notification centre's requests in step with its planner, and how
 * it exports that planner. The notification tests share a fixture in which the centre and an
 * optional fake server sit on a private bus. A test changes the planner through mutate, waits with
 * planned() for the planning that follows, then reads the centre's waiting or delivered lists.
 * Item times count from the fixture's clock, 09:00 in Taipei on 1 January 2030, while the centre
 * delivers by the real clock. The export tests need no centre and compare files instead.
 */
#include "DeskStoreFixture.h"
#include "cloud/reminders/LocalReminderScheduler.h"
#include "planner-core/CloudEvent.h"
#include "planner-core/PlannerFile.h"
#include "planner-core/ReplicaState.h"
#include "platform/NotificationCenter.h"
#include "testing/FakeNotificationServer.h"
#include "testing/PrivateBus.h"
#include "testing/TestEnvironment.h"
#include "wire/UuidText.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>

using namespace prane;
using namespace prane::testing;

namespace {

// A store whose notification centre talks to a private bus, with or without a notification server.
struct NotificationFixture : DeskStoreFixture {
    // Declaration order matters: the centre connects through the bus, and the store is given a
    // pointer to the centre. Members are destroyed in reverse, so the store goes first, then the
    // server, the centre and the bus.
    PrivateBus bus;
    NotificationCenter center { bus.connect(QStringLiteral("center")) };
    std::unique_ptr<FakeNotificationServer> server;
    std::unique_ptr<DeskStore> store;

    explicit NotificationFixture(bool withServer = true, bool notificationsAllowed = true)
    {
        // The server joins the bus before the store is built, so the store does not start out with
        // a centre that has nobody to talk to.
        if (withServer)
            server = std::make_unique<FakeNotificationServer>(bus.connect(QStringLiteral("server")));
        // this-> is needed: inside its own initialiser the bare name would already mean the new
        // local variable, not the base fixture's function.
        DeskStoreEnvironment environment = this->environment();
        environment.notifications = &center;
        store = std::make_unique<DeskStore>(
            dataFile, notificationsAllowed, std::function<Date()>(), environment);
    }

    // Saves a new item and returns its id, which is read from the end of the list because new
    // items are appended. The time counts from the fixture's clock, so a negative value makes an
    // item that is already past.
    QUuid add(const QString& title, const QString& note, double secondsFromNow)
    {
        EXPECT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
            store->saveItem(
                planner, std::nullopt, title, note, now().addingSeconds(secondsFromNow), store->clock());
        }));
        return store->planner().items.last().id;
    }

    // A change can return before its requests are planned, so tests wait here before they look at
    // the centre. waitFor runs an event loop until the task ends, which also lets messages on the
    // bus come in.
    void planned() { QCoro::waitFor(store->notifications().planned()); }

    // The ids come in the centre's own order, so tests that expect several sort both sides first.
    QStringList pendingIDs() const
    {
        QStringList ids;
        for (const NotificationRequest& request : center.pendingNotificationRequests())
            ids.append(request.identifier);
        return ids;
    }
};

}

TEST(DeskStoreNotifications, OneRequestPerUpcomingPendingItem)
{
    NotificationFixture fixture;
    const QUuid first = fixture.add(QStringLiteral("交報告"), QString(), 600);
    fixture.planned();
    const QList<NotificationRequest> pending = fixture.center.pendingNotificationRequests();
    // ASSERT, not EXPECT: the test must stop here if the list is empty, since first() needs an
    // element.
    ASSERT_EQ(pending.size(), 1);
    const NotificationRequest& request = pending.first();
    EXPECT_EQ(request.identifier, idText(first));
    EXPECT_EQ(request.title, "時間到了 · 交報告");
    EXPECT_EQ(request.body, "打開「普蘭」，處理這件行程或延後 5 分鐘。");
    EXPECT_TRUE(request.sound);
    EXPECT_EQ(request.userInfo.value("itemID"), idText(first));
    // A new item starts at revision 0; the edit of its time further down brings it to 1.
    EXPECT_EQ(request.userInfo.value("scheduleRevision").toLongLong(), 0);
    // 09:00 plus 600 seconds is 09:10. The trigger holds a date, a wall time and a zone rather
    // than one instant, so the three are checked separately.
    EXPECT_EQ(request.trigger.date, QDate(2030, 1, 1));
    EXPECT_EQ(request.trigger.time, QTime(9, 10, 0));
    EXPECT_EQ(request.trigger.timeZone.id(), "Asia/Taipei");

    // A note is the body; a new time replaces the request; finished and past items have none.
    const QUuid second = fixture.add(QStringLiteral("開會"), QStringLiteral("帶筆電"), 1200);
    // This one is due at 08:59, a minute before the fixture's clock, so its id is missing from the
    // expected list.
    fixture.add(QStringLiteral("已過"), QString(), -60);
    EXPECT_TRUE(fixture.store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        // Passing the id edits the item in place. 1800 seconds moves it from 09:10 to 09:30, and
        // as the request is named after the item, the new one takes the old one's place instead of
        // standing beside it.
        fixture.store->saveItem(planner, first, QStringLiteral("交報告"), QString(),
            fixture.now().addingSeconds(1800), fixture.store->clock());
    }));
    fixture.planned();
    QStringList ids = fixture.pendingIDs();
    ids.sort();
    QStringList expected { idText(first), idText(second) };
    expected.sort();
    EXPECT_EQ(ids, expected);
    // The requests are told apart by identifier, since their order is not part of what is tested.
    for (const NotificationRequest& waiting : fixture.center.pendingNotificationRequests()) {
        if (waiting.identifier == idText(second)) {
            EXPECT_EQ(waiting.body, "帶筆電");
        } else {
            EXPECT_EQ(waiting.trigger.time, QTime(9, 30, 0));
            EXPECT_EQ(waiting.userInfo.value("scheduleRevision").toLongLong(), 1);
        }
    }

    EXPECT_TRUE(fixture.store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { fixture.store->completeEdit(planner, first); }));
    // The second item itself has not changed, so its waiting request loses its sound only if the
    // switch causes a planning of its own.
    fixture.store->toggleSoundEnabled();
    fixture.planned();
    ASSERT_EQ(fixture.pendingIDs(), QStringList { idText(second) });
    EXPECT_FALSE(fixture.center.pendingNotificationRequests().first().sound);
}

// Three changes follow each other with no wait between them, so their plannings can overlap. If an
// earlier planning could finish after the last one, the skipped item's request would come back.
TEST(DeskStoreNotifications, PlanningsRunInOrder)
{
    NotificationFixture fixture;
    const QUuid first = fixture.add(QStringLiteral("一"), QString(), 600);
    const QUuid second = fixture.add(QStringLiteral("二"), QString(), 900);
    EXPECT_TRUE(fixture.store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { fixture.store->skipEdit(planner, first); }));
    // One wait has to cover the plannings of all three changes above.
    fixture.planned();
    EXPECT_EQ(fixture.pendingIDs(), QStringList { idText(second) });
}

TEST(DeskStoreNotifications, DeliveredNotificationsOfFinishedItemsAreRemoved)
{
    NotificationFixture fixture;
    const QUuid finished = fixture.add(QStringLiteral("完成"), QString(), 600);
    const QUuid open = fixture.add(QStringLiteral("還在"), QString(), 900);
    fixture.planned();
    // Deliver both now, as if their time had come.
    for (const QUuid& id : { finished, open }) {
        // The items are due in 2030, so their own requests would not fire during the test. A
        // request built the same way carries the item's identifier, and moving its trigger one
        // real second ahead makes the centre deliver it under that name.
        NotificationRequest request = NotificationPlanning::makeRequest(
            *fixture.store->planner().item(id), true, fixture.store->calendar());
        const QDateTime soon = QDateTime::currentDateTime().addSecs(1);
        request.trigger = { soon.date(), soon.time(), QTimeZone::systemTimeZone() };
        fixture.center.add(request);
    }
    // Both must be shown before the item is finished, or there would be no delivered notification
    // to take away.
    ASSERT_TRUE(
        waitUntil([&] { return QCoro::waitFor(fixture.center.deliveredNotifications()).size() == 2; }));

    EXPECT_TRUE(fixture.store->mutate(macApp, SyncRecording::on,
        [&](Planner& planner) { fixture.store->completeEdit(planner, finished); }));
    fixture.planned();
    EXPECT_EQ(QCoro::waitFor(fixture.center.deliveredNotifications()), QStringList { idText(open) });
    // The closing travels over the bus to the server, so it is waited for. The count of one also
    // shows that the open item's notification was not closed.
    EXPECT_TRUE(waitUntil([&] { return fixture.server->closedByClient.size() == 1; }));
}

TEST(DeskStoreNotifications, LeavesTheAccountRemindersAlone)
{
    NotificationFixture fixture;
    // The scheduler is given no centre of its own, so this one is made the current one first. The
    // guard puts back null even when an ASSERT leaves the test early, and being declared after the
    // fixture it runs before the centre is destroyed.
    NotificationCenter::setCurrent(&fixture.center);
    const auto restore = qScopeGuard([] { NotificationCenter::setCurrent(nullptr); });
    LocalReminderScheduler scheduler;

    // One reminder waits an hour ahead, one is shown; one item waits, and one was shown.
    const Date realNow = Date::fromDateTime(QDateTime::currentDateTimeUtc());
    // A whole second between 1.5 and 2.5 seconds ahead: 100.2 gives 101.7 and then 102, while
    // 100.6 gives 102.1 and then 103. That leaves time to schedule the reminder before it is due,
    // and keeps the wait short.
    const Date soon(std::ceil(realNow.secondsSinceReferenceDate() + 1.5));
    const QString waiting = QStringLiteral("0a000000-0000-4000-8000-00000000000a");
    const QString shown = QStringLiteral("0a000000-0000-4000-8000-00000000000b");
    ReplicaState state;
    state.userID = QStringLiteral("user-1");
    for (const auto& [id, at] :
        { std::pair { waiting, soon.addingSeconds(3600) }, std::pair { shown, soon } })
        state.events.insert(id,
            AccountJSON::Object { { QStringLiteral("title"), QStringLiteral("帳號的事") },
                { QStringLiteral("status"), QStringLiteral("active") },
                { QStringLiteral("scheduled_at"), CloudEvent::formatTimestamp(at) } });
    // Reminder requests are named by a prefix, the user id and the event id, while an item's
    // request is the bare item id. The difference lets the two owners share one centre.
    const QString reminderWaiting = QStringLiteral("divavozaz.event.user-1.") + waiting;
    const QString reminderShown = QStringLiteral("divavozaz.event.user-1.") + shown;
    EXPECT_EQ(QCoro::waitFor(scheduler.reconcile(state, true, realNow)), "已排程 2 件未來提醒（最多 60 件）");

    const QUuid open = fixture.add(QStringLiteral("還在"), QString(), 900);
    fixture.planned();
    // The item's notification is set for the same second as the reminder's, so both kinds are on
    // show for the checks below.
    NotificationRequest delivered = NotificationPlanning::makeRequest(
        *fixture.store->planner().item(open), true, fixture.store->calendar());
    delivered.trigger = { soon.toDateTime().date(), soon.toDateTime().time(), QTimeZone::utc() };
    fixture.center.add(delivered);
    // Asks the centre anew on every call, so the same closure serves for waiting and for the later
    // checks. Sorting makes the comparison independent of delivery order.
    const auto deliveredIDs = [&] {
        QStringList ids = QCoro::waitFor(fixture.center.deliveredNotifications());
        ids.sort();
        return ids;
    };
    QStringList bothShown { idText(open), reminderShown };
    bothShown.sort();
    ASSERT_TRUE(waitUntil([&] { return deliveredIDs() == bothShown; }, 20'000));

    // A save plans the items again: the reminders, waiting or shown, stay.
    const QUuid second = fixture.add(QStringLiteral("再一件"), QString(), 1200);
    fixture.planned();
    QStringList pending = fixture.pendingIDs();
    pending.sort();
    // The open item is expected here although a notification with its id has been shown: on the
    // fixture's clock it is still due at 09:15, so the planning keeps a request waiting for it.
    QStringList expected { idText(open), idText(second), reminderWaiting };
    expected.sort();
    EXPECT_EQ(pending, expected);
    EXPECT_EQ(deliveredIDs(), bothShown);

    // A reconcile leaves the items' requests and notifications alone.
    EXPECT_EQ(QCoro::waitFor(scheduler.reconcile(state, true, realNow)), "已排程 1 件未來提醒（最多 60 件）");
    pending = fixture.pendingIDs();
    pending.sort();
    EXPECT_EQ(pending, expected);
    EXPECT_EQ(deliveredIDs(), bothShown);

    // The store still clears its own: the finished item's notification goes, the reminder's stays.
    EXPECT_TRUE(fixture.store->mutate(
        macApp, SyncRecording::on, [&](Planner& planner) { fixture.store->completeEdit(planner, open); }));
    fixture.planned();
    EXPECT_EQ(deliveredIDs(), QStringList { reminderShown });
    EXPECT_TRUE(fixture.pendingIDs().contains(reminderWaiting));
}

TEST(DeskStoreNotifications, WithoutAServiceNothingIsAdded)
{
    NotificationFixture fixture(false);
    // This request goes straight to the centre, so the empty list below covers the centre's own
    // add as well as the store's planning. A trigger in 2031 rules out that it vanished by being
    // delivered.
    fixture.center.add({ idText(QUuid::createUuid()), {}, {}, false, {},
        { QDate(2031, 1, 1), QTime(8, 0), QTimeZone::utc() } });
    fixture.add(QStringLiteral("交報告"), QString(), 600);
    fixture.planned();
    EXPECT_TRUE(fixture.center.pendingNotificationRequests().isEmpty());

    fixture.store->refreshNotificationStatus();
    // The answer about the service arrives later, so the status is polled rather than read at
    // once.
    EXPECT_TRUE(
        waitUntil([&] { return fixture.store->notificationStatus() == "系統通知未允許・App 內仍會提醒"; }));
    EXPECT_FALSE(fixture.store->notificationEnabled());
    fixture.store->requestNotificationAccess();
    EXPECT_TRUE(waitUntil([&] { return fixture.store->error().has_value(); }));
    EXPECT_EQ(fixture.store->error(),
        "桌面尚未允許通知。你可以到「桌面設定 → 通知 → 普蘭」開啟；App 運作時仍有視窗與鈴聲提醒。");

    // The same refresh with a server present, to show that the refusal above comes from the
    // missing service.
    NotificationFixture served;
    served.store->refreshNotificationStatus();
    EXPECT_TRUE(waitUntil([&] { return served.store->notificationStatus() == "系統通知已啟用"; }));
    EXPECT_TRUE(served.store->notificationEnabled());
}

TEST(DeskStoreNotifications, IsolatedModeNeverTouchesTheCentre)
{
    // The server is present on purpose: if the centre stays unchanged, that is due to the second
    // argument, not to a missing service.
    NotificationFixture fixture(true, false);
    // Not an item's id, so a planning that cleared or replaced requests would show up as a changed
    // list.
    const NotificationRequest sentinel { QStringLiteral("SENTINEL"), {}, {}, false, {},
        { QDate(2031, 1, 1), QTime(8, 0), QTimeZone::utc() } };
    fixture.center.add(sentinel);
    fixture.add(QStringLiteral("交報告"), QString(), 600);
    fixture.store->refreshNotificationStatus();
    fixture.store->requestNotificationAccess();
    fixture.planned();
    EXPECT_EQ(fixture.store->notificationStatus(), "隔離測試・系統通知未連接");
    EXPECT_EQ(fixture.store->error(), "隔離測試不會變更系統通知權限。");
    // Whole requests are compared: the sentinel must be unaltered, and the new item must have
    // added nothing beside it.
    EXPECT_EQ(fixture.center.pendingNotificationRequests(), QList<NotificationRequest> { sentinel });
}

TEST(DeskStoreExport, WritesADatedCopyElsewhereOnly)
{
    const Calendar taipei(QTimeZone("Asia/Taipei"));
    // 2026-03-05 00:30 in Taipei is still 4 March in UTC.
    EXPECT_EQ(PlannerExport::fileName(Date::fromUnixSeconds(1772641800), taipei), "普蘭紀錄-2026-03-05.json");
    // The suffix is judged by the end of the name, whatever its letter case. A .json in the middle
    // does not count, so .lock gets one added, while .JSON is left as it is.
    EXPECT_EQ(PlannerExport::path(QStringLiteral("/x/planner.json.lock")), "/x/planner.json.lock.json");
    EXPECT_EQ(PlannerExport::path(QStringLiteral("/x/備份.JSON")), "/x/備份.JSON");

    DeskStoreFixture fixture;
    auto store = fixture.makeStore();
    EXPECT_TRUE(store->mutate(macApp, SyncRecording::on, [&](Planner& planner) {
        store->saveItem(planner, std::nullopt, QStringLiteral("交報告"), QString(),
            fixture.now().addingSeconds(600), store->clock());
    }));
    const QByteArray dataBytes = readFile(fixture.dataFile);
    EXPECT_EQ(store->exportRefusal(), std::nullopt);
    // The detour through sub/.. names the data file by another spelling, which a plain comparison
    // of the two strings would miss.
    EXPECT_FALSE(store->exportPlanner(fixture.folder + QStringLiteral("/sub/../planner.json")));
    EXPECT_EQ(store->error(), "請選擇不同的備份檔名，避免覆寫正在使用的資料檔。");
    EXPECT_EQ(readFile(fixture.dataFile), dataBytes);
    // Cleared so that the check after the next export sees that export's own result, not this
    // refusal.
    store->setError(std::nullopt);

    const QString target = fixture.folder + QStringLiteral("/backup/普蘭紀錄-2030-01-01.json");
    // An older file at the target is replaced; the refusal above concerns the data file alone.
    writeFile(target, "older export");
    EXPECT_TRUE(store->exportPlanner(target));
    EXPECT_EQ(store->error(), std::nullopt);
    EXPECT_EQ(PlannerFile(target).read(), store->planner());

    // A regular file stands where the target needs a folder, so the write is bound to fail.
    writeFile(fixture.folder + QStringLiteral("/file"), "x");
    EXPECT_FALSE(store->exportPlanner(fixture.folder + QStringLiteral("/file/a.json")));
    ASSERT_TRUE(store->error().has_value());
    EXPECT_TRUE(store->error()->startsWith("匯出失敗："));

    // An unread data file is refused before a file is chosen, and by the write itself.
    DeskStoreFixture unreadable;
    writeFile(unreadable.dataFile, "{ broken");
    auto refused = unreadable.makeStore();
    const QString unreadableText = QStringLiteral("原始資料尚未成功讀取，無法匯出；請先保留並檢查原檔。");
    EXPECT_EQ(refused->exportRefusal(), unreadableText);
    const QString elsewhere = unreadable.folder + QStringLiteral("/copy.json");
    // exportPlanner is called although exportRefusal has already answered, since the write must
    // hold the same rule for a caller that did not ask first.
    EXPECT_FALSE(refused->exportPlanner(elsewhere));
    EXPECT_EQ(refused->error(), unreadableText);
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
}

// A history read from the data file, decoded only as it is read, is queried and exported as the
// planner it was written from.
TEST(DeskStoreExport, ExportsAHistoryReadFromTheFileAsWritten)
{
    DeskStoreFixture fixture;
    const Calendar taipei(QTimeZone("Asia/Taipei"));
    const Date now = fixture.now();
    Planner planner;
    // The note holds a slash, quotation marks and a line break, and the times have fractions, so a
    // difference in escaping or rounding would show in the byte comparison at the end. Halves,
    // quarters and eighths are exact in binary.
    const QUuid id = planner.add(QStringLiteral("交報告"), QStringLiteral("A/B「稿」\n第二版"),
        now.addingSeconds(-7200.5), now.addingSeconds(-9000.25), taipei);
    // The item was due 7200.5 seconds ago, so advancing to 7000 seconds ago makes it fall due.
    // Finishing it later gives its history more than one entry.
    planner.advance(now.addingSeconds(-7000), taipei);
    planner.finish(id, now.addingSeconds(-6000.125), false);
    planner.add(QStringLiteral("買牛奶"), QString(), now.addingSeconds(3600), now.addingSeconds(-60), taipei);
    // Written without a store, so the store below has to load the history from the file instead of
    // already holding it in memory.
    writeFile(fixture.dataFile, PlannerFile::encode(planner));

    auto store = fixture.makeStore();
    EXPECT_EQ(store->planner(), planner);
    EXPECT_EQ(store->planner().historyEntries(id, now, taipei), planner.historyEntries(id, now, taipei));
    const QString target = fixture.folder + QStringLiteral("/export.json");
    EXPECT_TRUE(store->exportPlanner(target));
    // Equal bytes are a stricter test than equal planners: field order, escapes and number formats
    // must match too.
    EXPECT_EQ(readFile(target), PlannerFile::encode(planner));
}
