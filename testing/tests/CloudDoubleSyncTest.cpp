/*
 * Checks how an in-process cloud service double synchronises events between devices. A client
 * takes a paged snapshot to get its items and a sync cursor, posts operations in batches, then
 * reads the changes after its cursor page by page, moving the cursor as it goes. The tests cover
 * two devices of one account, changes made outside the client, a new data generation, refused
 * batches, and a batch whose answer is lost. Pages hold two entries so that a few events are
 * enough to need several of them.
 */
#include "testing/tests/CloudDoubleClient.h"

#include "wire/UuidText.h"

namespace prane::testing {
namespace {

    // 2026-09-13 11:30 UTC, a fixed receipt time for the planning window.
    const Date syncNoon = Date::fromUnixSeconds(1789299000);

    // Lower case matters: an event id in upper case is refused as INVALID_INPUT, as one of the
    // refusal cases shows.
    QString lowerUuid() { return UuidText::lower(QUuid::createUuid()); }

    // Every byte but ASCII letters and digits escaped, as the client sends a cursor.
    QString encodeCursor(const QString& cursor)
    {
        QString encoded;
        for (const char byte : cursor.toUtf8()) {
            // Bytes of 0x80 and above can count as letters when read as Latin-1, so the ASCII test
            // is needed to have them escaped too. The cast to uchar keeps a signed char from
            // turning negative and slipping under the limit.
            if (QChar::fromLatin1(byte).isLetterOrNumber() && uchar(byte) < 0x80)
                encoded += QChar::fromLatin1(byte);
            else
                encoded += QStringLiteral("%%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
        }
        return encoded;
    }

    // Builds one operation with a new operation id. The base version is optional because a create
    // has nothing to build on, and it is a JSON value rather than a string so that a test can send
    // a number and see it refused.
    AccountJSON::Object operation(const QString& kind, const QString& eventId, AccountJSON::Object payload,
        std::optional<AccountJSON> baseVersion = {})
    {
        AccountJSON::Object object { { QStringLiteral("operation_id"), lowerUuid() },
            { QStringLiteral("event_id"), eventId }, { QStringLiteral("kind"), kind },
            { QStringLiteral("origin"), "mac_app" },
            { QStringLiteral("occurred_at"), "2026-09-13T11:29:00.000Z" },
            { QStringLiteral("payload"), payload } };
        if (baseVersion)
            object.insert(QStringLiteral("base_version"), *baseVersion);
        return object;
    }

    // The default time is 23:00 on 13 September in Taipei, still ahead of the pinned clock and
    // inside the planning window. allow_past is set, so a create with an earlier time is judged by
    // the window alone.
    AccountJSON::Object create(const QString& eventId, const QString& title,
        const QString& scheduledAt = QStringLiteral("2026-09-13T15:00:00.000Z"))
    {
        return operation(QStringLiteral("create"), eventId,
            { { QStringLiteral("title"), title }, { QStringLiteral("note"), "" },
                { QStringLiteral("scheduled_at"), scheduledAt }, { QStringLiteral("allow_past"), true } });
    }

    class CloudDoubleSyncTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(started);
            service.setClock(syncNoon);
        }

        // Static because it runs while the fixture's members are still being initialised. With two
        // entries a page, three events already need a second snapshot page.
        static CloudServiceDouble::Options options()
        {
            CloudServiceDouble::Options options;
            options.changesPageSize = 2;
            options.snapshotPageSize = 2;
            return options;
        }

        // Wraps operations in the envelope the service expects. The data generation comes from the
        // session as it was at sign-in, so a batch built after the generation changes carries the
        // old one. The batch id is new at each call unless given; sending one again makes the
        // batch a replay.
        AccountJSON batch(const CloudServiceDouble::Session& session, AccountJSON::Array operations,
            const QString& batchId = lowerUuid())
        {
            return AccountJSON::Object { { QStringLiteral("batch_id"), batchId },
                { QStringLiteral("data_generation"), session.dataGeneration },
                { QStringLiteral("timezone"), "Asia/Taipei" }, { QStringLiteral("operations"), operations } };
        }

