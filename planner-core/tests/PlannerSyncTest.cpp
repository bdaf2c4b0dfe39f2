/*
 * Exercises both directions of a planner's account sync without a network. Local edits become
 * operations in batches that wait in planner.cloud->outbox, and a ReplicaState stands for what the
 * service holds; applying it settles batches, refreshes the copies in planner.cloud->remote and
 * changes items. A test first links the planner, since an unlinked one records nothing and refuses
 * to apply. It then records edits on a copy, applies hand-built replicas and compares items,
 * activities, outbox and copies. Failing calls are checked by comparing the whole planner with a
 * copy taken before, because a refusal must leave no partial change.
 */
#include "planner-core/CloudEvent.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerError.h"
#include "PlannerTestSupport.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

#include <functional>

using namespace prane;

namespace {

// In upper case on purpose of the checks: linking keeps the user ID as given, while batch and
// event IDs are expected in lower case.
const QString userID = QStringLiteral("6B0E3D2A-1F4C-4A8E-9B7D-2C5E8F1A3B6D");
const QString deviceID = QStringLiteral("1a2b3c4d-5e6f-4a1b-8c9d-0e1f2a3b4c5d");
const QString syncGeneration = QStringLiteral("9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a");

// GoogleTest builds a new fixture for each test, so the planner starts empty and unlinked every
// time, with the same clock and calendar.
class PlannerSync : public ::testing::Test {
protected:
    // Must stay declared before now: members are initialised in declaration order, and now is
    // computed by at(), which reads calendar.
    const Calendar calendar = test::taipei();
    const Date now = at(13, 10, 0);
    Planner planner;

    // Day and time in September 2026, in the fixture's calendar. With now at the 13th, 10:00, day
    // 12 is yesterday and day 14 tomorrow.
    Date at(int day, int hour, int minute) const { return test::local(calendar, 2026, 9, day, hour, minute); }

    QUuid add(const QString& title, Date time) { return planner.add(title, QString(), time, now, calendar); }

    // On an empty planner this gives a link without batches; otherwise the creates of the planned
    // items are queued at once.
    void link() { planner.makeInitialBatches(userID, deviceID, syncGeneration, now, calendar); }

    // Runs an edit as the save routine does: on a copy, then records it.
    void record(const std::function<void(Planner&)>& edit, const QString& source = QStringLiteral("mac_app"),
        bool isPrivate = false)
    {
        // The unedited planner is the baseline that recordLocalChange compares with, so it may be
        // replaced only after the call. If the call throws, the fixture's planner keeps its state
        // from before the edit.
        Planner changed = planner;
        edit(changed);
        changed.recordLocalChange(planner, now, source, isPrivate, calendar);
        planner = std::move(changed);
    }

    // Expects the recording to be refused and returns the reason. The fixture's planner is never
    // assigned here, so the edit is dropped and a test can go on from the same state.
    DesktopSyncError::Case recordFailure(const std::function<void(Planner&)>& edit)
    {
        Planner changed = planner;
        edit(changed);
        // Taken after the edit and before the recording, so the comparison in the handler shows
        // that a refused recording adds nothing to the outbox and does not undo the edit either.
        const Planner edited = changed;
        try {
            changed.recordLocalChange(planner, now, QStringLiteral("mac_app"), false, calendar);
        } catch (const DesktopSyncError& error) {
            EXPECT_EQ(changed, edited);
            return error.errorCase();
        }
        ADD_FAILURE() << "no error";
        // Just a value to return: the failure added above already fails the test, even where the
        // caller expects malformed.
        return DesktopSyncError::malformed;
    }

    // The service's copy of an item, as it sends events.
    static AccountJSON eventJSON(const PlanItem& item, const QString& status = QStringLiteral("active"),
        const QString& version = QStringLiteral("1"))
    {
        // The update time is fixed at 01:00 UTC, which is 09:00 in Taipei, one hour before now.
        // Tests can therefore tell the service's time from the time of applying. The version is
        // text; a number there is refused as malformed.
        return AccountJSON::Object {
            { QStringLiteral("id"), UuidText::lower(item.id) },
            { QStringLiteral("title"), item.title },
            { QStringLiteral("note"), item.note },
            { QStringLiteral("scheduled_at"), CloudEvent::formatTimestamp(item.scheduledAt) },
            { QStringLiteral("original_at"), CloudEvent::formatTimestamp(item.originalAt) },
            { QStringLiteral("created_at"), CloudEvent::formatTimestamp(item.createdAt) },
            { QStringLiteral("updated_at"), "2026-09-13T01:00:00.000Z" },
            { QStringLiteral("status"), status },
            { QStringLiteral("version"), version },
        };
    }

