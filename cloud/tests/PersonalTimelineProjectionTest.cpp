/*
 * Feeds fixed account data to the timeline projection and compares the complete list it returns,
 * order included. The moment that counts as now is passed in, so no result depends on the clock.
 * The first test reads the service's events alone; the second lays an outbox of waiting changes
 * over the same events. Two helpers build the expected entries, one for events as the service has
 * them and one for those a local change has touched.
 */
#include "cloud/reminders/PersonalTimelineProjection.h"

#include "ReplicaStates.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

using A = TimelineAction;

// Equal to the time of "due" and one second before "ahead", so the two events sit on either side
// of the boundary.
const Date personalNow = dateOf("2026-06-01T09:00:00Z");

// The last two entries are there to be left out: "noversion" has no version, and the time of
// "notime" lacks the T and the zone. "odd" has a status other than the three usual ones and is
// still shown, as an ended entry.
const char* const personalEvents = R"({
    "due": {"id": "due", "title": "到了", "note": "n", "scheduled_at": "2026-06-01T09:00:00Z",
            "status": "active", "version": "3"},
    "ahead": {"id": "ahead", "title": "還沒", "scheduled_at": "2026-06-01T09:00:01.000Z",
              "status": "active", "version": "1"},
    "done": {"id": "done", "title": "做完", "scheduled_at": "2026-06-01T08:00:00Z",
             "status": "completed", "version": "2"},
    "skipped": {"id": "skipped", "title": "略過", "scheduled_at": "2026-06-01T07:00:00Z",
                "status": "skipped", "version": "2"},
    "odd": {"id": "odd", "title": "怪", "scheduled_at": "2026-06-01T06:00:00Z",
            "status": "archived", "version": "2"},
    "noversion": {"id": "noversion", "title": "x", "scheduled_at": "2026-06-01T05:00:00Z", "status": "active"},
    "notime": {"id": "notime", "title": "x", "scheduled_at": "2026-06-01 05:00", "status": "active", "version": "1"}
})";

TimelineEvent personal(const char* id, const char* title, const char* note, const char* date,
    const char* status, bool ended, const char* version, QList<TimelineAction> actions)
{
    return { QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(note), dateOf(date), false,
        QStringLiteral("自己"), QString::fromUtf8(status), ended, QString::fromUtf8(version), actions, true };
}

TimelineEvent waiting(
    const char* id, const char* title, const char* note, const char* date, const char* status)
{
    // Unlike a personal entry it has no version, never counts as ended and offers syncing as its
    // sole action.
    return { QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(note), dateOf(date), false,
        QStringLiteral("自己"), QString::fromUtf8(status), false, QString(), { A::sync }, false };
}

TEST(PersonalTimelineProjectionTest, ShowsTheServiceEventsWithTheirStateAndActions)
{
    // No replica at all and a replica without events give the same empty timeline.
    EXPECT_TRUE(PersonalTimelineProjection::timeline(std::nullopt, personalNow).isEmpty());
    EXPECT_TRUE(PersonalTimelineProjection::timeline(replica("{}"), personalNow).isEmpty());

    // Latest time first. "due" falls exactly on now and already counts as come due, so it gains
    // the snooze action that "ahead" lacks. Ended entries keep nothing but their history.
    const QList<TimelineEvent> expected {
        personal("ahead", "還沒", "", "2026-06-01T09:00:01Z", "待提醒", false, "1",
            { A::edit, A::complete, A::skip, A::history, A::visibility }),
        personal("due", "到了", "n", "2026-06-01T09:00:00Z", "待處理", false, "3",
            { A::edit, A::snooze, A::complete, A::skip, A::history, A::visibility }),
        personal("done", "做完", "", "2026-06-01T08:00:00Z", "已標記完成", true, "2", { A::history }),
        personal("skipped", "略過", "", "2026-06-01T07:00:00Z", "已略過", true, "2", { A::history }),
        personal("odd", "怪", "", "2026-06-01T06:00:00Z", "歷史未處理", true, "2", { A::history }),
    };
    EXPECT_EQ(PersonalTimelineProjection::timeline(replica(personalEvents), personalNow), expected);
}

TEST(PersonalTimelineProjectionTest, WaitingChangesBecomeEntriesThatOnlySync)
{
    // Besides the valid changes, the outbox holds creations that must yield no entry: one without
    // a time, one without a title and one whose event id is a number.
    const ReplicaState state = replica(personalEvents,
        {
            { "needs_resolution", R"([{"event_id": "done", "kind": "complete"}])" },
            { "pending",
                R"([{"event_id": "due", "kind": "complete"},
                    {"event_id": "ahead", "kind": "edit", "payload": {"title": "改", "scheduled_at": "bad"}},
                    {"event_id": "ahead", "kind": "reschedule", "payload": {"scheduled_at": "2026-06-01T12:00:00+08:00",
                        "note": "新備註"}},
                    {"event_id": "new", "kind": "create", "payload": {"title": "新", "scheduled_at":
                        "2026-06-01T10:00:00.250Z"}},
                    {"event_id": "untimed", "kind": "create", "payload": {"title": "新"}},
                    {"event_id": "untitled", "kind": "create", "payload": {"scheduled_at": "2026-06-01T10:00:00Z"}},
                    {"event_id": "noversion", "kind": "edit", "payload": {"title": "補上",
                        "scheduled_at": "2026-06-01T05:00:00Z"}},
                    {"event_id": 4, "kind": "create", "payload": {"title": "x", "scheduled_at": "2026-06-01T10:00:00Z"}}])" },
        });
    // A waiting completion does not end "due"; it keeps its title, note and time and merely waits.
    // "done" takes another status text because its batch needs resolution. "noversion" appears
    // now, since the edit brings title and time and a waiting entry needs no version. "ahead"
    // moves to the end: 12:00 at +08:00 is 04:00 UTC. Its title comes from the earlier edit, whose
    // unreadable time did not cost it the rest.
    const QList<TimelineEvent> expected {
        waiting("new", "新", "", "2026-06-01T10:00:00.250Z", "待同步"),
        waiting("due", "到了", "n", "2026-06-01T09:00:00Z", "待同步"),
        waiting("done", "做完", "", "2026-06-01T08:00:00Z", "變更需處理"),
        personal("skipped", "略過", "", "2026-06-01T07:00:00Z", "已略過", true, "2", { A::history }),
        personal("odd", "怪", "", "2026-06-01T06:00:00Z", "歷史未處理", true, "2", { A::history }),
        waiting("noversion", "補上", "", "2026-06-01T05:00:00Z", "待同步"),
        // The later change wins; what it lacks comes from the entry the earlier one made.
        waiting("ahead", "改", "新備註", "2026-06-01T04:00:00Z", "待同步"),
    };
    EXPECT_EQ(PersonalTimelineProjection::timeline(state, personalNow), expected);
}

}