        // Reads pages from `cursor` until "has_more" is false; answers the pages.
        QList<AccountJSON> pull(const CloudServiceDouble::Session& session, QString& cursor)
        {
            QList<AccountJSON> pages;
            // The bound keeps a service that keeps reporting more pages from hanging the test. At
            // two changes a page it leaves room for 40.
            for (int guard = 0; guard < 20; ++guard) {
                const DoubleAnswer page = caller.get(
                    QStringLiteral("sync/changes?cursor=") + encodeCursor(cursor), session.accessToken);
                EXPECT_EQ(page.status, 200) << page.body.constData();
                if (page.status != 200)
                    break;
                pages.append(page.json());
                cursor = page.text(QStringLiteral("next_cursor"));
                if (page.json()[QStringLiteral("has_more")].boolValue() != true)
                    break;
            }
            return pages;
        }

        // The snapshot's items over every page, and its sync cursor.
        QList<AccountJSON> snapshot(const CloudServiceDouble::Session& session, QString& cursor)
        {
            const DoubleAnswer made
                = caller.post(QStringLiteral("sync/snapshots"), AccountJSON::Object {}, session.accessToken);
            EXPECT_EQ(made.status, 200);
            EXPECT_EQ(made.text(QStringLiteral("data_generation")), session.dataGeneration);
            const QString path = QStringLiteral("sync/snapshots/") + made.text(QStringLiteral("snapshot_id"));
            QList<AccountJSON> items;
            QString query;
            for (int guard = 0; guard < 20; ++guard) {
                const DoubleAnswer page = caller.get(path + query, session.accessToken);
                EXPECT_EQ(page.status, 200) << page.body.constData();
                items += page.json()[QStringLiteral("items")].arrayValue().value_or(AccountJSON::Array());
                const auto next = page.json()[QStringLiteral("next_page_cursor")].stringValue();
                if (!next) {
                    cursor = page.text(QStringLiteral("sync_cursor"));
                    break;
                }
                query = QStringLiteral("?page_cursor=") + encodeCursor(*next);
            }
            return items;
        }

        // Declaration order is start-up order: the service gets its options, then starts, and
        // after that its address is known to the caller.
        CloudServiceDouble service { options() };
        bool started = service.start();
        DoubleCaller caller { service.baseAddress() };
    };

    // Flattens the sequence numbers of all pages into one list, which shows gaps, repeats and
    // wrong order across page borders in one comparison. A missing number becomes "?" so that it
    // fails the comparison instead of vanishing.
    QStringList seqs(const QList<AccountJSON>& pages)
    {
        QStringList numbers;
        for (const AccountJSON& page : pages) {
            for (const AccountJSON& change :
                page[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array()))
                numbers.append(change[QStringLiteral("seq")].stringValue().value_or(QStringLiteral("?")));
        }
        return numbers;
    }