    static AccountJSON with(const AccountJSON& json, const QString& key, const AccountJSON& value)
    {
        // Needs a JSON object, as the result is dereferenced unchecked. It works on a copy, so the
        // event passed in stays usable. A nullptr value sets the member to JSON null and does not
        // remove it.
        AccountJSON::Object object = *json.objectValue();
        object.insert(key, value);
        return object;
    }

    // Uses the same identity as link(), without which applying is refused. The default cursor
    // stands for a replica that has pulled; std::nullopt stands for one that has not, and then no
    // batch settles.
    ReplicaState replica(QMap<QString, AccountJSON> events = {}, QList<PendingBatch> outbox = {},
        std::optional<QString> cursor = QStringLiteral("c1")) const
    {
        return { userID, deviceID, syncGeneration, std::move(events), std::move(outbox), std::move(cursor) };
    }

    // Links the planner with the items known to the service, as after a first accepted sync; the
    // other items stay the planner's own.
    void linkKnown(const QList<QUuid>& ids)
    {
        // Queues creates for the planned items, including those not in ids, which is why the
        // batches are cut down below before they count as accepted.
        link();
        QMap<QString, AccountJSON> events;
        // Each ID must belong to an item of the planner, since the lookup is dereferenced
        // unchecked.
        for (const QUuid& id : ids)
            events.insert(UuidText::lower(id), eventJSON(*planner.item(id)));
        // Only the known items' creates went out.
        QSet<QString> handed;
        // Drops the creates of items not in ids. If such a create stayed in a handed batch, the
        // item would count as accepted but missing from the service, and applying would remove it
        // instead of leaving it local.
        for (DesktopBatch& batch : planner.cloud->outbox) {
            AccountJSON::Object body = *batch.body.objectValue();
            AccountJSON::Array kept;
            const AccountJSON::Array all
                = body.value(QStringLiteral("operations")).arrayValue().value_or(AccountJSON::Array());
            for (const AccountJSON& operation : all)
                if (events.contains(*operation.value(QStringLiteral("event_id")).stringValue()))
                    kept.append(operation);
            body.insert(QStringLiteral("operations"), kept);
            batch.body = body;
            // A batch left without operations is handed over too, otherwise it would stay in the
            // outbox.
            handed.insert(batch.id);
        }
        planner.applyRemoteEvents(replica(events), handed, now);
        // A fatal assertion ends only this helper, not the test that called it.
        ASSERT_TRUE(planner.cloud->outbox.isEmpty());
    }

    // Needs a non-empty outbox. The reference points into the planner, so copy the batch if it is
    // needed after the next recording or applying.
    const DesktopBatch& lastBatch() const { return planner.cloud->outbox.last(); }
    static AccountJSON::Array operations(const DesktopBatch& batch)
    {
        return *batch.body.value(QStringLiteral("operations")).arrayValue();
    }
    static AccountJSON payload(const AccountJSON& operation)
    {
        return operation.value(QStringLiteral("payload"));
    }
};

}

