/*
 * Checks how an account snapshot in JSON becomes timeline entries. Each test builds snapshot text,
 * parses it with AccountJSON, passes it to SharedTimelineProjection::events with one fixed current
 * time, and compares the entries that come back. A table covers status text, ended flag, actions
 * and focus eligibility, and the other tests cover field fallbacks, order, friend lookup and input
 * that yields no entry.
 */
#include "cloud/collaboration/SharedTimelineProjection.h"

#include "ReplicaStates.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

using A = TimelineAction;

// Fixed so that the boundary between ahead and due can be hit exactly: an event at 09:00:00Z
// counts as due, one at 09:00:01Z does not.
const Date sharedNow = dateOf("2026-06-01T09:00:00Z");

// `events` is spliced in as raw JSON, so it must be a complete value such as an array. The friends
// are chosen for lookup cases: "f1" occurs twice, so its first name has to win, and "f2" has no
// peer_name, so the fallback word is needed.
AccountJSON snapshotWith(const QByteArray& events)
{
    const QByteArray json = QByteArray(R"({"user_id": "me", "data_generation": "g",
        "friends": [{"id": "f1", "peer_name": "小明"}, {"id": "f2"}, {"id": "f1", "peer_name": "第二個"}],
        "events": )")
        + events + "}";
    return AccountJSON::parse(json);
}

// `event` holds bare JSON members without braces or a leading comma, because the loop below
// inserts it into an object. The remaining members are the expected results.
struct Row {
    const char* name;
    const char* event;
    const char* status;
    bool ended;
    QList<TimelineAction> actions;
    bool focusEligible;
};

// The rows pin several independent rules. A creator that is missing or not text is treated like
// the friend, so the user may accept. Any textual personal_status, even the unknown "later", ends
// the entry and removes its actions, while a numeric one is ignored. Focus eligibility follows the
// shared status alone: an event completed by the user stays eligible while it is "scheduled".
TEST(SharedTimelineProjectionTest, StatusTextEndedAndActionsFollowTheTables)
{
    // Every event below is agreed one second after now unless its JSON says otherwise.
    const Row rows[] = {
        { "agreed ahead", R"("status": "scheduled")", "已約定", false, { A::complete, A::skip, A::cancel },
            true },
        { "agreed and due", R"("status": "scheduled", "scheduled_at": "2026-06-01T09:00:00Z")", "已到時間",
            false, { A::complete, A::skip, A::cancel }, true },
        { "agreed and past", R"("status": "scheduled", "scheduled_at": "2026-06-01T08:00:00.5+00:00")",
            "已到時間", false, { A::complete, A::skip, A::cancel }, true },
        { "proposed by the friend", R"("status": "pending_acceptance", "creator": "other")", "待你回應",
            false, { A::accept, A::decline, A::cancel }, false },
        { "proposed by me", R"("status": "pending_acceptance", "creator": "me")", "等待好友", false,
            { A::cancel }, false },
        { "proposed without creator", R"("status": "pending_acceptance")", "待你回應", false,
            { A::accept, A::decline, A::cancel }, false },
        { "creator of another type", R"("status": "pending_acceptance", "creator": 7)", "待你回應", false,
            { A::accept, A::decline, A::cancel }, false },
        { "declined", R"("status": "declined")", "已婉拒", true, {}, false },
        { "cancelled", R"("status": "cancelled", "creator": "me")", "已取消", true, {}, false },
        { "completed by me", R"("status": "scheduled", "personal_status": "completed")", "自己已完成", true,
            {}, true },
        { "skipped by me", R"("status": "pending_acceptance", "personal_status": "skipped")", "自己已略過",
            true, {}, false },
        { "other personal status", R"("status": "scheduled", "personal_status": "later")", "已約定", true, {},
            true },
        { "personal status not text", R"("status": "scheduled", "personal_status": 1)", "已約定", false,
            { A::complete, A::skip, A::cancel }, true },
        { "event completed", R"("status": "completed")", "狀態待更新", false, {}, false },
        { "event skipped", R"("status": "skipped")", "狀態待更新", false, {}, false },
        { "no status", R"("note": "")", "狀態待更新", false, {}, false },
        { "status not text", R"("status": true)", "狀態待更新", false, {}, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray json = QByteArray(R"([{"id": "e", "title": "散步", "version": "4", )") + row.event;
        // Added only when the row has no time of its own, which avoids a duplicate key. The
        // default is one second after sharedNow, so a plain "scheduled" row reads as ahead.
        if (!json.contains("scheduled_at"))
            json += R"(, "scheduled_at": "2026-06-01T09:00:01Z")";
        json += "}]";
        const auto entries = SharedTimelineProjection::events(snapshotWith(json), sharedNow);
        // Also guards first() below. A failure here leaves the whole test, so later rows are not
        // run.
        ASSERT_EQ(entries.size(), 1);
        const TimelineEvent& entry = entries.first();
        EXPECT_EQ(entry.status, QString::fromUtf8(row.status));
        EXPECT_EQ(entry.ended, row.ended);
        EXPECT_EQ(entry.actions, row.actions);
        EXPECT_EQ(entry.focusEligible, row.focusEligible);
        EXPECT_TRUE(entry.shared);
        // The public id carries a "shared/" prefix; the service's own identifier stays in rawID.
        EXPECT_EQ(entry.id(), QStringLiteral("shared/e"));
    }
}

TEST(SharedTimelineProjectionTest, FillsEveryFieldAndKeepsSnapshotOrder)
{
    // The times run 12:00, 00:00, 10:00, 10:00 in UTC, so any sorting would change the result.
    // Event "a" is written as 08:00+08:00, which is 00:00Z and therefore already due. Its numeric
    // note and version must come out as empty text instead of being converted.
    const auto entries = SharedTimelineProjection::events(snapshotWith(R"([
        {"id": "b", "title": "晚餐", "note": "帶傘", "scheduled_at": "2026-06-01T12:00:00.250Z",
         "status": "scheduled", "friendship_id": "f1", "version": "9", "creator": "me"},
        {"id": "a", "title": "早餐", "note": 3, "scheduled_at": "2026-06-01T08:00:00+08:00",
         "status": "scheduled", "friendship_id": "f2", "version": 2},
        {"id": "c", "title": "午餐", "scheduled_at": "2026-06-01T10:00:00Z", "status": "scheduled",
         "friendship_id": "nobody"},
        {"id": "d", "title": "茶", "scheduled_at": "2026-06-01T10:00:00Z", "status": "scheduled"}
    ])"),
        sharedNow);
    // Companions show both ways to reach the fixed word: "f2" is found but has no name, and
    // "nobody" is not found at all.
    const QList<TimelineEvent> expected {
        { "b", "晚餐", "帶傘", dateOf("2026-06-01T12:00:00.250Z"), true, "小明", "已約定", false, "9",
            { A::complete, A::skip, A::cancel }, true },
        { "a", "早餐", "", dateOf("2026-06-01T00:00:00Z"), true, "好友", "已到時間", false, "",
            { A::complete, A::skip, A::cancel }, true },
        { "c", "午餐", "", dateOf("2026-06-01T10:00:00Z"), true, "好友", "已約定", false, "",
            { A::complete, A::skip, A::cancel }, true },
        // Neither the event nor any friend names a friendship: absent equals absent, and the first
        // friend without "id" would match; there is none here, so the fixed word stays.
        { "d", "茶", "", dateOf("2026-06-01T10:00:00Z"), true, "好友", "已約定", false, "",
            { A::complete, A::skip, A::cancel }, true },
    };
    EXPECT_EQ(entries, expected);
}

