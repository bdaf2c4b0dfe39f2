/*
 * Sends JSON requests to the store's conversation handler and checks the exact replies, the
 * refusals and what is left in the planner and its file. Most tests call the handler directly; one
 * goes through the socket that start() opens. A request has to parse and carry an expiry close
 * ahead of the store's time before it can act. Expected replies are put together as text by the
 * fixture, so member order, escaping and wording all count.
 */
#include "DeskStoreFixture.h"
#include "conversation/ConversationBridge.h"
#include "planner-core/PlannerFile.h"
#include "testing/SocketClient.h"
#include "wire/UuidText.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// A store at 09:00 in Taipei holding: B at 08:30 (ringing once ticked), A at 10:00, D at 11:00
// (completed) and C tomorrow at 09:00.
struct ConversationFixture : DeskStoreFixture {
    // The base class is built before this member, so the clock, folder and settings that
    // makeStore() uses already exist.
    std::unique_ptr<DeskStore> store = makeStore();
    QUuid a, b, c, d;

    ConversationFixture()
    {
        // Offsets count from 09:00: 3600 gives 10:00, -1800 gives 08:30, 86400 the same time
        // tomorrow and 7200 gives 11:00. The items are not added in order of time, so the listings
        // also prove sorting. The slash in B's title tests JSON escaping.
        a = add(QStringLiteral("A"), 3600);
        b = add(QStringLiteral("B/斜線"), -1800);
        c = add(QStringLiteral("C"), 86400);
        d = add(QStringLiteral("D"), 7200);
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on,
            [&](Planner& planner) { store->completeEdit(planner, d); }));
    }

    // Relies on a new item being placed last. It uses EXPECT_TRUE because googletest's fatal
    // assertions cannot be used in a function that returns a value.
    QUuid add(const QString& title, double secondsFromNow)
    {
        EXPECT_TRUE(store->mutate(QStringLiteral("mac_app"), SyncRecording::on, [&](Planner& planner) {
            store->saveItem(planner, std::nullopt, title, QStringLiteral("note"),
                now().addingSeconds(secondsFromNow), store->clock());
        }));
        return store->planner().items.last().id;
    }

    // Whole Unix seconds, as the request carries them: at 09:00, expires(30) gives 1893459630. A
    // negative argument gives a time already past.
    QByteArray expires(double secondsFromNow) const
    {
        return QByteArray::number(qint64(now().unixSeconds() + secondsFromNow));
    }

    // The title goes in as it is, so the caller must pass it already escaped for JSON. The
    // revision is fixed at 0, so this does not fit an item that has been rescheduled. Filling all
    // five places in one arg() call keeps a percent sign in a title from being taken for a
    // placeholder.
    QByteArray item(
        const QUuid& id, const char* at, const char* state, const char* label, const char* title) const
    {
        return QStringLiteral(
            R"({"at":"%1","id":"%2","scheduleRevision":0,"state":"%3","stateLabel":"%4","title":"%5"})")
            .arg(QString::fromUtf8(at), idText(id), QString::fromUtf8(state), QString::fromUtf8(label),
                QString::fromUtf8(title))
            .toUtf8();
    }

    // The success object around the given operation, items and trailing members.
    static QByteArray success(const char* operation, const QByteArray& items,
        const QByteArray& requestID = {}, const QByteArray& notificationStatus = "系統通知尚未啟用")
    {
        // Members stand in alphabetical order, and requestID is left out entirely when empty. The
        // time is fixed at 09:00, so this matches only while the fixture's clock has not been
        // advanced. The planning range runs from midnight today up to, but not including, midnight
        // two days later, covering today and tomorrow.
        return QByteArray(R"({"dataVersion":3,"items":[)") + items + R"(],"notificationStatus":")"
            + notificationStatus + R"(","now":"2030-01-01T09:00:00+08:00","ok":true,"operation":")"
            + operation
            + R"(","pendingSyncBatches":0,"planningEndExclusive":"2030-01-03T00:00:00+08:00",)"
              R"("planningStart":"2030-01-01T00:00:00+08:00","qa":true,"replayed":false,)"
            + (requestID.isEmpty() ? QByteArray() : R"("requestID":")" + requestID + R"(",)")
            + R"("runtime":"app_running","soundEnabled":true,"syncStatus":"本機模式","timezone":"Asia\/Taipei"})";
    }

    static QByteArray failure(const char* message)
    {
        // A refusal carries no requestID, even when the request had one. The message is inserted
        // unescaped.
        return QByteArray(R"({"error":")") + message + R"(","ok":false})";
    }
};

}

