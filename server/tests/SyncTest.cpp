// Sync and preferences over HTTP against divavozaz-server, on each database engine.
#include "ServiceTestSupport.h"

namespace prane::server::tests {

using Sync = AccountsTest;

// Sync is just another name for the AccountsTest fixture, but googletest registers suites by the
// name as written. This instantiation therefore covers the tests declared under Sync and runs each
// of them once per engine.
INSTANTIATE_TEST_SUITE_P(Engines, Sync,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

// The steps build on one another in a single account. Sequence numbers and event versions keep
// counting from the first create to the last pull, so a new accepted batch in the middle shifts
// the numbers expected after it.
TEST_P(Sync, BatchesAreCheckedWholeAppliedOnceAndFedBackInOrder)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const QString start = headCursor(alice);
    // These three characters don't survive a query string unescaped; a bare plus, for one, is
    // commonly read as a space. Whoever puts a cursor into a URL has to percent-encode it.
    EXPECT_TRUE(start.contains(u'+') && start.contains(u'/') && start.contains(u'='));

    const QString event = lowerId();
    const QString batchId = lowerId();
    const HttpTestResponse created = batch(alice, { createOf(event, QStringLiteral("買牛奶")) }, batchId);
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    EXPECT_EQ(json(created), AccountJSON(AccountJSON::Object { { QStringLiteral("batch_id"), batchId } }));
    // Same batch id, different title: the stored answer comes back and the operation is not run.
    // The pull below confirms it, with one event still titled as in the first send.
    EXPECT_EQ(batch(alice, { createOf(event, QStringLiteral("again")) }, batchId).body, created.body);

    const HttpTestResponse fed = pull(alice, start);
    ASSERT_EQ(fed.status, 200) << fed.body.toStdString();
    const AccountJSON page = json(fed);
    const AccountJSON::Array changes = *page[QStringLiteral("changes")].arrayValue();
    // One create yields two changes, the event at 1 and its activity at 2. The later counts follow
    // from this: each accepted single-operation batch here moves the sequence on by two.
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(text(changes[0], "seq"), QStringLiteral("1"));
    EXPECT_EQ(text(changes[0], "entity_type"), QStringLiteral("event"));
    EXPECT_EQ(text(changes[0], "entity_id"), event);
    const AccountJSON record = changes[0][QStringLiteral("payload")];
    EXPECT_EQ(text(record, "version"), QStringLiteral("1"));
    EXPECT_EQ(text(record, "title"), QStringLiteral("買牛奶"));
    EXPECT_EQ(text(record, "status"), QStringLiteral("active"));
    // An event that was never moved has both times equal. The record is kept because original_at
    // is compared again after the edit.
    EXPECT_EQ(text(record, "scheduled_at"), text(record, "original_at"));
    EXPECT_EQ(text(changes[1], "entity_type"), QStringLiteral("activity"));
    EXPECT_EQ(text(page, "through_seq"), QStringLiteral("2"));
    EXPECT_EQ(page[QStringLiteral("has_more")].boolValue(), std::optional<bool>(false));
    EXPECT_EQ(text(page, "data_generation"), alice.generation);
    // This cursor stands just after change 2. It serves twice: to show that the refusals left no
    // change behind, and then to read what the edit and the completion added.
    const QString afterCreate = text(page, "next_cursor");

    // Refusals, each checked before anything is applied, and replayed as they were.
    const QString other = lowerId();
    // Every row leaves generation empty but the one for another generation, which passes a fresh
    // id. The id in other is reused across rows because none of them may create it. The window row
    // asks for 4 * 24 * 3600 = 345600 seconds, four days ahead.
    const struct {
        const char* what;
        AccountJSON::Array operations;
        std::optional<QString> generation;
        int status;
        const char* code;
    } refusals[] = {
        { "a stale base",
            { operation(QStringLiteral("edit"), event, { { QStringLiteral("title"), QStringLiteral("x") } },
                QStringLiteral("7")) },
            {}, 409, "VERSION_CONFLICT" },
        { "an unknown event", { operation(QStringLiteral("complete"), other, {}) }, {}, 404,
            "EVENT_NOT_FOUND" },
        { "an existing id", { createOf(event, QStringLiteral("x")) }, {}, 409, "EVENT_EXISTS" },
        { "outside the window", { createOf(other, QStringLiteral("x"), 4 * 24 * 3600) }, {}, 422,
            "OUTSIDE_PLANNING_WINDOW" },
        { "a past time unconfirmed",
            { operation(
                QStringLiteral("edit"), event, { { QStringLiteral("scheduled_at"), timestampIn(-600) } }) },
            {}, 422, "PAST_TIME_REQUIRES_CONFIRMATION" },
        { "another generation", { createOf(other, QStringLiteral("x")) }, lowerId(), 409,
            "DATA_GENERATION_MISMATCH" },
        { "an upper-case id", { createOf(other.toUpper(), QStringLiteral("x")) }, {}, 422, "INVALID_INPUT" },
        { "one event twice",
            { createOf(other, QStringLiteral("x")), operation(QStringLiteral("skip"), other, {}) }, {}, 422,
            "INVALID_INPUT" },
        { "a good one beside a bad one",
            { createOf(other, QStringLiteral("x")), operation(QStringLiteral("skip"), lowerId(), {}) }, {},
            404, "EVENT_NOT_FOUND" },
    };
    for (const auto& refusal : refusals) {
        // Each row needs its own batch id, since a used one would bring back the earlier row's
        // answer.
        const QString id = lowerId();
        const HttpTestResponse refused = batch(alice, refusal.operations, id, refusal.generation);
        EXPECT_EQ(refused.status, refusal.status) << refusal.what << ": " << refused.body.toStdString();
        EXPECT_EQ(codeOf(refused), QString::fromLatin1(refusal.code)) << refusal.what;
        // The refusal is bound to the batch id: even a valid create sent under it gets the same
        // body. A client that corrects its operations must send them under a new id.
        EXPECT_EQ(batch(alice, { createOf(lowerId(), QStringLiteral("later")) }, id).body, refused.body)
            << refusal.what;
    }
    // The 21 creates have distinct ids and are each acceptable alone, so the size of the batch is
    // what gets refused. This shows that 21 is too many, not where the limit lies.
    AccountJSON::Array tooMany;
    for (int index = 0; index < 21; ++index)
        tooMany.append(createOf(lowerId(), QStringLiteral("x")));
    EXPECT_EQ(batch(alice, tooMany).status, 422);
    // Nine refusals, their nine replays and the oversized batch have gone by, and the feed still
    // ends at 2. The valid create beside a bad skip left no trace either, so a batch is applied
    // whole or not at all.
    const AccountJSON unchanged = json(pull(alice, afterCreate));
    EXPECT_TRUE(unchanged[QStringLiteral("changes")].arrayValue()->isEmpty());
    EXPECT_EQ(text(unchanged, "through_seq"), QStringLiteral("2"));

    // Edit on the current version, then complete: the ended event refuses more.
    ASSERT_EQ(batch(alice,
                  { operation(QStringLiteral("edit"), event,
                      { { QStringLiteral("title"), QStringLiteral("買豆漿") } }, QStringLiteral("1")) })
                  .status,
        200);
    // The base is 2 because the edit raised the version from 1; completing raises it to 3, as
    // checked below.
    ASSERT_EQ(
        batch(alice, { operation(QStringLiteral("complete"), event, {}, QStringLiteral("2")) }).status, 200);
    // This skip names no base version, so the refusal comes from the event's ended state and not
    // from a version mismatch.
    EXPECT_EQ(codeOf(batch(alice, { operation(QStringLiteral("skip"), event, {}) })),
        QStringLiteral("EVENT_ENDED"));
    const AccountJSON::Array later = *json(pull(alice, afterCreate))[QStringLiteral("changes")].arrayValue();
    // The edit gives changes 3 and 4, the completion 5 and 6, and the refused skip none. The event
    // records are therefore at indexes 0 and 2.
    ASSERT_EQ(later.size(), 4);
    EXPECT_EQ(text(later[0], "seq"), QStringLiteral("3"));
    EXPECT_EQ(text(later[0][QStringLiteral("payload")], "title"), QStringLiteral("買豆漿"));
    EXPECT_EQ(text(later[0][QStringLiteral("payload")], "original_at"), text(record, "original_at"));
    EXPECT_EQ(text(later[2][QStringLiteral("payload")], "status"), QStringLiteral("completed"));
    EXPECT_EQ(text(later[2][QStringLiteral("payload")], "version"), QStringLiteral("3"));
}

TEST_P(Sync, PagesCursorsAndFrozenSnapshotsKeepToTheirAccount)
{
    // The sizes are chosen so that pages break in awkward places. Three changes a page splits the
    // event and activity pair of the second create, and two items a page spreads three events over
    // two snapshot pages.
    startService({ QStringLiteral("--changes-page-size"), QStringLiteral("3"),
        QStringLiteral("--snapshot-page-size"), QStringLiteral("2") });
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const QString start = headCursor(alice);
    QStringList events;
    for (int index = 0; index < 3; ++index) {
        events << lowerId();
        ASSERT_EQ(
            batch(alice, { createOf(events.last(), QStringLiteral("第 %1 件").arg(index)) }).status, 200);
    }
    // Six changes in pages of three, with no gap.
    QString cursor = start;
    // Counts across pages, so a change lost or repeated at a page border fails at once.
    qint64 expected = 1;
    bool more = true;
    while (more) {
        const AccountJSON page = json(pull(alice, cursor));
        // The fallbacks matter when a pull fails: without has_more the loop ends, and the final
        // count reports the failure instead of a crash or an endless loop.
        const AccountJSON::Array changes
            = page[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array());
        for (const AccountJSON& change : changes)
            EXPECT_EQ(text(change, "seq"), QString::number(expected++));
        more = page[QStringLiteral("has_more")].boolValue().value_or(false);
        cursor = text(page, "next_cursor");
    }
    // One past the last change: three creates give six changes, and expected goes from 1 to 7.
    EXPECT_EQ(expected, 7);

    const QString snapshot = text(
        json(post(QStringLiteral("sync/snapshots"), AccountJSON::Object {}, alice.token)), "snapshot_id");
    // This fourth event comes after the snapshot but before its first page is read, so it would
    // show up below if pages were built from live data.
    ASSERT_EQ(batch(alice, { createOf(lowerId(), QStringLiteral("after the snapshot")) }).status, 200);
    QStringList seen;
    AccountJSON page = json(get(QStringLiteral("sync/snapshots/") + snapshot, alice.token));
    for (;;) {
        const AccountJSON::Array items
            = page[QStringLiteral("items")].arrayValue().value_or(AccountJSON::Array());
        for (const AccountJSON& item : items)
            seen << text(item, "id");
        const std::optional<QString> next = page[QStringLiteral("next_page_cursor")].stringValue();
        if (!next)
            break;
        // A page with a successor carries no sync_cursor. A client can start pulling changes only
        // after it has read the snapshot to its end.
        EXPECT_FALSE(page[QStringLiteral("sync_cursor")].stringValue());
        page = json(get(QStringLiteral("sync/snapshots/") + snapshot + QStringLiteral("?page_cursor=")
                + QString::fromLatin1(QUrl::toPercentEncoding(*next)),
            alice.token));
    }
    // The order of items is not part of the check, so both lists are sorted. Equality still rules
    // out a duplicate, a missing event and the late fourth one.
    seen.sort();
    events.sort();
    EXPECT_EQ(seen, events);
    EXPECT_EQ(text(page, "through_seq"), QStringLiteral("6"));
    // The snapshot ends at 6 and its cursor continues with 7 and 8, the two changes of the late
    // create. Nothing falls between the snapshot and the feed.
    EXPECT_EQ(text(json(pull(alice, text(page, "sync_cursor"))), "through_seq"), QStringLiteral("8"));

    // Another account reaches none of it.
    EXPECT_EQ(get(QStringLiteral("sync/snapshots/") + snapshot, bob.token).status, 404);
    // A cursor of another account gets 410, the same status as the garbage one below, while
    // leaving the cursor out is an input error with 422.
    EXPECT_EQ(pull(bob, start).status, 410);
    EXPECT_EQ(batch(bob, { operation(QStringLiteral("complete"), events.first(), {}) }).status, 404);
    EXPECT_EQ(pull(alice, QStringLiteral("c1+garbage")).status, 410);
    EXPECT_EQ(get(QStringLiteral("sync/changes"), alice.token).status, 422);
    EXPECT_EQ(
        get(QStringLiteral("sync/changes?cursor=") + QString::fromLatin1(QUrl::toPercentEncoding(start)), "")
            .status,
        401);
    // After the paging loop, cursor stands behind change 6, a position this account has really
    // read.
    EXPECT_EQ(post(QStringLiteral("devices/current/sync-ack"),
                  AccountJSON::Object { { QStringLiteral("cursor"), cursor } }, alice.token)
                  .status,
        200);
}

TEST_P(Sync, PreferencesMoveByVersionAndReplayTheirOperation)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const HttpTestResponse empty = get(QStringLiteral("preferences"), alice.token);
    ASSERT_EQ(empty.status, 200);
    // Before the first write there is a version 0 with a null payload, not a 404. A first write
    // can thus name 0 as its base like any later one names its own.
    EXPECT_EQ(text(json(empty), "version"), QStringLiteral("0"));
    EXPECT_TRUE(json(empty)[QStringLiteral("payload")].isNull());
    // The accent is in upper case and the background in lower, so the comparisons below also fail
    // if the service changes the case of either.
    const AccountJSON payload = AccountJSON::Object { { QStringLiteral("categories"), AccountJSON::Array {} },
        { QStringLiteral("accent"), QStringLiteral("3D6B57") },
        { QStringLiteral("background"), QStringLiteral("f6f1e7") } };
    const auto put = [&](const QString& operationId, const QString& base) {
        return send("PUT", QStringLiteral("preferences"),
            AccountJSON(
                AccountJSON::Object { { QStringLiteral("operation_id"), operationId },
                    { QStringLiteral("base_version"), base }, { QStringLiteral("payload"), payload } })
                .toJson(),
            { { "Authorization", "Bearer " + alice.token } });
    };
    // Operation ids are sent in upper case here, unlike the event ids of a batch, where upper case
    // is refused.
    const QString first = lowerId().toUpper();
    const HttpTestResponse written = put(first, QStringLiteral("0"));
    ASSERT_EQ(written.status, 200) << written.body.toStdString();
    EXPECT_EQ(text(json(written), "version"), QStringLiteral("1"));
    EXPECT_EQ(json(written)[QStringLiteral("payload")], payload);
    // By now the version is 1, so base 0 would be a conflict. The repeated operation id is
    // recognised first and brings back the stored answer.
    EXPECT_EQ(put(first, QStringLiteral("0")).body, written.body);
    // The same stale base under a new operation id is a new write, and it meets the version check.
    const HttpTestResponse stale = put(lowerId().toUpper(), QStringLiteral("0"));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(codeOf(stale), QStringLiteral("VERSION_CONFLICT"));
    EXPECT_EQ(json(get(QStringLiteral("preferences"), alice.token))[QStringLiteral("payload")], payload);
}

}