// 47 items are added, of which one is finished and one lies on the day before. The other 45 must
// go out, split as 20 + 20 + 5.
TEST_F(PlannerSync, LinkingQueuesTheWindowInBatchesOfTwenty)
{
    for (int index = 0; index < 45; ++index)
        add(QStringLiteral("事項%1").arg(index), at(14, 8, index));
    const QUuid done = add(QStringLiteral("完成了"), at(13, 12, 0));
    planner.finish(done, now, false);
    const QUuid yesterday = add(QStringLiteral("昨天"), at(13, 11, 0));
    // Writes the time directly, so the item lies before today without add() or update() having
    // seen that date. This relies on add() appending to items.
    planner.items.last().scheduledAt = at(12, 11, 0);
    const qsizetype entries = planner.activities.size();

    link();
    ASSERT_TRUE(planner.cloud);
    EXPECT_EQ(planner.version, 4);
    EXPECT_EQ(planner.cloud->userID, userID);
    EXPECT_TRUE(planner.cloud->remote.isEmpty());
    EXPECT_EQ(planner.activities.size(), entries);
    ASSERT_EQ(planner.cloud->outbox.size(), 3);
    QList<qsizetype> sizes;
    QSet<QString> sent;
    for (const DesktopBatch& batch : planner.cloud->outbox) {
        // The ID is held twice, beside the body and inside it, and both must agree: the outbox is
        // matched by the first, while the second is what the body carries.
        EXPECT_EQ(batch.body.value(QStringLiteral("batch_id")).stringValue(), batch.id);
        EXPECT_EQ(batch.id, batch.id.toLower());
        EXPECT_EQ(batch.body.value(QStringLiteral("data_generation")).stringValue(), syncGeneration);
        EXPECT_EQ(batch.body.value(QStringLiteral("timezone")).stringValue(), QStringLiteral("Asia/Taipei"));
        EXPECT_FALSE(batch.error);
        sizes.append(operations(batch).size());
        for (const AccountJSON& operation : operations(batch)) {
            EXPECT_EQ(operation.value(QStringLiteral("kind")).stringValue(), QStringLiteral("create"));
            EXPECT_EQ(operation.value(QStringLiteral("origin")).stringValue(), QStringLiteral("mac_app"));
            EXPECT_EQ(operation.value(QStringLiteral("occurred_at")).stringValue(),
                CloudEvent::formatTimestamp(now));
            // A create has no earlier service version to build on, so its base is null.
            EXPECT_TRUE(operation.value(QStringLiteral("base_version")).isNull());
            EXPECT_FALSE(payload(operation).value(QStringLiteral("is_private")).boolValue());
            sent.insert(*operation.value(QStringLiteral("event_id")).stringValue());
        }
    }
    EXPECT_EQ(sizes, (QList<qsizetype> { 20, 20, 5 }));
    EXPECT_FALSE(sent.contains(UuidText::lower(done)));
    EXPECT_FALSE(sent.contains(UuidText::lower(yesterday)));
    const AccountJSON first = operations(planner.cloud->outbox[0])[0];
    // Compares the entire payload: an empty note is sent as an empty string, allow_past is set
    // even for a time in the future, and a public item has no is_private member at all.
    EXPECT_EQ(payload(first),
        AccountJSON(AccountJSON::Object { { "title", "事項0" }, { "note", "" },
            { "scheduled_at", CloudEvent::formatTimestamp(at(14, 8, 0)) }, { "allow_past", true } }));
    EXPECT_NO_THROW(planner.cloud->validate());

    // Again with the same identity: nothing; with another generation: refused.
    const Planner linked = planner;
    link();
    EXPECT_EQ(planner, linked);
    // The new generation is a well-formed UUID, so it is refused for differing from the linked one
    // and not for its form.
    EXPECT_THROW(planner.makeInitialBatches(
                     userID, deviceID, QUuid::createUuid().toString(QUuid::WithoutBraces), now, calendar),
        DesktopSyncError);
    EXPECT_EQ(planner, linked);

    Planner unlinked;
    try {
        unlinked.makeInitialBatches(QStringLiteral("not-a-uuid"), deviceID, syncGeneration, now, calendar);
        ADD_FAILURE();
    } catch (const DesktopSyncError& error) {
        EXPECT_EQ(error, DesktopSyncError::malformed);
    }
    // The identity is checked before anything is stored: not even an empty link is left behind.
    EXPECT_EQ(unlinked, Planner());
}

