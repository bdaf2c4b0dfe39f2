/*
 * Checks how operations waiting in the outbox change the stored events, and how the resulting
 * events become a sorted, limited list of local reminders. Each check builds a ReplicaState from
 * JSON text for the events plus an outbox of state and body pairs. The first test compares the
 * complete overlaid JSON from pendingOverrides; the others call plan with a fixed current time,
 * either through plannedEvents, which keeps just the event identifiers, or directly to look at
 * whole reminders.
 */
#include "cloud/reminders/LocalReminderPlan.h"

#include "ReplicaStates.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// The two outbox states used in the tables. Operations in a pending batch are laid over the
// events, while those in a refused batch leave them as stored.
const char* const pending = "pending";
const char* const refused = "needs_resolution";

// A create writes a fresh event, an edit or reschedule touches an event that exists, and a
// complete or skip removes it. Operations that are malformed or name an unknown event change
// nothing, and they do not stop the later ones.
TEST(PendingOverridesTest, LaysTheWaitingOperationsOverTheEvents)
{
    // e1 is already completed, yet it stays in the unchanged result: the overlay does not filter
    // by stored status. That is left to the plan, as the second test shows.
    const char* const stored = R"({
        "e1": {"id": "e1", "title": "散步", "note": "帶水", "scheduled_at": "2026-06-01T09:00:00Z",
               "status": "completed", "version": "4"},
        "e2": {"id": "e2", "title": "讀書", "note": "第三章", "scheduled_at": "2026-06-01T10:00:00Z",
               "status": "active", "version": "1"}
    })";
    // The title is inserted as raw JSON, so the caller brings the quotes. That is what lets one
    // case pass a bare null.
    const auto e2With = [](const char* title) {
        return QStringLiteral(R"("e2": {"id": "e2", "title": %1, "note": "第三章",
            "scheduled_at": "2026-06-01T10:00:00Z", "status": "active", "version": "1"})")
            .arg(QString::fromUtf8(title));
    };
    const QString e1 = QStringLiteral(R"("e1": {"id": "e1", "title": "散步", "note": "帶水",
        "scheduled_at": "2026-06-01T09:00:00Z", "status": "completed", "version": "4"})");
    const QString e2 = e2With("\"讀書\"");
    const QString unchanged = QLatin1Char('{') + e1 + QLatin1Char(',') + e2 + QLatin1Char('}');

    struct Case {
        const char* name;
        // Pairs of batch state and body, in queue order. An initializer_list does not own its
        // elements; they live as long as the table only because each Case is brace-initialised in
        // place, so do not give Case a constructor or fill it later.
        std::initializer_list<std::pair<const char*, const char*>> outbox;
        QString expected;
    };
    // In the four-member case e1 loses its note and version, since a create merges nothing from
    // the stored event; members missing from its payload become null. The edit of e2 sets the
    // title to null because the payload names it, but ignores the note and version given there. In
    // the last case n1 is created and completed, so it is absent, while e2 is completed in the
    // first batch, created again as "b" in the second and then edited to "c".
    const Case cases[] = {
        { "an empty outbox", {}, unchanged },
        { "refused batches only",
            { { refused,
                R"([{"event_id": "e2", "kind": "complete"}, {"event_id": "n", "kind": "create"}])" } },
            unchanged },
        { "a create replaces the stored event by four members",
            { { pending,
                R"([{"event_id": "e1", "kind": "create", "payload": {"title": "重來", "note": "x",
                    "scheduled_at": "2026-06-01T11:00:00Z"}}])" } },
            QStringLiteral(R"({"e1": {"id": "e1", "title": "重來", "scheduled_at": "2026-06-01T11:00:00Z",
                "status": "active"}, %1})")
                .arg(e2) },
        { "a create with a title only, and one without a payload",
            { { pending,
                R"([{"event_id": "n1", "kind": "create", "payload": {"title": "新"}},
                    {"event_id": "n2", "kind": "create", "payload": 3}])" } },
            QStringLiteral(
                R"({%1, %2, "n1": {"id": "n1", "title": "新", "scheduled_at": null, "status": "active"},
                "n2": {"id": "n2", "title": null, "scheduled_at": null, "status": "active"}})")
                .arg(e1, e2) },
        { "an edit changes the title and time only, null included",
            { { pending,
                R"([{"event_id": "e2", "kind": "edit", "payload": {"title": null, "note": "改", "version": "9"}},
                    {"event_id": "missing", "kind": "edit", "payload": {"title": "x"}}])" } },
            QLatin1Char('{') + e1 + QLatin1Char(',') + e2With("null") + QLatin1Char('}') },
        { "a reschedule whose payload is no object",
            { { pending,
                R"([{"event_id": "e2", "kind": "reschedule", "payload": "2026-06-01T12:00:00Z"}])" } },
            unchanged },
        { "completions and skips of unknown events, odd operations",
            { { pending,
                R"([{"event_id": "missing", "kind": "complete"}, {"event_id": "gone", "kind": "skip"},
                    {"event_id": 7, "kind": "complete"}, {"event_id": "e2"}, {"event_id": "e2", "kind": "snooze"},
                    {"event_id": "e2", "kind": "Complete"}, 5])" } },
            unchanged },
        { "a body without an array is passed over, later batches still count",
            { { pending, R"(body:{"operations": {"event_id": "e2", "kind": "complete"}})" },
                { pending, R"([{"event_id": "e1", "kind": "skip"}])" } },
            QLatin1Char('{') + e2 + QLatin1Char('}') },
        { "a refused completion keeps the event, a later pending one removes it",
            { { refused, R"([{"event_id": "e1", "kind": "complete"}])" },
                { pending, R"([{"event_id": "e2", "kind": "complete"}])" } },
            QLatin1Char('{') + e1 + QLatin1Char('}') },
        { "later operations win, across batches and within one",
            { { pending,
                  R"([{"event_id": "n1", "kind": "create", "payload": {"title": "a"}},
                    {"event_id": "n1", "kind": "complete"},
                    {"event_id": "e2", "kind": "complete"}])" },
                { pending,
                    R"([{"event_id": "e2", "kind": "create", "payload": {"title": "b"}},
                        {"event_id": "e2", "kind": "edit", "payload": {"title": "c"}}])" } },
            QStringLiteral(
                R"({%1, "e2": {"id": "e2", "title": "c", "scheduled_at": null, "status": "active"}})")
                .arg(e1) },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ReplicaState state = replica(stored, test.outbox);
        // Both sides are compared as parsed JSON, so the line breaks and spacing in the expected
        // text do not matter. The actual value is printed on a mismatch.
        EXPECT_EQ(AccountJSON(LocalReminderPlan::pendingOverrides(state)),
            AccountJSON::parse(test.expected.toUtf8()))
            << AccountJSON(LocalReminderPlan::pendingOverrides(state)).toJson().toStdString();
    }
}

