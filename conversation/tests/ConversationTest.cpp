/*
 * Checks both halves of a conversation request: decoding JSON into a ConversationRequest with its
 * canonical content and digest, and applying that request to a Planner in memory. The digest links
 * the halves. A receipt keeps it beside the request identifier, and a later request under the same
 * identifier is a replay when the digests agree and is refused when they differ. The apply tests
 * share a fixture with a fixed clock and build their requests as JSON text, so they pass through
 * the real decoder as well.
 */
#include "conversation/ConversationOperations.h"
#include "planner-core/PlannerError.h"
#include "planner-core/tests/PlannerTestSupport.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;

namespace {

const Calendar conversationCalendar = test::taipei();

ConversationRequest decode(const char* json) { return ConversationRequest::decode(QByteArray(json)); }

// The message of whatever a call throws, or "" when it succeeds.
template <typename Call> QString refusalOf(Call call)
{
    // Only exceptions derived from Error become text; anything else escapes and fails the test.
    try {
        call();
    } catch (const Error& error) {
        return error.description();
    }
    return {};
}

// Repeats the words that ConversationTime::parse throws, so the two must change together.
const QString timeTextMessage = QStringLiteral("時間需為含時區的 ISO 8601，例如 2026-09-13T19:30:00+08:00。");

}

TEST(ConversationRequest, DecodingTreatsNullAsAbsentAndRefusesMalformedMembers)
{
    // Covers the lenient side of decoding: an unknown member is ignored, 3.0 is accepted as the
    // integer 3, and the expiry may have a fraction.
    const ConversationRequest request
        = decode(R"({"operation":"reschedule","requestID":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "allowPast":null,"scope":null,"unknown":[1],"expiresAt":1789000000.5,
        "items":[{"at":"2026-09-13T19:30:00Z","title":null,"note":"","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","expectedRevision":3.0}]})");
    EXPECT_EQ(request.operation, ConversationOperation::reschedule);
    EXPECT_EQ(request.requestID, QUuid::fromString(u"0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(request.allowPast);
    EXPECT_FALSE(request.scope);
    EXPECT_EQ(request.expiresAt, 1789000000.5);
    ASSERT_EQ(request.items->size(), 1);
    // The item's id is compared with requestID because both texts spell the same UUID in different
    // letter case. The null title is absent, whereas the empty note stays a value.
    EXPECT_EQ(request.items->first(),
        (ConversationItem { std::nullopt, QString(""), "2026-09-13T19:30:00Z", request.requestID, 3 }));

    // These fail while decoding, before any planner is involved. Braces around a UUID are refused
    // although QUuid itself would read them, and 1e19 lies beyond the largest signed 64-bit
    // integer, about 9.22e18. An item without "at" is malformed, but one without a title is not,
    // as the reschedule requests need that.
    for (const char* bad : {
             R"([])",
             R"({"requestID":"0f8fad5b-d9cb-469f-a165-70867728950e"})",
             R"({"operation":5})",
             R"({"operation":"create","requestID":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})",
             R"({"operation":"create","items":{}})",
             R"({"operation":"create","items":[{"title":"a"}]})",
             R"({"operation":"create","items":[{"at":"x","expectedRevision":1.5}]})",
             R"({"operation":"create","items":[{"at":"x","expectedRevision":1e19}]})",
             R"({"operation":"create","allowPast":"true"})",
             R"({"operation":"create"} trailing)",
         })
        EXPECT_THROW(decode(bad), JSONDecodingError) << bad;
}

TEST(ConversationRequest, OperationIsReadOnceByExactName)
{
    // An unknown name is not a decoding error: it yields unsupported, and the refusal comes later.
    // Matching is exact, so a capital letter or a trailing space already makes a name unknown.
    const struct {
        const char* json;
        ConversationOperation operation;
    } cases[] = {
        { R"({"operation":"status"})", ConversationOperation::status },
        { R"({"operation":"list"})", ConversationOperation::list },
        { R"({"operation":"create"})", ConversationOperation::create },
        { R"({"operation":"reschedule"})", ConversationOperation::reschedule },
        { R"({"operation":"Create"})", ConversationOperation::unsupported },
        { R"({"operation":"create "})", ConversationOperation::unsupported },
        { R"({"operation":""})", ConversationOperation::unsupported },
        { R"({"operation":"delete"})", ConversationOperation::unsupported },
    };
    for (const auto& c : cases) {
        const ConversationRequest request = decode(c.json);
        EXPECT_EQ(request.operation, c.operation) << c.json;
        // Rebuilding the request from operationName checks the names in both directions.
        // Unsupported stands for many texts, so there is none to go back to.
        if (c.operation != ConversationOperation::unsupported) {
            EXPECT_EQ(QByteArray(c.json),
                R"({"operation":")" + operationName(request.operation).toUtf8() + R"("})");
        }
    }
}

TEST(ConversationRequest, DigestIsTheSHA256OfTheCanonicalContent)
{
    const ConversationRequest create
        = decode(R"({"operation":"create","requestID":"0f8fad5b-d9cb-469f-a165-70867728950e",
        "expiresAt":1789000000,"scope":"today",
        "items":[{"title":"買牛奶","note":"全脂/低脂\n兩瓶","at":"2026-09-13T19:30:00+08:00"}]})");
    // The exact text matters because the digest is taken over it. Keys are sorted, allowPast is
    // written out though the request omitted it, the slash is escaped, and requestID, expiresAt
    // and scope are left out. A change to this form would give old receipts digests that no longer
    // match a repeated request.
    EXPECT_EQ(create.canonicalContent(),
        QByteArray(
            R"({"allowPast":false,"items":[{"at":"2026-09-13T19:30:00+08:00","note":"全脂\/低脂\n兩瓶","title":"買牛奶"}],"operation":"create"})"));
    // A literal rather than a value computed here, so a change in the canonical text or in the
    // hashing shows up.
    EXPECT_EQ(
        create.digest(), QStringLiteral("2d7f5c32531beeba9267e39352dbf9979529bb6ca77a6eab476829da101924fd"));

    const ConversationRequest reschedule = decode(R"({"operation":"reschedule","allowPast":true,
        "items":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","expectedRevision":2,"at":"2026-09-14T08:00:00Z"}]})");
    EXPECT_EQ(reschedule.digest(),
        QStringLiteral("d54aab9901e294b50411b75559feaac628fbdc53a60d2333ae6de048cf984c6d"));
}