// Runs one edit at a time against a linked planner and checks the operation made from it, then the
// edits that must make none.
TEST_F(PlannerSync, RecordingTurnsEachChangeIntoItsOperation)
{
    const QUuid known = add(QStringLiteral("開會"), at(13, 15, 0));
    const QUuid ringing = add(QStringLiteral("吃藥"), at(13, 9, 0));
    const QUuid local = add(QStringLiteral("本機"), at(13, 16, 0));
    // The 9:00 item is already due at 10:00, so this sets it ringing; the other two are still to
    // come.
    planner.advance(now, calendar);
    linkKnown({ known, ringing });
    // The service's copy of the known item has its own version.
    planner.cloud->remote[UuidText::lower(known)] = eventJSON(*planner.item(known), "active", "v7");
    planner.cloud->outbox.clear();

    // The expected operation for one edit. payload is not compared for a create, whose members are
    // checked singly.
    struct Case {
        const char* name;
        std::function<void(Planner&)> edit;
        QString kind;
        AccountJSON::Object payload;
        AccountJSON baseVersion;
    };
    // Five minutes of snooze count from now, not from the item's 9:00: 10:00 + 300 s = 10:05.
    const QString later = CloudEvent::formatTimestamp(now.addingSeconds(300));
    // An edit carries just the changed fields, so a new title comes without time or note, and a
    // new time brings allow_past along. The last argument of finish() picks complete (false) or
    // skip (true). The base version comes from the copy of that very item: "v7" for one, "1" for
    // the other.
    const Case cases[] = {
        { "title only", [&](Planner& p) { p.update(known, "開大會", "", at(13, 15, 0), now, calendar); },
            "edit", { { "title", "開大會" } }, "v7" },
        { "complete", [&](Planner& p) { p.finish(known, now, false); }, "complete", {}, "v7" },
        { "skip", [&](Planner& p) { p.finish(known, now, true); }, "skip", {}, "v7" },
        { "snooze", [&](Planner& p) { p.snooze(ringing, 5, now, calendar); }, "edit",
            { { "scheduled_at", later }, { "allow_past", true } }, "1" },
        { "new item", [&](Planner& p) { p.add("新的", "備註", now.addingSeconds(60), now, calendar); },
            "create", {}, nullptr },
    };
    for (const Case& c : cases) {
        // Restored at the end of each round, so each case meets an empty outbox and an unfinished
        // item; otherwise the second edit of the same item would be refused as waiting.
        const Planner before = planner;
        record(c.edit, QStringLiteral("codex"));
        ASSERT_EQ(planner.cloud->outbox.size(), 1) << c.name;
        const AccountJSON::Array made = operations(lastBatch());
        ASSERT_EQ(made.size(), 1) << c.name;
        const AccountJSON& operation = made[0];
        EXPECT_EQ(operation.value("kind").stringValue(), c.kind) << c.name;
        // The source given to the recording becomes the operation's origin unchanged.
        EXPECT_EQ(operation.value("origin").stringValue(), QStringLiteral("codex"));
        EXPECT_EQ(operation.value("base_version"), c.baseVersion) << c.name;
        if (c.kind == u"create") {
            EXPECT_EQ(payload(operation).value("note").stringValue(), QStringLiteral("備註"));
            EXPECT_EQ(payload(operation).value("allow_past").boolValue(), true);
            EXPECT_TRUE(payload(operation).value("is_private").isNull());
        } else {
            EXPECT_EQ(payload(operation), AccountJSON(c.payload))
                << c.name << payload(operation).toJson().toStdString();
        }
        EXPECT_NO_THROW(planner.cloud->validate());
        planner = before;
    }

    // Changes that record nothing.
    const std::pair<const char*, std::function<void(Planner&)>> silent[] = {
        { "ring", [&](Planner& p) { p.advance(at(13, 16, 0), calendar); } },
        { "missed", [&](Planner& p) { p.items[p.indexOfItem(known)].state = TaskState::missed; } },
        { "complete unknown", [&](Planner& p) { p.finish(local, now, false); } },
        { "new item yesterday",
            [&](Planner& p) { p.items.append(PlanItem::make("昨天", "", at(12, 9, 0), now)); } },
        { "removed", [&](Planner& p) { p.items.removeAt(p.indexOfItem(known)); } },
    };
    for (const auto& [name, edit] : silent) {
        const Planner before = planner;
        record(edit);
        EXPECT_TRUE(planner.cloud->outbox.isEmpty()) << name;
        planner = before;
    }

    // A copy without "version" still gives the member, as null, and it survives the data file's JSON.
    {
        const Planner before = planner;
        planner.cloud->remote[UuidText::lower(known)]
            = AccountJSON::Object { { "id", UuidText::lower(known) } };
        record([&](Planner& p) { p.finish(known, now, false); });
        const auto operation = operations(lastBatch())[0].objectValue();
        // Looking up the value alone could not tell a missing member from a null one, so its
        // presence is checked first.
        ASSERT_TRUE(operation->contains(QStringLiteral("base_version")));
        EXPECT_TRUE(operation->value(QStringLiteral("base_version")).isNull());
        EXPECT_TRUE(lastBatch().body.toJson().contains(R"("base_version":null)"));
        planner = before;
    }

    // A private item carries the flag; an unlinked planner records nothing at all.
    record([&](Planner& p) { p.add("私事", "", now.addingSeconds(60), now, calendar); },
        QStringLiteral("mac_app"), true);
    EXPECT_EQ(payload(operations(lastBatch())[0]).value("is_private").boolValue(), true);
    Planner unlinked;
    // The baseline from before the add. The recording does see a new item and still must not
    // create a link by itself.
    const Planner empty = unlinked;
    unlinked.add("a", "", now.addingSeconds(60), now, calendar);
    unlinked.recordLocalChange(empty, now, QStringLiteral("mac_app"), false, calendar);
    EXPECT_FALSE(unlinked.cloud);
}

// Checks the limit of 20 operations for one change from both sides, and that an item takes no
// further change while a batch in the outbox names it.
TEST_F(PlannerSync, AnItemWithAWaitingOperationAndOversizedChangesAreRefused)
{
    QList<QUuid> ids;
    // One more than a batch holds. Linking may split its creates over two batches, but a recorded
    // change is not split: 21 finished items give tooMany, 20 are accepted.
    for (int index = 0; index < 21; ++index)
        ids.append(add(QStringLiteral("事項%1").arg(index), at(14, 9, index)));
    linkKnown(ids);

    EXPECT_EQ(recordFailure([&](Planner& p) {
        for (const QUuid& id : ids)
            p.finish(id, now, false);
    }),
        DesktopSyncError::tooMany);
    // Possible because the refused attempt was dropped and all items are still unfinished. The
    // first one is left out, so that one item stays free of any batch.
    record([&](Planner& p) {
        for (const QUuid& id : ids.mid(1))
            p.finish(id, now, true);
    });
    EXPECT_EQ(operations(lastBatch()).size(), 20);

    // Named by a batch, rejected or not: further changes wait.
    EXPECT_EQ(recordFailure([&](Planner& p) { p.items[p.indexOfItem(ids[5])].scheduledAt = at(14, 10, 0); }),
        DesktopSyncError::waiting);
    // A rejected batch goes on blocking its items as long as it is in the outbox.
    planner.cloud->outbox.last().error = QStringLiteral("VERSION_CONFLICT");
    EXPECT_EQ(recordFailure([&](Planner& p) { p.items[p.indexOfItem(ids[6])].title = "y"; }),
        DesktopSyncError::waiting);
    // Others go on.
    record([&](Planner& p) { p.finish(ids[0], now, false); });
    // The first item is named by no batch, so its change is added as a second batch behind the
    // rejected one.
    EXPECT_EQ(planner.cloud->outbox.size(), 2);
}

