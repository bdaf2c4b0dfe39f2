/*
 * Checks that a set of planned changes turns into operations only if the whole set still fits the
 * stored events. Each row carries the version and time the user was shown, and these are compared
 * with a replica state built from JSON text. One wrapper turns the result or the thrown error into
 * a variant, so the refusal table can compare short words. The last test looks inside the
 * operations that are built.
 */
#include "cloud/collaboration/CloudReplanning.h"

#include "ReplicaStates.h"

#include "account/AccountClientError.h"
#include "cloud/environment/CloudInputError.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

#include <variant>

using namespace prane;
using namespace prane::testing;

namespace {

const QTimeZone replanningZone("Asia/Taipei");
const Calendar replanningCalendar(replanningZone);
// In UTC, now is 01:00, the shown time 02:00 and the new time 07:30. The expected payloads use
// these values.
const Date replanningNow = dateOf("2026-06-01T09:00:00+08:00");
const Date shownAt = dateOf("2026-06-01T10:00:00+08:00");
const Date movedTo = dateOf("2026-06-01T15:30:00+08:00");

// e1 and e2 start at the same instant, one written in UTC and one with an offset, and both equal
// the shown time. The broken entry has no version, which makes it unreadable, and the done entry
// is no longer active.
const char* const stored = R"({
    "e1": {"id": "e1", "title": "散步", "note": "帶水", "scheduled_at": "2026-06-01T02:00:00.000Z",
           "status": "active", "version": "3"},
    "e2": {"id": "e2", "title": "讀書", "scheduled_at": "2026-06-01T10:00:00+08:00", "status": "active", "version": "7"},
    "done": {"id": "done", "title": "完", "scheduled_at": "2026-06-01T02:00:00Z", "status": "completed", "version": "1"},
    "broken": {"id": "broken", "title": "壞", "scheduled_at": "2026-06-01T02:00:00Z", "status": "active"}
})";

// The defaults describe a valid move of e1: version 3, shown at 10:00, moved to 15:30. A refusal
// row therefore needs to change only the detail it is about.
PlanChange row(const char* rawID, const char* version = "3", bool skip = false, Date date = movedTo,
    bool shared = false, Date shown = shownAt)
{
    TimelineEvent event;
    event.rawID = QString::fromLatin1(rawID);
    // Differs from the stored titles on purpose of the checks below: a payload without a title
    // shows that this text is not treated as an edit.
    event.title = QStringLiteral("shown");
    event.date = shown;
    event.shared = shared;
    event.version = QString::fromLatin1(version);
    PlanChange change(event);
    change.date = date;
    change.skip = skip;
    return change;
}

// The call's outcome: the operations, or which error it threw.
using Outcome = std::variant<QList<AccountJSON>, QString>;

// Every conflict that passes through here also has its sentence checked. Error types not listed
// escape and fail the test.
Outcome replan(const QList<PlanChange>& changes, const ReplicaState& state)
{
    try {
        return CloudReplanning::operations(changes, state, replanningNow, QStringLiteral("mac_app"), replanningCalendar);
    } catch (const AccountClientError& error) {
        return error == AccountClientError::invalidResponse ? QStringLiteral("invalid")
                                                            : QStringLiteral("account");
    } catch (const ReplanningConflict& conflict) {
        EXPECT_EQ(conflict.description(), "安排已更新或仍有待同步變更，請關閉後重新查看再調整。");
        return QStringLiteral("conflict");
    } catch (const CloudInputError& error) {
        // The number is the enum's integer value, so reordering the cases of the input error would
        // break the expected strings: 2 is the date window and 3 is a past time.
        return QStringLiteral("input %1").arg(int(error.errorCase()));
    }
}

// Gives "none" when operations were built, so the table can also state that a batch is accepted.
QString failure(const QList<PlanChange>& changes, const ReplicaState& state = replica(stored))
{
    const Outcome outcome = replan(changes, state);
    return std::holds_alternative<QString>(outcome) ? std::get<QString>(outcome) : QStringLiteral("none");
}