// Returns the planned event identifiers in the order of the plan. The prefix is arbitrary here
// because the reminder identifiers are thrown away.
QStringList plannedEvents(const ReplicaState& state, Date planNow, qsizetype limit = 60)
{
    QStringList events;
    for (const LocalReminder& reminder : LocalReminderPlan::plan(state, planNow, limit, QStringLiteral("p.")))
        events.append(reminder.eventID);
    return events;
}

// Half a second past the full second, so that cutting event times to whole seconds makes a visible
// difference: 09:00:00.900 is later than this, but cut to 09:00:00 it is not.
const Date planNow = dateOf("2026-06-01T09:00:00.500Z");
const QString id1 = QStringLiteral("0a000000-0000-4000-8000-000000000001");
// Differs from id1 in the case of its letter as well as in the last digit. Upper case must be
// accepted as UUID text, come back as written and sort before lower case.
const QString id2 = QStringLiteral("0A000000-0000-4000-8000-000000000002");

QString event(const QString& id, const QString& members)
{
    // Both values go into one arg call, which fills the places in a single pass, so a percent sign
    // within the members is not taken for another place.
    return QStringLiteral(R"("%1": {"id": "%1", "version": "1", %2})").arg(id, members);
}

// Lets the raw literals of the tables be passed directly, read as UTF-8.
QString event(const QString& id, const char* members) { return event(id, QString::fromUtf8(members)); }