// Takes one batch through the stages before it settles, then applies differing service copies of
// the same item.
TEST_F(PlannerSync, ServiceAnswersSettleTheOutboxAndUpdateItems)
{
    // A local item goes out, the service accepts it and later changes it.
    link();
    record([&](Planner& p) { p.add("開會", "帶筆電", at(13, 15, 0), now, calendar); });
    const QUuid id = planner.items[0].id;
    const QString key = UuidText::lower(id);
    // A copy, because the outbox entry changes and finally goes, while its ID and body are needed
    // for the replicas below.
    const DesktopBatch sent = lastBatch();
    const PlanItem original = planner.items[0];
    const qsizetype entries = planner.activities.size();

    // Not yet pulled: the batch stays, items and copies stay, only its error follows the replica.
    planner.applyRemoteEvents(replica({ { key, eventJSON(original) } },
                                  { { sent.id, sent.body, "needs_resolution", "X" } }, std::nullopt),
        { sent.id }, now);
    // value(0) gives a default batch if the outbox is empty, so a wrongly dropped batch shows up
    // as a failed check and not as an access out of range.
    EXPECT_EQ(planner.cloud->outbox.value(0).error, QStringLiteral("X"));
    EXPECT_TRUE(planner.cloud->remote.isEmpty());
    // Handed but no cursor: kept.
    planner.applyRemoteEvents(replica({}, {}, std::nullopt), { sent.id }, now);
    EXPECT_EQ(planner.cloud->outbox.size(), 1);
    // Still held by the replica with a cursor: kept and its event is not applied.
    planner.applyRemoteEvents(replica({ { key, eventJSON(original, "completed") } },
                                  { { sent.id, sent.body, "pending", std::nullopt } }),
        { sent.id }, now);
    EXPECT_EQ(planner.cloud->outbox.size(), 1);
    // The error is replaced by what the replica says, so a batch that is pending again loses its
    // earlier "X".
    EXPECT_FALSE(planner.cloud->outbox[0].error);
    EXPECT_EQ(planner.items[0], original);
    EXPECT_TRUE(planner.cloud->remote.isEmpty());
    // Not handed in this cycle: kept.
    planner.applyRemoteEvents(replica({ { key, eventJSON(original) } }), {}, now);
    EXPECT_EQ(planner.cloud->outbox.size(), 1);
    // Accepted.
    planner.applyRemoteEvents(replica({ { key, eventJSON(original) } }), { sent.id }, now);
    // Now all the conditions hold together: the batch was handed over in this cycle, the replica
    // has a cursor and its outbox no longer lists the batch. Each of the steps above lacked one of
    // them.
    EXPECT_TRUE(planner.cloud->outbox.isEmpty());
    EXPECT_EQ(planner.cloud->remote.value(key), eventJSON(original));
    // The service's copy agrees with the item, so nothing is logged although the update time is
    // taken over.
    EXPECT_EQ(planner.activities.size(), entries);
    EXPECT_EQ(planner.items[0].updatedAt, CloudEvent::parseTimestamp(u"2026-09-13T01:00:00.000Z"));

    // A service copy and its effect on the item. An empty action means no activity is logged;
    // moved means the revision goes from 0 to 1.
    struct Case {
        const char* name;
        AccountJSON event;
        TaskState state;
        QString action;
        bool moved;
    };
    const PlanItem known = planner.items[0];
    PlanItem retitled = known;
    retitled.title = QStringLiteral("開大會");
    PlanItem shifted = known;
    shifted.scheduledAt = known.scheduledAt.addingSeconds(60);
    PlanItem nudged = known;
    // Half a millisecond is too small to count as a move. The item must keep its exact time, or
    // comparing times that went through text would log changes nobody made.
    nudged.scheduledAt = known.scheduledAt.addingSeconds(0.0005);
    // A status other than active, completed and skipped ends as missed. For an active item,
    // changed title or time gives the general update text, and only a new time also sets the
    // schedule action.
    const Case cases[] = {
        { "completed", eventJSON(known, "completed"), TaskState::completed, "其他裝置完成", false },
        { "skipped", eventJSON(known, "skipped"), TaskState::skipped, "其他裝置略過", false },
        { "unknown status", eventJSON(known, "cancelled"), TaskState::missed, "其他裝置更新", false },
        { "title", eventJSON(retitled), TaskState::pending, "其他裝置更新", false },
        { "moved", eventJSON(shifted), TaskState::pending, "其他裝置更新", true },
        { "nudged", eventJSON(nudged), TaskState::pending, "", false },
    };
    for (const Case& c : cases) {
        const Planner before = planner;
        // Applied 30 seconds after now, so that the time of the activity can be told from the
        // fixture's clock.
        planner.applyRemoteEvents(replica({ { key, c.event } }), {}, now.addingSeconds(30));
        const PlanItem& item = planner.items[0];
        EXPECT_EQ(item.state, c.state) << c.name;
        EXPECT_EQ(item.scheduleRevision, c.moved ? 1 : 0) << c.name;
        EXPECT_EQ(item.scheduledAt, c.moved ? shifted.scheduledAt : known.scheduledAt) << c.name;
        EXPECT_EQ(item.lastScheduleAction, c.moved ? std::optional<QString>("其他裝置改期") : std::nullopt)
            << c.name;
        // The copy is stored even when the item itself stays as it was, as in the nudged case.
        EXPECT_EQ(planner.cloud->remote.value(key), c.event) << c.name;
        if (c.action.isEmpty()) {
            EXPECT_EQ(planner.activities.size(), before.activities.size()) << c.name;
        } else {
            ASSERT_EQ(planner.activities.size(), before.activities.size() + 1) << c.name;
            const Activity& entry = planner.activities.last();
            EXPECT_EQ(entry.action, c.action) << c.name;
            EXPECT_EQ(entry.source, ActivitySource::system);
            EXPECT_EQ(entry.at, now.addingSeconds(30));
            EXPECT_EQ(entry.before, known);
            EXPECT_EQ(entry.after, item);
            // The change is dated by the service's update time, not by the time of applying.
            EXPECT_EQ(item.statusChangedAt, item.updatedAt);
        }
        planner = before;
    }

    // A completed item whose copy is active again becomes pending; a title change of a completed
    // one is still "completed by another device".
    planner.applyRemoteEvents(replica({ { key, eventJSON(known, "completed") } }), {}, now);
    // The item is already completed here and only its title differs, so the text follows the
    // status in the copy and not the kind of change.
    planner.applyRemoteEvents(replica({ { key, eventJSON(retitled, "completed") } }), {}, now);
    EXPECT_EQ(planner.activities.last().action, QStringLiteral("其他裝置完成"));
    planner.applyRemoteEvents(replica({ { key, with(eventJSON(known), "updated_at", nullptr) } }), {}, now);
    EXPECT_EQ(planner.items[0].state, TaskState::pending);
    EXPECT_FALSE(planner.items[0].updatedAt);
    // Without an update time from the service, the change is dated by the time given to the call.
    EXPECT_EQ(planner.items[0].statusChangedAt, now);
}