TEST(DeskStoreConversation, RepliesByteForByte)
{
    ConversationFixture fixture;
    const QByteArray itemA = fixture.item(fixture.a, "2030-01-01T10:00:00+08:00", "pending", "待提醒", "A");
    // B's time has passed at 09:00, so it is expected as ringing although this test never calls
    // tick() itself. Its slash comes back escaped.
    const QByteArray itemB
        = fixture.item(fixture.b, "2030-01-01T08:30:00+08:00", "ringing", "待處理", "B\\/斜線");
    const QByteArray itemC = fixture.item(fixture.c, "2030-01-02T09:00:00+08:00", "pending", "待提醒", "C");
    const QByteArray itemD
        = fixture.item(fixture.d, "2030-01-01T11:00:00+08:00", "completed", "已標記完成", "D");
    const QByteArray in30 = fixture.expires(30);
    // Without a scope, a list means active: ringing and pending items, tomorrow's included, but
    // not the completed D, which "today" does show. Operation and scope names are case-sensitive,
    // unknown members are ignored, and a request identifier is echoed in upper case. An expiry 60
    // seconds ahead is still accepted; 61 ahead, one second past or none at all is refused.
    const struct {
        QByteArray request;
        QByteArray reply;
    } cases[] = {
        { R"({"operation":"status","expiresAt":)" + in30 + "}", ConversationFixture::success("status", "") },
        { R"({"operation":"status","requestID":"0a1b2c3d-0000-4000-8000-00000000000f","expiresAt":)" + in30
                + "}",
            ConversationFixture::success("status", "", "0A1B2C3D-0000-4000-8000-00000000000F") },
        { R"({"operation":"list","expiresAt":)" + in30 + "}",
            ConversationFixture::success("list", itemB + "," + itemA + "," + itemC) },
        { R"({"operation":"list","scope":"active","unknown":1,"expiresAt":)" + fixture.expires(60) + "}",
            ConversationFixture::success("list", itemB + "," + itemA + "," + itemC) },
        { R"({"operation":"list","scope":"today","expiresAt":)" + in30 + "}",
            ConversationFixture::success("list", itemB + "," + itemA + "," + itemD) },
        { R"({"operation":"list","scope":"tomorrow","expiresAt":)" + in30 + "}",
            ConversationFixture::success("list", itemC) },
        { R"({"operation":"list","scope":"Active","expiresAt":)" + in30 + "}",
            ConversationFixture::failure("查詢範圍需要 active、today 或 tomorrow。") },
        { R"({"operation":"Status","requestID":"0a1b2c3d-0000-4000-8000-00000000000f","expiresAt":)" + in30
                + "}",
            ConversationFixture::failure("不支援的對話操作。") },
        { R"({"operation":"status"})",
            ConversationFixture::failure("請求已過期或缺少有效期限；請使用相同操作識別碼重試。") },
        { R"({"operation":"status","expiresAt":)" + fixture.expires(61) + "}",
            ConversationFixture::failure("請求已過期或缺少有效期限；請使用相同操作識別碼重試。") },
        { R"({"operation":"status","expiresAt":)" + fixture.expires(-1) + "}",
            ConversationFixture::failure("請求已過期或缺少有效期限；請使用相同操作識別碼重試。") },
    };
    // All cases share one store, so the later replies also show that the earlier requests left the
    // items alone.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.request.toStdString());
        EXPECT_EQ(fixture.store->conversation().handle(testCase.request).toStdString(),
            testCase.reply.toStdString());
    }
}