TEST(CloudReplanningTest, RefusesTheWholeBatchWhenAnyRowIsStale)
{
    // The ids run from "0" to "20" and none is stored, so a batch that gets past the size check
    // must end as a conflict.
    QList<PlanChange> many;
    for (int index = 0; index < 21; ++index)
        many.append(row(QByteArray::number(index).constData()));
    const QList<PlanChange> twenty = many.mid(0, 20);

    // Keeps the stored events and adds one batch in the given state, whose operations may name an
    // event.
    const auto pendingFor = [](const char* state, const char* operations) {
        return replica(stored, { { state, operations } });
    };
    struct Case {
        const char* name;
        QList<PlanChange> changes;
        ReplicaState state;
        const char* expected;
    };
    // Batch size and duplicate rows give "invalid", while a row that no longer matches gives
    // "conflict". Versions are compared as text, so "03" is not "3", and a shift of one
    // millisecond in the shown time is enough to refuse. A waiting batch blocks an event only
    // through a text event_id inside an operations array. Rows are judged in order: in the last
    // case the first row's time, equal to now, is reported before the ended second row is reached.
    const Case cases[] = {
        { "no rows", {}, replica(stored), "invalid" },
        // Checked before any row: 21 unknown events are not conflicts.
        { "21 rows", many, replica(stored), "invalid" },
        { "20 rows pass the batch check", twenty, replica(stored), "conflict" },
        { "two rows for one event", { row("e1"), row("e1", "3", true) }, replica(stored), "invalid" },
        { "a shared and a personal row of one raw id", { row("e1"), row("e1", "3", false, movedTo, true) },
            replica(stored), "conflict" },
        { "unknown", { row("gone") }, replica(stored), "conflict" },
        { "unreadable", { row("broken") }, replica(stored), "conflict" },
        { "ended", { row("done", "1") }, replica(stored), "conflict" },
        { "newer version", { row("e1", "4") }, replica(stored), "conflict" },
        { "version text differs", { row("e1", "03") }, replica(stored), "conflict" },
        { "time moved since shown", { row("e1", "3", false, movedTo, false, shownAt.addingSeconds(0.001)) },
            replica(stored), "conflict" },
        { "a refused batch names it", { row("e1") },
            pendingFor("needs_resolution", R"([{"event_id": "e1", "kind": "edit"}])"), "conflict" },
        { "a pending batch names it", { row("e2", "7"), row("e1") },
            pendingFor("pending", R"([{"event_id": "e1", "kind": "note"}])"), "conflict" },
        { "a body without an array names nothing", { row("e1") },
            pendingFor("pending", R"(body:{"operations": {"event_id": "e1"}})"), "none" },
        { "a numeric event_id names nothing", { row("e1") }, pendingFor("pending", R"([{"event_id": 1}])"),
            "none" },
        { "a new time already past", { row("e1", "3", false, replanningNow.addingSeconds(-60)) }, replica(stored),
            "input 3" },
        { "a new time after tomorrow", { row("e1", "3", false, dateOf("2026-06-03T00:00:00+08:00")) },
            replica(stored), "input 2" },
        { "an ended row after a bad time", { row("e1", "3", false, replanningNow), row("done", "1") }, replica(stored),
            "input 3" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(failure(test.changes, test.state), QString::fromLatin1(test.expected));
    }
}

TEST(CloudReplanningTest, BuildsOneVersionedOperationPerRow)
{
    // The skipped row still carries the default new time, which must not show up in its payload.
    const Outcome outcome = replan({ row("e1"), row("e2", "7", true) }, replica(stored));
    ASSERT_TRUE(std::holds_alternative<QList<AccountJSON>>(outcome));
    const QList<AccountJSON> operations = std::get<QList<AccountJSON>>(outcome);
    // Stops the test here if the count is wrong, because the lines below index both entries.
    ASSERT_EQ(operations.size(), 2);

    const AccountJSON::Object moved = operations[0].objectValue().value();
    // The six members checked by value or form around payload and operation_id leave no room for
    // others, so an extra key fails here.
    EXPECT_EQ(moved.size(), 7);
    EXPECT_EQ(moved.value("event_id"), AccountJSON("e1"));
    EXPECT_EQ(moved.value("base_version"), AccountJSON("3"));
    EXPECT_EQ(moved.value("kind"), AccountJSON("edit"));
    EXPECT_EQ(moved.value("origin"), AccountJSON("mac_app"));
    // This is the passed-in 09:00 Taipei time in UTC, not the system clock.
    EXPECT_EQ(moved.value("occurred_at"), AccountJSON("2026-06-01T01:00:00.000Z"));
    // Its own title and note: only the time changes.
    EXPECT_EQ(
        moved.value("payload"), json(R"({"scheduled_at": "2026-06-01T07:30:00.000Z", "allow_past": false})"));

    const AccountJSON::Object skipped = operations[1].objectValue().value();
    EXPECT_EQ(skipped.value("kind"), AccountJSON("skip"));
    // A skip sends an empty object, so the payload member is present even with nothing to say.
    EXPECT_EQ(skipped.value("payload"), AccountJSON(AccountJSON::Object()));
    EXPECT_EQ(skipped.value("occurred_at"), moved.value("occurred_at"));

    const QString first = moved.value("operation_id").stringValue().value();
    const QString second = skipped.value("operation_id").stringValue().value();
    // Each row gets its own id, a valid UUID in upper case. Sharing one would make two operations
    // indistinguishable.
    EXPECT_TRUE(UuidText::isValid(first));
    EXPECT_EQ(first, first.toUpper());
    EXPECT_NE(first, second);
}

}