// The service has no ringing status, so an active copy must not silence an item that rings here
// unless its time has changed.
TEST_F(PlannerSync, RingingStaysUnlessMovedAndNewEventsArrive)
{
    const QUuid id = add(QStringLiteral("吃藥"), at(13, 9, 0));
    planner.advance(now, calendar);
    linkKnown({ id });
    const PlanItem ringing = planner.items[0];
    ASSERT_EQ(ringing.state, TaskState::ringing);
    planner.applyRemoteEvents(replica({ { UuidText::lower(id), eventJSON(ringing) } }), {}, now);
    EXPECT_EQ(planner.items[0].state, TaskState::ringing);
    PlanItem moved = ringing;
    moved.scheduledAt = at(13, 20, 0);
    planner.applyRemoteEvents(replica({ { UuidText::lower(id), eventJSON(moved) } }), {}, now);
    EXPECT_EQ(planner.items[0].state, TaskState::pending);

    // An event from the phone: a new item with the service's times and revision 0.
    PlanItem phone = PlanItem::make("買菜", "", at(14, 18, 0), at(13, 8, 0));
    phone.id = QUuid::createUuid();
    // Differs from the scheduled 18:00, so the check below would notice an original time filled in
    // from the schedule.
    phone.originalAt = at(14, 17, 0);
    planner.applyRemoteEvents(replica({ { UuidText::lower(id), eventJSON(moved) },
                                  { UuidText::lower(phone.id), eventJSON(phone) } }),
        {}, now);
    // The first event had to be listed again beside the new one: an event missing from the replica
    // counts as deleted, and its item would go.
    ASSERT_EQ(planner.items.size(), 2);
    const PlanItem& arrived = planner.items[1];
    EXPECT_EQ(arrived.id, phone.id);
    EXPECT_EQ(arrived.state, TaskState::pending);
    EXPECT_EQ(arrived.originalAt, phone.originalAt);
    EXPECT_EQ(arrived.createdAt, phone.createdAt);
    EXPECT_EQ(arrived.scheduleRevision, 0);
    EXPECT_EQ(planner.activities.last().action, QStringLiteral("從帳號同步"));
    // No earlier state exists for an item that arrives from the service.
    EXPECT_FALSE(planner.activities.last().before);
}