TEST(ConversationRequest, DigestIgnoresOnlyWhatTheReplayMayChange)
{
    const char* base
        = R"({"operation":"create","requestID":"0F8FAD5B-D9CB-469F-A165-70867728950E","items":[{"title":"a","at":"2026-09-13T11:30:00Z"}]})";
    struct Case {
        const char* json;
        // Whether the digest must equal that of the base request.
        bool same;
    };
    // Times count as text: "Z" and "+00:00" name the same moment but give different digests. A
    // null note equals an absent one, while an empty note is content of its own, and an explicit
    // false for allowPast equals leaving it out.
    const Case cases[] = {
        { R"({"operation":"create","requestID":"11111111-2222-3333-4444-555555555555","expiresAt":5,"scope":"x","items":[{"title":"a","at":"2026-09-13T11:30:00Z"}]})",
            true },
        { R"({"operation":"create","allowPast":false,"items":[{"title":"a","at":"2026-09-13T11:30:00Z","note":null}]})",
            true },
        { R"({"operation":"create","allowPast":true,"items":[{"title":"a","at":"2026-09-13T11:30:00Z"}]})",
            false },
        { R"({"operation":"create","items":[{"title":"a","at":"2026-09-13T11:30:00+00:00"}]})", false },
        { R"({"operation":"create","items":[{"title":"a","note":"","at":"2026-09-13T11:30:00Z"}]})", false },
        { R"({"operation":"create","items":[{"title":"a ","at":"2026-09-13T11:30:00Z"}]})", false },
    };
    const QString expected = decode(base).digest();
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.json).digest() == expected, c.same) << c.json;
    // The letter case of an item's id does not count.
    EXPECT_EQ(
        decode(
            R"({"operation":"reschedule","items":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":"x"}]})")
            .digest(),
        decode(
            R"({"operation":"reschedule","items":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","at":"x"}]})")
            .digest());
}