TEST(SharedTimelineProjectionTest, AbsentFriendshipMatchesAFriendWithoutIdentifier)
{
    // The numeric id 5 reads as absent, and so does the event's missing friendship_id. The two
    // compare equal, so this friend's name is used instead of the fixed word.
    const AccountJSON snapshot = AccountJSON::parse(R"({"friends": [{"id": 5, "peer_name": "無號"}],
        "events": [{"id": "e", "title": "t", "scheduled_at": "2026-06-01T10:00:00Z", "status": "scheduled"}]})");
    const auto entries = SharedTimelineProjection::events(snapshot, sharedNow);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().companion, QStringLiteral("無號"));
}

TEST(SharedTimelineProjectionTest, LeavesOutWhatItCannotRead)
{
    // Covers a missing list, a list of the wrong type and a root that is not an object. All must
    // give an empty result.
    for (const char* snapshot : { "{}", R"({"events": {}})", R"({"events": "x"})", "null", "[]" })
        EXPECT_TRUE(SharedTimelineProjection::events(AccountJSON::parse(snapshot), sharedNow).isEmpty())
            << snapshot;

    // Each rejected element breaks one requirement: a textual id, a title, or a full timestamp
    // with a zone and a real calendar day. The good element comes last, which shows that a bad one
    // is skipped without ending the walk. It has no status, so a status is not required.
    const auto entries = SharedTimelineProjection::events(snapshotWith(R"([
        {"title": "no id", "scheduled_at": "2026-06-01T10:00:00Z"},
        {"id": 1, "title": "numeric id", "scheduled_at": "2026-06-01T10:00:00Z"},
        {"id": "x", "scheduled_at": "2026-06-01T10:00:00Z"},
        {"id": "x", "title": "no time"},
        {"id": "x", "title": "date only", "scheduled_at": "2026-06-01"},
        {"id": "x", "title": "no zone", "scheduled_at": "2026-06-01T10:00:00"},
        {"id": "x", "title": "bad day", "scheduled_at": "2026-02-30T10:00:00Z"},
        "not an object",
        {"id": "kept", "title": "kept", "scheduled_at": "2026-06-01T10:00:00Z"}
    ])"),
        sharedNow);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().rawID, QStringLiteral("kept"));
}

}