    TEST_F(CloudDoubleSyncTest, TwoDevicesReadEachOthersChangesPageByPage)
    {
        // Same account, different installation names, so these are two devices reading one change
        // log.
        const auto deviceA = service.createSession("ann", "INSTALLATION-A");
        const auto deviceB = service.createSession("ann", "INSTALLATION-B");
        EXPECT_NE(deviceA.deviceId, deviceB.deviceId);

        QString cursorA;
        EXPECT_TRUE(snapshot(deviceA, cursorA).isEmpty());
        // The cursor holds the characters that a query string would damage, so reading with it
        // succeeds only if the escaping is right.
        EXPECT_TRUE(cursorA.contains(u'/') && cursorA.contains(u'+') && cursorA.contains(u'='));

        const QStringList ids { lowerUuid(), lowerUuid(), lowerUuid() };
        const DoubleAnswer posted = caller.post(QStringLiteral("operations/batch"),
            batch(deviceA, { create(ids[0], "one"), create(ids[1], "two"), create(ids[2], "three") }),
            deviceA.accessToken);
        ASSERT_EQ(posted.status, 200) << posted.body.constData();

        const QList<AccountJSON> ownPages = pull(deviceA, cursorA);
        // A create logs two changes, one for the event and one for its activity. Three creates
        // give 1 to 6, which fill three pages of two, and the last page is full without an empty
        // one after it. The device also gets back the changes it made itself.
        ASSERT_EQ(ownPages.size(), 3);
        EXPECT_EQ(seqs(ownPages), QStringList({ "1", "2", "3", "4", "5", "6" }));
        EXPECT_EQ(ownPages.last()[QStringLiteral("through_seq")].stringValue(), QStringLiteral("6"));
        const AccountJSON first = ownPages.first()[QStringLiteral("changes")].arrayValue()->first();
        EXPECT_EQ(first[QStringLiteral("entity_type")].stringValue(), QStringLiteral("event"));
        EXPECT_EQ(
            first[QStringLiteral("payload")][QStringLiteral("version")].stringValue(), QStringLiteral("1"));
        EXPECT_EQ(first[QStringLiteral("payload")][QStringLiteral("original_at")].stringValue(),
            QStringLiteral("2026-09-13T15:00:00.000Z"));
        // The log ends with the last page request of the pull above. Its target is stored as it
        // was sent, so the slash in the cursor must show as "%2F".
        const auto log = service.requests();
        EXPECT_TRUE(log.last().target.startsWith("/v1/sync/changes?cursor=c%2F"))
            << log.last().target.constData();

        // The snapshot has three items for the six logged changes, as it holds the current events
        // and not the history. They take two pages, of two and one.
        QString cursorB;
        const QList<AccountJSON> items = snapshot(deviceB, cursorB);
        EXPECT_EQ(items.size(), 3);
        // The edit names just the title and gives the version the create left, "1". Device A then
        // sees the event at version "2".
        const DoubleAnswer edited = caller.post(QStringLiteral("operations/batch"),
            batch(deviceB,
                { operation(
                    QStringLiteral("edit"), ids[1], { { QStringLiteral("title"), "two, renamed" } }, "1") }),
            deviceB.accessToken);
        ASSERT_EQ(edited.status, 200) << edited.body.constData();

        // cursorA still stands after change 6, so this pull brings just the edit's two changes, 7
        // and 8, on a single page.
        const QList<AccountJSON> fromB = pull(deviceA, cursorA);
        ASSERT_EQ(fromB.size(), 1);
        EXPECT_EQ(seqs(fromB), QStringList({ "7", "8" }));
        const AccountJSON record
            = fromB.first()[QStringLiteral("changes")].arrayValue()->first()[QStringLiteral("payload")];
        EXPECT_EQ(record[QStringLiteral("title")].stringValue(), QStringLiteral("two, renamed"));
        EXPECT_EQ(record[QStringLiteral("version")].stringValue(), QStringLiteral("2"));

        // With nothing new there is still one page, empty, whose through_seq stays at the last
        // change.
        const QList<AccountJSON> nothing = pull(deviceA, cursorA);
        ASSERT_EQ(nothing.size(), 1);
        EXPECT_EQ(nothing.first()[QStringLiteral("through_seq")].stringValue(), QStringLiteral("8"));
        EXPECT_TRUE(nothing.first()[QStringLiteral("changes")].arrayValue()->isEmpty());

        // In a JSON body the cursor goes unescaped. The service must keep it character for
        // character, as the comparison after it shows.
        EXPECT_EQ(caller
                      .post(QStringLiteral("devices/current/sync-ack"),
                          AccountJSON::Object { { QStringLiteral("cursor"), cursorA } }, deviceA.accessToken)
                      .status,
            200);
        EXPECT_EQ(service.acknowledgedCursor("ann", "INSTALLATION-A"), cursorA);

        // The cursor was valid a moment ago and its form has not changed. 410 tells the client
        // that it cannot continue from here, in contrast to a malformed request.
        service.expireCursors("ann");
        const DoubleAnswer expired
            = caller.get(QStringLiteral("sync/changes?cursor=") + encodeCursor(cursorA), deviceA.accessToken);
        EXPECT_EQ(expired.status, 410);
        EXPECT_EQ(expired.code(), QStringLiteral("CURSOR_EXPIRED"));
    }