namespace {

// Holds a planner and a fixed moment, and offers builders that write requests as JSON. Tests apply
// them through apply() when they should succeed and through refusal() when they should not.
class ConversationApply : public ::testing::Test {
protected:
    // With this clock, 12 September and 15 September 00:00 fall outside the planning window, while
    // the rest of the 13th and the 14th are used as valid times.
    const Date now = test::local(conversationCalendar, 2026, 9, 13, 10, 0);
    Planner planner;

    // Must equal the default identifier of request(), which is static and cannot read this member.
    QString requestID = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

    static QString itemJSON(const QString& members) { return u'{' + members + u'}'; }

    // The extra text is placed directly after the items array, so it has to begin with a comma.
    static ConversationRequest request(const QString& operation, const QStringList& items,
        const QString& extra = {}, const QString& id = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"))
    {
        // All four texts go into a single arg call, so a percent sign inside an item is not
        // mistaken for a place to fill.
        QString json = QStringLiteral(R"({"operation":"%1","requestID":"%2","items":[%3]%4})")
                           .arg(operation, id, items.join(u','), extra);
        return ConversationRequest::decode(json.toUtf8());
    }

    // The title is inserted as it stands, so callers write JSON escapes themselves: "\\n" in the
    // C++ source becomes a newline after decoding. Further members in the last argument start with
    // a comma.
    static QString create(const QString& title, const QString& time, const QString& more = {})
    {
        return QStringLiteral(R"({"title":"%1","at":"%2"%3})").arg(title, time, more);
    }

    static QString reschedule(
        const QUuid& id, std::int64_t revision, const QString& time, const QString& more = {})
    {
        // Later arg calls also search text inserted by earlier ones; a UUID and a number contain
        // no percent sign, so nothing is replaced twice.
        return QStringLiteral(R"({"id":"%1","expectedRevision":%2,"at":"%3"%4})")
            .arg(UuidText::lower(id))
            .arg(revision)
            .arg(time, more);
    }

    // Passes on the item identifiers alone; the test that needs the replayed flag calls
    // applyConversationRequest itself. A refusal leaves as an exception.
    QList<QUuid> apply(const ConversationRequest& request, std::optional<Date> when = {})
    {
        return applyConversationRequest(planner, request, when.value_or(now), conversationCalendar).itemIDs;
    }

    // The message of a refused request; the planner must be exactly as before.
    QString refusal(const ConversationRequest& request)
    {
        // A full copy, so a change to items, activities or receipts would be noticed. A request
        // that is applied unexpectedly gives an empty message.
        const Planner before = planner;
        const QString message = refusalOf([&] { apply(request); });
        EXPECT_EQ(planner, before);
        return message;
    }
};

}

TEST_F(ConversationApply, CreateAddsEveryItemWithItsEntryAndOneReceipt)
{
    QStringList items;
    // The hours run from 01 to 20 on the next day, so the times differ and lie inside the window.
    // Twenty items is the largest number a request may carry.
    for (int index = 0; index < 20; ++index)
        items.append(create(QStringLiteral("  第%1件 ").arg(index),
            QStringLiteral("2026-09-14T%1:00:00+08:00").arg(index + 1, 2, 10, QLatin1Char('0'))));
    // The title has blanks and a newline around it, which are trimmed, while the note must keep
    // its blanks.
    items[0] = create(QStringLiteral("  買牛奶\\n"), QStringLiteral("2026-09-13T19:30:00+08:00"),
        QStringLiteral(R"(,"note":" 全脂 ")"));
    const ConversationRequest sent = request(QStringLiteral("create"), items);
    const QList<QUuid> ids = apply(sent);

    ASSERT_EQ(ids.size(), 20);
    ASSERT_EQ(planner.items.size(), 20);
    ASSERT_EQ(planner.activities.size(), 20);
    const PlanItem& first = planner.items[0];
    EXPECT_EQ(first,
        (PlanItem { ids[0], "買牛奶", " 全脂 ", test::local(conversationCalendar, 2026, 9, 13, 19, 30),
            test::local(conversationCalendar, 2026, 9, 13, 19, 30), TaskState::pending, now, 0, now, now,
            std::nullopt }));
    // Identifiers come back in the order in which the items were sent, so a caller can pair them
    // by position.
    EXPECT_EQ(planner.items[19].id, ids[19]);
    EXPECT_EQ(planner.items[19].title, QStringLiteral("第19件"));
    EXPECT_EQ(planner.activities[0].action, QStringLiteral("新增事項"));
    // A change made through a conversation is logged with the user as its source.
    EXPECT_EQ(planner.activities[0].source, ActivitySource::user);
    EXPECT_EQ(planner.activities[0].after, first);
    // One receipt covers the whole request, with its identifier, its digest and all twenty item
    // identifiers.
    EXPECT_EQ(planner.conversationReceipts,
        (QList<ConversationReceipt> { { QUuid::fromString(requestID), sent.digest(), ids } }));
}

TEST_F(ConversationApply, ReplayAnswersFromTheReceiptWithoutChanges)
{
    const QString item = create(QStringLiteral("開會"), QStringLiteral("2026-09-13T11:00:00+08:00"));
    // An expiry of 1 is long past and the request still applies: this function does not judge
    // expiry. The protocol refuses expired requests before they get here.
    const QList<QUuid> ids
        = apply(request(QStringLiteral("create"), { item }, QStringLiteral(R"(,"expiresAt":1)")));
    // The replay below happens at 12:00, two hours after the first request, when 11:00 has passed.
    // As a new request it would be refused, so success shows that the receipt is consulted before
    // the time rules.
    const Planner applied = planner;

    // Later, with the item's time passed, another expiry and a scope: still a replay.
    EXPECT_EQ(
        applyConversationRequest(planner,
            request(QStringLiteral("create"), { item }, QStringLiteral(R"(,"expiresAt":2,"scope":"today")")),
            now.addingSeconds(7200), conversationCalendar),
        (ConversationResult { ids, true }));
    EXPECT_EQ(planner, applied);

    // "allowPast" true against absent is other content.
    EXPECT_EQ(refusal(request(QStringLiteral("create"), { item }, QStringLiteral(R"(,"allowPast":true)"))),
        QStringLiteral("操作識別碼已用於不同內容；請先查詢結果。"));
    // The same content under a new identifier is applied anew.
    apply(request(
        QStringLiteral("create"), { item }, {}, QStringLiteral("11111111-2222-3333-4444-555555555555")));
    // The identifier decides what counts as a repeat, so equal content under a new one adds a
    // second item and a second receipt.
    EXPECT_EQ(planner.items.size(), 2);
    EXPECT_EQ(planner.conversationReceipts.size(), 2);
}

TEST_F(ConversationApply, RefusalsCarryTheFirstBrokenRulesMessage)
{
    const QUuid known = planner.add(QStringLiteral("開會"), {},
        test::local(conversationCalendar, 2026, 9, 13, 15, 0), now, conversationCalendar);
    const QUuid done = planner.add(QStringLiteral("寄信"), {},
        test::local(conversationCalendar, 2026, 9, 13, 16, 0), now, conversationCalendar);
    // Finished items are inactive, which gives the last row an item whose identifier and revision
    // are right but which cannot be moved.
    planner.finish(done, now, false);
    const QString later = QStringLiteral("2026-09-13T18:00:00+08:00");
    const QString shape = QStringLiteral("需要操作識別碼與 1 至 20 件行程。");
    const QString createRule = QStringLiteral("新增需要名稱，不能指定既有事件識別碼。");
    const QString rescheduleRule
        = QStringLiteral("行程不存在、重複或已改期；請重新查詢後再調整。改期只接受時間。");
    // One item more than a request may carry.
    QStringList twentyOne;
    for (int index = 0; index < 21; ++index)
        twentyOne.append(create(QStringLiteral("a"), later));

    // The expected text is the complete message, so a row also fixes which rule speaks when
    // several could.
    struct Case {
        ConversationRequest request;
        QString message;
    };
    // The rows sit at the edges of the rules. A time equal to now already counts as past, an
    // explicit expectedRevision of 0 is refused in a create, and a title of blanks and a newline
    // is empty once trimmed. In a reschedule an empty title still counts as given, and naming one
    // item twice is refused even with the right revision. An operation that changes nothing, such
    // as list, gets the message about the request's shape.
    const Case cases[] = {
        { request(QStringLiteral("create"), {}), shape },
        { request(QStringLiteral("create"), twentyOne), shape },
        { request(QStringLiteral("list"), { create(QStringLiteral("a"), later) }), shape },
        { request(QStringLiteral("Create"), { create(QStringLiteral("a"), later) }), shape },
        { decode(R"({"operation":"create","items":[{"title":"a","at":"2026-09-13T18:00:00+08:00"}]})"),
            shape },
        { decode(R"({"operation":"create","requestID":"0F8FAD5B-D9CB-469F-A165-70867728950E"})"), shape },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-13T18:00:00.000+08:00")) }),
            timeTextMessage },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-13T18:00:00+0800")) }),
            timeTextMessage },
        // The window is checked before the past.
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-12T18:00:00+08:00")) },
              QStringLiteral(R"(,"allowPast":true)")),
            PlannerError(PlannerError::outsidePlanningWindow).description() },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-15T00:00:00+08:00")) }),
            PlannerError(PlannerError::outsidePlanningWindow).description() },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-13T10:00:00+08:00")) }),
            QStringLiteral("時間已經過去，可能立即響鈴；請先確認要立即提醒或改成未來時間。") },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), QStringLiteral("2026-09-13T10:00:00+08:00")) },
              QStringLiteral(R"(,"allowPast":false)")),
            QStringLiteral("時間已經過去，可能立即響鈴；請先確認要立即提醒或改成未來時間。") },
        { request(QStringLiteral("create"), { QStringLiteral(R"({"at":"%1"})").arg(later) }), createRule },
        { request(QStringLiteral("create"),
              { create(
                  QStringLiteral("a"), later, QStringLiteral(R"(,"id":"%1")").arg(UuidText::upper(known))) }),
            createRule },
        { request(QStringLiteral("create"),
              { create(QStringLiteral("a"), later, QStringLiteral(R"(,"expectedRevision":0)")) }),
            createRule },
        { request(QStringLiteral("create"), { create(QStringLiteral(" \\n "), later) }),
            PlannerError(PlannerError::emptyTitle).description() },
        { request(QStringLiteral("create"), { create(QString(121, u'字'), later) }),
            PlannerError(PlannerError::tooLong).description() },
        { request(QStringLiteral("create"),
              { create(
                  QStringLiteral("a"), later, QStringLiteral(R"(,"note":"%1")").arg(QString(2001, u'x'))) }),
            PlannerError(PlannerError::tooLong).description() },
        { request(QStringLiteral("reschedule"),
              { QStringLiteral(R"({"expectedRevision":0,"at":"%1"})").arg(later) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"),
              { QStringLiteral(R"({"id":"%1","at":"%2"})").arg(UuidText::lower(known), later) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"), { reschedule(QUuid::createUuid(), 0, later) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"), { reschedule(known, 1, later) }), rescheduleRule },
        { request(QStringLiteral("reschedule"),
              { reschedule(known, 0, later, QStringLiteral(R"(,"title":"")")) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"),
              { reschedule(known, 0, later, QStringLiteral(R"(,"note":"x")")) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"),
              { reschedule(known, 0, later),
                  reschedule(known, 0, QStringLiteral("2026-09-13T19:00:00+08:00")) }),
            rescheduleRule },
        { request(QStringLiteral("reschedule"), { reschedule(done, 0, later) }),
            PlannerError(PlannerError::inactive).description() },
    };
    // All rows share one planner and one request identifier. They stay independent because a
    // refusal must leave the planner unchanged and without a receipt, which refusal() checks each
    // time.
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.request), c.message) << c.request.canonicalContent().toStdString();
}