// Absence from the replica removes an item that has a service copy, except while a local change to
// it waits.
TEST_F(PlannerSync, GoneEventsAreRemovedUnlessALocalChangeWaits)
{
    const QUuid stays = add(QStringLiteral("留著"), at(13, 15, 0));
    const QUuid goes = add(QStringLiteral("刪掉"), at(13, 16, 0));
    linkKnown({ stays, goes });
    // Leaves a batch naming this item in the outbox. It is not handed over below, so it stays and
    // protects both the item and its copy.
    record([&](Planner& p) { p.update(stays, "改過", "", at(13, 15, 0), now, calendar); });
    const qsizetype entries = planner.activities.size();
    // The service lists neither any more, and has another copy of the one with a waiting change.
    planner.applyRemoteEvents(replica({}), {}, now);
    EXPECT_EQ(planner.items.size(), 1);
    EXPECT_EQ(planner.items[0].id, stays);
    EXPECT_EQ(planner.items[0].title, QStringLiteral("改過"));
    // Removing the other item adds no activity.
    EXPECT_EQ(planner.activities.size(), entries);
    EXPECT_EQ(planner.cloud->remote.keys(), QStringList { UuidText::lower(stays) });
}

// An event the replica marks refused (the service holds a record this build cannot take) keeps
// the planner's item and copy as they were, also when the replica has no record of it at all, as
// after a rebuilt cache; once the mark is gone the event is the replica's again.
TEST_F(PlannerSync, ARefusedEventKeepsWhatThePlannerHolds)
{
    const QUuid kept = add(QStringLiteral("留著"), at(13, 15, 0));
    const QUuid other = add(QStringLiteral("別的"), at(13, 16, 0));
    linkKnown({ kept, other });
    const QString key = UuidText::lower(kept);
    const Planner linked = planner;
    // Leaves out the first item's event entirely. Without the mark set next, that would remove the
    // item.
    ReplicaState state = replica({ { UuidText::lower(other), eventJSON(*planner.item(other)) } });
    state.refused = { key };
    planner.applyRemoteEvents(state, {}, now);
    // Compares everything, so the refused event may not cause an activity or touch the stored copy
    // either.
    EXPECT_EQ(planner, linked);

    state.refused.clear();
    planner.applyRemoteEvents(state, {}, now);
    EXPECT_FALSE(planner.item(kept));
    EXPECT_FALSE(planner.cloud->remote.contains(key));
}

// An item this device created whose batch the service accepted, and which the service deleted
// before its copy arrived, goes with the batch; one whose record this build cannot take stays,
// marked as the service's by a copy without a version, so that its deletion reaches it later.
TEST_F(PlannerSync, AnAcceptedItemTheServiceNoLongerHoldsGoes)
{
    link();
    planner.cloud->outbox.clear();
    // Two separate recordings give two batches, whose IDs are both handed over below.
    record([&](Planner& p) { p.add("刪掉", "", at(13, 15, 0), now, calendar); });
    record([&](Planner& p) { p.add("太長", "", at(13, 16, 0), now, calendar); });
    const QUuid deleted = planner.items[0].id;
    const QUuid refused = planner.items[1].id;
    // Lists no events and no waiting batches but has a cursor, so both batches settle as accepted.
    ReplicaState state = replica();
    state.refused = { UuidText::lower(refused) };
    planner.applyRemoteEvents(state, { planner.cloud->outbox[0].id, planner.cloud->outbox[1].id }, now);
    EXPECT_TRUE(planner.cloud->outbox.isEmpty());
    EXPECT_FALSE(planner.item(deleted));
    ASSERT_TRUE(planner.item(refused));
    // This copy is what sets the item apart from a purely local one. Without it, the second call
    // below would find no trace of the service and leave the item in place.
    EXPECT_EQ(planner.cloud->remote.value(UuidText::lower(refused)),
        AccountJSON(AccountJSON::Object { { "id", UuidText::lower(refused) } }));

    state.refused.clear();
    planner.applyRemoteEvents(state, {}, now);
    EXPECT_FALSE(planner.item(refused));
}