// An event is planned if its status is the text "active", its title is text, even empty, and its
// time has a zone and lies after now once cut to a whole second. Pending operations are applied
// before this is judged.
TEST(LocalReminderPlanTest, KeepsActiveFutureEventsWithReadableMembers)
{
    struct Case {
        const char* name;
        const char* members;
        std::initializer_list<std::pair<const char*, const char*>> outbox;
        bool planned;
    };
    // The offset case works out as 17:00:01+08:00 = 09:00:01Z, half a second after planNow, so it
    // is planned. The same event is dropped by a pending complete but kept under a refused skip.
    const Case cases[] = {
        { "a second ahead", R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T09:00:01Z")", {},
            true },
        { "at now, whole second",
            R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T09:00:00Z")", {}, false },
        { "truncated to a second not after now",
            R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T09:00:00.900Z")", {}, false },
        { "an offset without a fraction",
            R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T17:00:01+08:00")", {}, true },
        { "no zone", R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T10:00:00")", {},
            false },
        { "not ISO 8601", R"("title": "a", "status": "active", "scheduled_at": "tomorrow")", {}, false },
        { "an empty title", R"("title": "", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z")", {},
            true },
        { "a numeric title", R"("title": 3, "status": "active", "scheduled_at": "2026-06-01T10:00:00Z")", {},
            false },
        { "a null title", R"("title": null, "status": "active", "scheduled_at": "2026-06-01T10:00:00Z")", {},
            false },
        { "completed", R"("title": "a", "status": "completed", "scheduled_at": "2026-06-01T10:00:00Z")", {},
            false },
        { "skipped", R"("title": "a", "status": "skipped", "scheduled_at": "2026-06-01T10:00:00Z")", {},
            false },
        { "no status", R"("title": "a", "scheduled_at": "2026-06-01T10:00:00Z")", {}, false },
        { "a status that is no text", R"("title": "a", "status": 1, "scheduled_at": "2026-06-01T10:00:00Z")",
            {}, false },
        { "completed in a pending batch",
            R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z")",
            { { pending, R"([{"event_id": "0a000000-0000-4000-8000-000000000001", "kind": "complete"}])" } },
            false },
        { "completed in a refused batch",
            R"("title": "a", "status": "active", "scheduled_at": "2026-06-01T10:00:00Z")",
            { { refused, R"([{"event_id": "0a000000-0000-4000-8000-000000000001", "kind": "skip"}])" } },
            true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The temporary byte array lives until the end of this full expression, so its pointer is
        // good for the replica call and must not be stored in a variable first.
        const ReplicaState state
            = replica((QLatin1Char('{') + event(id1, test.members) + QLatin1Char('}')).toUtf8().constData(),
                test.outbox);
        EXPECT_EQ(plannedEvents(state, planNow), test.planned ? QStringList { id1 } : QStringList());
    }

    // Keys that are not UUID text are left out, however good the event.
    const ReplicaState named = replica(R"({"evt-1": {"title": "a", "status": "active",
        "scheduled_at": "2026-06-01T10:00:00Z"}, "{0a000000-0000-4000-8000-000000000001}": {"title": "a",
        "status": "active", "scheduled_at": "2026-06-01T10:00:00Z"}})");
    // The second key is id1 in braces, a form QUuid itself would parse, so the plan's check is
    // stricter than a plain QUuid conversion.
    EXPECT_TRUE(plannedEvents(named, planNow).isEmpty());
    // Created on this computer and still waiting: planned; refused: not.
    const ReplicaState created = replica("{}",
        { { pending,
              R"([{"event_id": "0a000000-0000-4000-8000-000000000001", "kind": "create",
                  "payload": {"title": "新", "scheduled_at": "2026-06-01T10:00:00.000Z"}}])" },
            { refused,
                R"([{"event_id": "0A000000-0000-4000-8000-000000000002", "kind": "create",
                    "payload": {"title": "新", "scheduled_at": "2026-06-01T10:00:00.000Z"}}])" } });
    // The payload carries no status; the overlay fills in "active", without which the event would
    // be left out like the "no status" case above.
    EXPECT_EQ(plannedEvents(created, planNow), QStringList { id1 });
}