TEST_F(ConversationApply, AFailingItemLeavesNoTraceAndTheCorrectedRequestThenApplies)
{
    QStringList items;
    // The digit completes the hour: index 0 gives 11:00 and index 4 gives 15:00, all later than
    // the clock's 10:00.
    for (int index = 0; index < 5; ++index)
        items.append(create(QStringLiteral("第%1件").arg(index),
            QStringLiteral("2026-09-13T1%1:00:00+08:00").arg(index + 1)));
    // This time lacks its zone. Two valid items come before it, so applying them one by one
    // without undoing would leave traces.
    items[2] = create(QStringLiteral("第2件"), QStringLiteral("2026-09-13T13:00:00"));
    EXPECT_EQ(refusal(request(QStringLiteral("create"), items)), timeTextMessage);
    EXPECT_TRUE(planner.conversationReceipts.isEmpty());

    // Sent again under the same identifier with different content. That works only because the
    // failed attempt stored no receipt; otherwise it would be refused as a conflict.
    items[2] = create(QStringLiteral("第2件"), QStringLiteral("2026-09-13T13:00:00+08:00"));
    EXPECT_EQ(apply(request(QStringLiteral("create"), items)).size(), 5);
    EXPECT_EQ(planner.items.size(), 5);
    // Five entries, not seven: the two items ahead of the bad one left nothing in the log either.
    EXPECT_EQ(planner.activities.size(), 5);
}