TEST_F(PlannerSync, RefusedApplicationsChangeNothing)
{
    const QUuid id = add(QStringLiteral("開會"), at(13, 15, 0));
    const QUuid local = add(QStringLiteral("本機"), at(13, 16, 0));
    linkKnown({ id });
    // Gives the item a waiting change, so its events would not be applied; the cases below show
    // that they are still checked.
    record([&](Planner& p) { p.update(id, "改過", "", at(13, 15, 0), now, calendar); });
    const AccountJSON copy = eventJSON(*planner.item(id));

    ReplicaState otherDevice = replica();
    otherDevice.deviceID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    struct Case {
        const char* name;
        ReplicaState state;
        DesktopSyncError::Case expected;
    };
    // The collision is an event with the ID of an item that has no service copy, so the two cannot
    // be taken for the same record. In the last case the event is well formed and just its key in
    // the map is not.
    const Case cases[] = {
        { "identity", otherDevice, DesktopSyncError::identity },
        { "collision", replica({ { UuidText::lower(local), eventJSON(*planner.item(local)) } }),
            DesktopSyncError::collision },
        // Checked for a pending event too.
        { "no created_at", replica({ { UuidText::lower(id), with(copy, "created_at", nullptr) } }),
            DesktopSyncError::malformed },
        { "bad original_at", replica({ { UuidText::lower(id), with(copy, "original_at", "yesterday") } }),
            DesktopSyncError::malformed },
        { "numeric version", replica({ { UuidText::lower(id), with(copy, "version", 3) } }),
            DesktopSyncError::malformed },
        { "key not a UUID", replica({ { "e1", copy } }), DesktopSyncError::malformed },
    };
    for (const Case& c : cases) {
        const Planner before = planner;
        try {
            planner.applyRemoteEvents(c.state, {}, now);
            ADD_FAILURE() << c.name;
        } catch (const DesktopSyncError& error) {
            EXPECT_EQ(error, c.expected) << c.name;
        }
        // Checks must come before the first change, since a bad event may not leave the planner
        // half updated.
        EXPECT_EQ(planner, before) << c.name;
    }
    Planner unlinked;
    EXPECT_THROW(unlinked.applyRemoteEvents(replica(), {}, now), DesktopSyncError);
}

// Giving up a rejected batch happens in two steps: discarding drops the batch and refreshes
// copies, and the next applying sets the items back.
TEST_F(PlannerSync, DiscardingARejectedBatchTakesTheServiceCopies)
{
    const QUuid first = add(QStringLiteral("一"), at(13, 15, 0));
    const QUuid second = add(QStringLiteral("二"), at(13, 16, 0));
    linkKnown({ first, second });
    // Both changes are made in one recording, so one batch names both items.
    record([&](Planner& p) {
        p.finish(first, now, false);
        p.finish(second, now, false);
    });
    const QString batchID = lastBatch().id;
    const Planner waiting = planner;
    // The batch has no error yet, so it may still be accepted and cannot be discarded. The next
    // call fails because no batch has that ID.
    EXPECT_THROW(planner.discardRejectedBatch(batchID, {}), DesktopSyncError);
    EXPECT_THROW(planner.discardRejectedBatch(QUuid::createUuid().toString(QUuid::WithoutBraces), {}),
        DesktopSyncError);
    EXPECT_EQ(planner, waiting);

    planner.cloud->outbox.last().error = QStringLiteral("VERSION_CONFLICT");
    const AccountJSON serviceCopy = eventJSON(*planner.item(first), "active", "v9");
    const AccountJSON secondCopy = planner.cloud->remote.value(UuidText::lower(second));
    const QList<PlanItem> items = planner.items;
    // Passes a copy for the first item only; the second must keep the copy it had.
    planner.discardRejectedBatch(batchID, { { UuidText::lower(first), serviceCopy } });
    EXPECT_TRUE(planner.cloud->outbox.isEmpty());
    EXPECT_EQ(planner.cloud->remote.value(UuidText::lower(first)), serviceCopy);
    EXPECT_EQ(planner.cloud->remote.value(UuidText::lower(second)), secondCopy);
    // Both items still show the completed state here, as discarding does not touch items.
    EXPECT_EQ(planner.items, items);

    // The next apply brings back the service's version of both.
    planner.applyRemoteEvents(
        replica({ { UuidText::lower(first), serviceCopy }, { UuidText::lower(second), secondCopy } }), {},
        now);
    // With no batch waiting, the active copies win over the local completion.
    EXPECT_EQ(planner.item(first)->state, TaskState::pending);
    EXPECT_EQ(planner.item(second)->state, TaskState::pending);
}