    TEST_F(CloudDoubleSyncTest, ChangesFromAnotherDeviceAndANewGeneration)
    {
        const auto session = service.createSession("ann", "INSTALLATION-A");
        QString cursor;
        // Called for the cursor alone; the account has no events yet.
        snapshot(session, cursor);
        const QString id = lowerUuid();
        // These two calls act on the service directly, like another device would. They log one
        // change each with no activity, so both fit on one page: the event first, then the
        // tombstone that tells a client to drop it.
        service.changeEvent("ann", id, AccountJSON::Object { { QStringLiteral("title"), "from elsewhere" } });
        service.deleteEvent("ann", id);
        const QList<AccountJSON> pages = pull(session, cursor);
        ASSERT_EQ(pages.size(), 1);
        const auto changes = *pages.first()[QStringLiteral("changes")].arrayValue();
        ASSERT_EQ(changes.size(), 2);
        EXPECT_EQ(changes[1][QStringLiteral("entity_type")].stringValue(), QStringLiteral("tombstone"));
        EXPECT_EQ(changes[1][QStringLiteral("entity_id")].stringValue(), id);

        // The session object keeps the generation it was created with, while "me" reports the new
        // one. The access token still works; what is refused is the batch carrying the old
        // generation, and the cursor handed out before the change.
        const QString generation = service.bumpDataGeneration("ann");
        EXPECT_NE(generation, session.dataGeneration);
        EXPECT_EQ(
            caller.get(QStringLiteral("me"), session.accessToken).text(QStringLiteral("data_generation")),
            generation);
        const DoubleAnswer refused = caller.post(QStringLiteral("operations/batch"),
            batch(session, { create(lowerUuid(), "late") }), session.accessToken);
        EXPECT_EQ(refused.status, 409);
        EXPECT_EQ(refused.code(), QStringLiteral("DATA_GENERATION_MISMATCH"));
        EXPECT_EQ(
            caller.get(QStringLiteral("sync/changes?cursor=") + encodeCursor(cursor), session.accessToken)
                .status,
            410);
    }

    TEST_F(CloudDoubleSyncTest, BatchRefusalsAreAllOrNothingAndReplay)
    {
        // Sets up one open event at version "1" and one that a completion has ended and moved to
        // "2". The cases below rely on both versions.
        const auto session = service.createSession("ann", "INSTALLATION-A");
        const QString existing = lowerUuid();
        const QString ended = lowerUuid();
        ASSERT_EQ(
            caller
                .post(QStringLiteral("operations/batch"),
                    batch(session, { create(existing, "kept"), create(ended, "ended") }), session.accessToken)
                .status,
            200);
        ASSERT_EQ(caller
                      .post(QStringLiteral("operations/batch"),
                          batch(session, { operation(QStringLiteral("complete"), ended, {}, "1") }),
                          session.accessToken)
                      .status,
            200);

        // The lower-case id given to create() is replaced, so the case of the letters is all that
        // is wrong with this operation.
        auto upperId = create(lowerUuid(), "upper");
        upperId.insert(QStringLiteral("event_id"), UuidText::upper(QUuid::createUuid()));
        // 01:00 UTC is 09:00 today in Taipei: inside the window but before the pinned clock. The
        // new payload replaces the whole one from create() and so leaves out allow_past, which is
        // then the one thing missing.
        auto pastWithoutConsent = create(lowerUuid(), "past", QStringLiteral("2026-09-13T01:00:00.000Z"));
        pastWithoutConsent.insert(QStringLiteral("payload"),
            AccountJSON::Object { { QStringLiteral("title"), "past" },
                { QStringLiteral("scheduled_at"), "2026-09-13T01:00:00.000Z" } });
        struct Case {
            const char* name;
            AccountJSON::Array operations;
            int status;
            const char* code;
        };
        // Most cases break a single rule. The window cases sit at its edges: 16:00Z on the 14th is
        // midnight starting the 15th in Taipei, and 15:59Z on the 12th is a minute before today
        // begins there. The ended event is given its correct version "2", so its state is what
        // refuses it. Version "2" for the open event is ahead of the stored "1", and the number 1
        // has the right value but the wrong type.
        const Case cases[] = {
            { "existing id", { create(lowerUuid(), "fine"), create(existing, "again") }, 409, "EVENT_EXISTS" },
            { "after the window (Taipei)", { create(lowerUuid(), "late", "2026-09-14T16:00:00.000Z") }, 422,
                "OUTSIDE_PLANNING_WINDOW" },
            { "before today (Taipei)", { create(lowerUuid(), "early", "2026-09-12T15:59:00.000Z") }, 422,
                "OUTSIDE_PLANNING_WINDOW" },
            { "past without allow_past", { pastWithoutConsent }, 422, "PAST_TIME_REQUIRES_CONFIRMATION" },
            { "unknown event", { operation(QStringLiteral("skip"), lowerUuid(), {}, "1") }, 404,
                "EVENT_NOT_FOUND" },
            { "ended event", { operation(QStringLiteral("skip"), ended, {}, "2") }, 422, "EVENT_ENDED" },
            { "stale version", { operation(QStringLiteral("skip"), existing, {}, "2") }, 409,
                "VERSION_CONFLICT" },
            { "numeric version", { operation(QStringLiteral("skip"), existing, {}, 1) }, 422,
                "INVALID_INPUT" },
            { "upper-case event id", { upperId }, 422, "INVALID_INPUT" },
            { "no operations", {}, 422, "INVALID_INPUT" },
        };
        // Each case gets its own batch id, so no answer here can be a replay of an earlier one.
        for (const Case& test : cases) {
            const DoubleAnswer answer = caller.post(
                QStringLiteral("operations/batch"), batch(session, test.operations), session.accessToken);
            EXPECT_EQ(answer.status, test.status) << test.name;
            EXPECT_EQ(answer.code(), QString::fromLatin1(test.code)) << test.name;
        }
        // Several refused operations aimed at this event. Still being at version "1" shows that
        // none of them took hold.
        EXPECT_EQ(
            service.event("ann", existing)[QStringLiteral("version")].stringValue(), QStringLiteral("1"));

        // A refused batch replays its refusal even once it would pass.
        const QString batchId = lowerUuid();
        const QString later = lowerUuid();
        // Kept in one object so the replay sends the same operation id as well as the same batch
        // id. At first the event does not exist and the batch is refused with 404; the create
        // after it leaves the event at version "1", just what this skip asks for.
        const auto skip = operation(QStringLiteral("skip"), later, {}, "1");
        EXPECT_EQ(caller
                      .post(QStringLiteral("operations/batch"), batch(session, { skip }, batchId),
                          session.accessToken)
                      .status,
            404);
        ASSERT_EQ(caller
                      .post(QStringLiteral("operations/batch"), batch(session, { create(later, "now") }),
                          session.accessToken)
                      .status,
            200);
        EXPECT_EQ(caller
                      .post(QStringLiteral("operations/batch"), batch(session, { skip }, batchId),
                          session.accessToken)
                      .status,
            404);
    }