TEST_F(ConversationApply, RescheduleFollowsTheExpectedRevision)
{
    const QUuid id = planner.add(QStringLiteral("開會"), QStringLiteral("帶筆電"),
        test::local(conversationCalendar, 2026, 9, 13, 15, 0), now, conversationCalendar);
    planner.items[0].scheduleRevision.reset(); // an item of an older version: counts as 0
    // Counted after the setup, so the later check measures the move alone.
    const qsizetype entries = planner.activities.size();

    // "title": null counts as absent.
    const auto moved = apply(request(QStringLiteral("reschedule"),
        { reschedule(
            id, 0, QStringLiteral("2026-09-14T09:00:00+08:00"), QStringLiteral(R"(,"title":null)")) }));
    EXPECT_EQ(moved, QList<QUuid> { id });
    const PlanItem& item = planner.items[0];
    EXPECT_EQ(item.scheduledAt, test::local(conversationCalendar, 2026, 9, 14, 9, 0));
    // The missing revision counted as 0 and matched the request; the move then stores 1.
    EXPECT_EQ(item.scheduleRevision, 1);
    EXPECT_EQ(item.lastScheduleAction, QStringLiteral("已改期"));
    EXPECT_EQ(item.note, QStringLiteral("帶筆電"));
    ASSERT_EQ(planner.activities.size(), entries + 1);
    // The log names the move differently from the item's own lastScheduleAction, so the two texts
    // are checked separately.
    EXPECT_EQ(planner.activities.last().action, QStringLiteral("調整時間"));

    // The revision the agent saw is stale now.
    EXPECT_EQ(refusal(request(QStringLiteral("reschedule"),
                  { reschedule(id, 0, QStringLiteral("2026-09-14T10:00:00+08:00")) }, {},
                  QStringLiteral("11111111-2222-3333-4444-555555555555"))),
        QStringLiteral("行程不存在、重複或已改期；請重新查詢後再調整。改期只接受時間。"));

    // To the time it already has: the id and a receipt, nothing else.
    const Planner before = planner;
    // 01:00 UTC is 09:00 at +08:00, the time the item already has, so moments are compared here
    // and not texts. The expected revision is the 1 left by the first move.
    const ConversationRequest same
        = request(QStringLiteral("reschedule"), { reschedule(id, 1, QStringLiteral("2026-09-14T01:00:00Z")) },
            {}, QStringLiteral("22222222-2222-3333-4444-555555555555"));
    EXPECT_EQ(apply(same), QList<QUuid> { id });
    // Equal items also mean that the revision stays at 1: a move that changes nothing does not
    // make other callers' knowledge stale.
    EXPECT_EQ(planner.items, before.items);
    EXPECT_EQ(planner.activities, before.activities);
    // The receipt is still stored, so repeating this request is answered as a replay.
    EXPECT_EQ(planner.conversationReceipts.size(), before.conversationReceipts.size() + 1);
}