// Covers the order, the identifier format, the cut to whole seconds and the limit, using 63 events
// that all qualify.
TEST(LocalReminderPlanTest, BuildsTheRemindersSoonestFirstUpToTheLimit)
{
    QString events;
    // 61 events a minute apart, written latest first; two more share the first one's second.
    for (int index = 61; index >= 1; --index)
        events
            += event(QStringLiteral("0a000000-0000-4000-8000-%1").arg(index + 100, 12, 10, QLatin1Char('0')),
                   QStringLiteral(R"("title": "t%1", "status": "active", "scheduled_at": "%2")")
                       .arg(index)
                       .arg(timestamp(planNow.addingSeconds(60.0 * index))))
            + QLatin1Char(',');
    // These two complete the object, as the loop leaves a comma after its last event. Their times,
    // 09:01:00.999 and 09:01:00, are cut to the same second, so the identifier decides and the
    // event with the later fraction comes first.
    events
        += event(id2, R"("title": "upper", "status": "active", "scheduled_at": "2026-06-01T09:01:00.999Z")")
        + QLatin1Char(',')
        + event(id1, R"("title": "lower", "status": "active", "scheduled_at": "2026-06-01T09:01:00Z")");
    const ReplicaState state = replica((QLatin1Char('{') + events + QLatin1Char('}')).toUtf8().constData());

    const QList<LocalReminder> reminders
        = LocalReminderPlan::plan(state, planNow, 60, QStringLiteral("divavozaz.event."));
    // Must hold before the list is indexed below.
    ASSERT_EQ(reminders.size(), 60);
    // Equal seconds by identifier text: "0A..." before "0a..." before "0a...101".
    EXPECT_EQ(reminders[0],
        (LocalReminder { QStringLiteral("divavozaz.event.user-1.") + id2, QStringLiteral("upper"),
            dateOf("2026-06-01T09:01:00Z"), id2, QStringLiteral("user-1") }));
    EXPECT_EQ(reminders[1].eventID, id1);
    EXPECT_EQ(reminders[2].title, "t1");
    // planNow plus 60 seconds is 09:01:00.500, but the reminder is due at the whole second.
    EXPECT_EQ(reminders[2].at, dateOf("2026-06-01T09:01:00Z"));
    // Two events come before t1 at index 2, so index 59 is t58; t59, t60 and t61 fall to the
    // limit. The cut therefore has to come after sorting, as the events were written latest first.
    EXPECT_EQ(reminders.last().title, "t58");
    EXPECT_TRUE(std::is_sorted(reminders.cbegin(), reminders.cend(), LocalReminderPlan::order));

    // A limit above the number of events returns them all: 61 from the loop and the two added
    // after it.
    EXPECT_EQ(LocalReminderPlan::plan(state, planNow, 1000, QStringLiteral("p.")).size(), 63);
    EXPECT_TRUE(LocalReminderPlan::plan(state, planNow, 0, QStringLiteral("p.")).isEmpty());
    // A negative limit gives an empty plan, just like zero; it does not mean unlimited.
    EXPECT_TRUE(LocalReminderPlan::plan(state, planNow, -1, QStringLiteral("p.")).isEmpty());
    EXPECT_TRUE(LocalReminderPlan::plan(replica("{}"), planNow, 60, QStringLiteral("p.")).isEmpty());
}

}