    TEST_F(CloudDoubleSyncTest, BatchAppliedWithItsAnswerDroppedIsAppliedOnce)
    {
        const auto session = service.createSession("ann", "INSTALLATION-A");
        const QString id = lowerUuid();
        // Built once, so the retry carries the same batch id and operation id as the request whose
        // answer was lost.
        const AccountJSON body = batch(session, { create(id, "once") });
        // The service applies the batch and then drops the connection. Matching the method and the
        // whole path keeps other requests out of it, and clearFaults must run before the retry,
        // since the count allows for more than one drop.
        CloudServiceDouble::Fault fault;
        fault.kind = CloudServiceDouble::Fault::Kind::dropAfterApplying;
        fault.method = "POST";
        fault.pathPattern = QStringLiteral("^operations/batch$");
        fault.count = 3;
        service.addFault(fault);
        const DoubleAnswer dropped
            = caller.post(QStringLiteral("operations/batch"), body, session.accessToken);
        // Status 0 means no HTTP answer arrived, so the client cannot tell a lost request from a
        // lost answer.
        EXPECT_EQ(dropped.status, 0);
        EXPECT_NE(dropped.error, QNetworkReply::NoError);
        service.clearFaults();

        const DoubleAnswer again = caller.post(QStringLiteral("operations/batch"), body, session.accessToken);
        // Applying the create again would have been refused with EVENT_EXISTS, so 200 here means
        // the stored answer was replayed.
        ASSERT_EQ(again.status, 200) << again.body.constData();
        EXPECT_EQ(again.json()[QStringLiteral("batch_id")], body[QStringLiteral("batch_id")]);
        EXPECT_EQ(service.event("ann", id)[QStringLiteral("version")].stringValue(), QStringLiteral("1"));
        // One event change and one activity: applied once.
        QString cursor;
        snapshot(session, cursor);
        // The snapshot's cursor already stands at the end of the log, so what counts is
        // through_seq, the last number used. A second application would have pushed it past "2".
        const DoubleAnswer page
            = caller.get(QStringLiteral("sync/changes?cursor=") + encodeCursor(cursor), session.accessToken);
        EXPECT_EQ(page.text(QStringLiteral("through_seq")), QStringLiteral("2"));
    }

}
}