// The clock is moved past A's time first, so a tick made on behalf of a refused request would show
// up as a changed planner.
TEST(DeskStoreConversation, RefusesBeforeTickingOrChanging)
{
    ConversationFixture fixture;
    fixture.advance(3600); // A falls due, but only a tick makes it ring
    const Planner before = fixture.store->planner();
    // None of these has a numeric expiry inside the accepted window: it is missing, is text, or is
    // 1, a Unix time long past.
    for (const QByteArray& request : {
             QByteArray("not json"),
             QByteArray(R"({"expiresAt":1})"),
             QByteArray(R"({"operation":"status","expiresAt":"soon"})"),
             QByteArray(R"({"operation":"status","requestID":"{0a1b2c3d-0000-4000-8000-00000000000f}"})"),
             QByteArray(R"({"operation":"list","scope":"today"})"),
             QByteArray(""),
         }) {
        SCOPED_TRACE(request.toStdString());
        const QByteArray reply = fixture.store->conversation().handle(request);
        // A successful reply begins with dataVersion, so this start and end mark a refusal
        // whatever its wording.
        EXPECT_TRUE(reply.startsWith(R"({"error":")")) << reply.toStdString();
        EXPECT_TRUE(reply.endsWith(R"(","ok":false})"));
    }
    EXPECT_EQ(fixture.store->planner(), before);
}

TEST(DeskStoreConversation, RefusedChangeAnswersTheStoreError)
{
    ConversationFixture fixture;
    // Ticking first gets B's ringing into the snapshot, so the items can be compared without that
    // change getting in the way.
    fixture.store->tick();
    const Planner before = fixture.store->planner();
    // The request is well formed and in time, but its item list is empty, so the refusal comes
    // from the attempted change and ends up in the store's error line.
    const QByteArray reply = fixture.store->conversation().handle(QByteArray(
        R"({"operation":"create","requestID":"0a1b2c3d-0000-4000-8000-00000000000f","items":[],"expiresAt":)"
        + fixture.expires(10) + "}"));
    ASSERT_TRUE(fixture.store->error().has_value());
    EXPECT_TRUE(fixture.store->error()->startsWith("儲存未完成："));
    // The caller is given the very text that the error line holds, prefix included.
    EXPECT_EQ(QString::fromUtf8(reply),
        QString::fromUtf8(ConversationFixture::failure(fixture.store->error()->toUtf8())));
    EXPECT_EQ(fixture.store->planner().items, before.items);
}

TEST(DeskStoreConversation, UnreadableDataFileIsNeverServed)
{
    DeskStoreFixture fixture;
    writeFile(fixture.dataFile, "{ broken");
    auto store = fixture.makeStore();
    ASSERT_FALSE(store->readable());
    // The request is valid in itself and expires right now, so the answer shows that the
    // unreadable data is what stops it.
    EXPECT_EQ(store->conversation().handle(QByteArray(R"({"operation":"status","expiresAt":)"
                  + QByteArray::number(qint64(fixture.now().unixSeconds())) + "}")),
        ConversationFixture::failure("原始資料無法讀取；未執行操作。"));
    // Starting does not help: no bridge is created, and the broken file stays as it is for the
    // user to inspect.
    store->start();
    EXPECT_EQ(store->conversationBridge(), nullptr);
    EXPECT_EQ(store->conversationStatus(), "對話連接尚未啟動");
    EXPECT_EQ(readFile(fixture.dataFile), "{ broken");
}

// The started store answers over its socket; releasing it removes the socket.
TEST(DeskStoreConversation, ServesTheSocketWhileItLives)
{
    ConversationFixture fixture;
    fixture.store->start();
    EXPECT_EQ(fixture.store->conversationStatus(), "Codex 對話連接已就緒");
    // Copied now, because the path is still needed after the store and its bridge are gone.
    const QString path = fixture.store->conversationBridge()->path();
    // On the socket the request ends with a newline, and so does the reply, unlike the text that
    // handle() takes and returns.
    const QByteArray request
        = R"({"operation":"list","scope":"tomorrow","expiresAt":)" + fixture.expires(30) + "}\n";
    const Exchange result = whileServing([&] { return exchange(path, { { request } }); });
    // The started store reports another notification status than the one success() assumes by
    // default, so it is passed explicitly.
    EXPECT_EQ(result.reply.toStdString(),
        QByteArray(ConversationFixture::success("list",
                       fixture.item(fixture.c, "2030-01-02T09:00:00+08:00", "pending", "待提醒", "C"),
                       QByteArray(), "隔離測試・系統通知未連接")
            + "\n")
            .toStdString());
    fixture.store.reset();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(DeskStoreConversation, CreateAndRescheduleThroughTheSaveRoutine)
{
    ConversationFixture fixture;
    fixture.store->tick();
    const QByteArray in10 = fixture.expires(10);
    // The same bytes are sent again further down, so the identifier and content must both stay as
    // they are for the replay to be recognised.
    const QByteArray create
        = R"({"operation":"create","requestID":"0a1b2c3d-0000-4000-8000-00000000000f",)"
          R"("items":[{"title":"新的","note":"n","at":"2030-01-01T12:00:00+08:00"}],"expiresAt":)"
        + in10 + "}";
    const QByteArray first = fixture.store->conversation().handle(create);
    ASSERT_TRUE(first.contains(R"("ok":true)")) << first.toStdString();
    EXPECT_TRUE(first.contains(R"("replayed":false,"requestID":"0A1B2C3D-0000-4000-8000-00000000000F")"));
    const QUuid created = fixture.store->planner().items.last().id;
    const QByteArray createdItem
        = fixture.item(created, "2030-01-01T12:00:00+08:00", "pending", "待提醒", "新的");
    // The brackets matter: the reply lists the created item alone, not the whole plan.
    EXPECT_TRUE(first.contains(QByteArray("[" + createdItem + "]")));
    EXPECT_EQ(PlannerFile(fixture.dataFile).read(), fixture.store->planner());
    EXPECT_EQ(fixture.store->planner().activities.last().after->title, "新的");

    // The same request again is answered from its receipt; other content under that identifier is refused.
    const Planner afterCreate = fixture.store->planner();
    const QByteArray again = fixture.store->conversation().handle(create);
    EXPECT_TRUE(again.contains(R"("replayed":true)"));
    EXPECT_TRUE(again.contains(QByteArray("[" + createdItem + "]")));
    // Keeps the request identifier and changes just the title, which must be refused and not
    // answered from the receipt.
    QByteArray changed = create;
    changed.replace("新的", "別的");
    EXPECT_EQ(fixture.store->conversation().handle(changed).toStdString(),
        ConversationFixture::failure("儲存未完成：操作識別碼已用於不同內容；請先查詢結果。").toStdString());
    // Covers both calls above: neither the replay nor the refusal added an item or an activity.
    EXPECT_EQ(fixture.store->planner(), afterCreate);

    // Uses an identifier of its own, since the first one is taken by the create request. The
    // expected revision 0 matches A, which has not been moved yet; the move to 10:30 raises it to
    // 1 in the reply.
    const QByteArray reschedule
        = R"({"operation":"reschedule","requestID":"0a1b2c3d-0000-4000-8000-0000000000aa",)"
          R"("items":[{"id":")"
        + idText(fixture.a).toUtf8()
        + R"(","expectedRevision":0,"at":"2030-01-01T10:30:00+08:00"}],"expiresAt":)" + in10 + "}";
    const QByteArray moved = fixture.store->conversation().handle(reschedule);
    EXPECT_TRUE(moved.contains(QByteArray(R"({"at":"2030-01-01T10:30:00+08:00","id":")"
        + idText(fixture.a).toUtf8() + R"(","scheduleRevision":1,"state":"pending")")))
        << moved.toStdString();
}
