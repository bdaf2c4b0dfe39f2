/*
 * Hands JSON requests to ConversationProtocol as bytes and compares the reply, the planner in
 * memory and the file on disk. The fixture replaces the store's write hook with one that counts
 * and can be made to fail. Two counters thus stand side by side: saves counts calls of the save
 * routine, writes counts those that went on to the file. Both fixed and per-row request
 * identifiers appear, since a repeated identifier is answered from the receipt of the first
 * request.
 */
#include "conversation/ConversationProtocol.h"
#include "conversation/tests/PlannerOnFile.h"
#include "testing/TestEnvironment.h"
#include "wire/UuidText.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Shared by all requests from create(), so a second one on the same planner is a replay if its
// content is equal and a conflict if it differs.
const QByteArray requestID = "0a1b2c3d-0000-4000-8000-00000000000f";

// A planner on a file in a fresh folder, counting the file writes its save routine makes.
struct ProtocolFixture {
    PlannerOnFile store { makeTemporaryFolder(QStringLiteral("conversation"))
        + QStringLiteral("/planner.json") };
    // Declared after store, because members are initialised in that order and this one is built
    // from store.
    ConversationProtocol protocol { store.store() };
    int writes = 0;
    bool failWrites = false;

    ProtocolFixture()
    {
        // The hook captures this, so a fixture must stay where it was constructed.
        store.write = [this](const Planner& planner) {
            // Throws before the count and before the file is touched, so a failed write shows up
            // in neither.
            if (failWrites)
                throw FileError(FileError::Operation::write, store.file.path(), 28);
            ++writes;
            store.file.save(planner);
        };
    }

    // Thirty seconds after the fixture's clock, not the system's.
    QByteArray expiry() const { return QByteArray::number(qint64(store.now.unixSeconds()) + 30); }

    // The title is pasted in without escaping, so callers must pass text that is valid inside a
    // JSON string.
    QByteArray create(const QByteArray& title) const
    {
        return R"({"operation":"create","requestID":")" + requestID + R"(","items":[{"title":")" + title
            + R"(","at":"2030-01-01T12:00:00+08:00"}],"expiresAt":)" + expiry() + "}";
    }
};

}

TEST(ConversationProtocol, FailedSaveLeavesNoReceipt)
{
    ProtocolFixture fixture;
    fixture.failWrites = true;
    const QByteArray refused = fixture.protocol.handle(fixture.create("開會"));
    EXPECT_TRUE(refused.startsWith(R"({"error":"儲存未完成：)")) << refused.toStdString();
    EXPECT_TRUE(fixture.store.planner.conversationReceipts.isEmpty());
    EXPECT_TRUE(fixture.store.planner.items.isEmpty());
    // Read through a PlannerFile of its own, so this looks at the disk and not at the planner in
    // memory.
    EXPECT_FALSE(PlannerFile(fixture.store.file.path()).read().items.size());

    // The retry under the same identifier is applied anew, not answered as a replay.
    fixture.failWrites = false;
    const QByteArray applied = fixture.protocol.handle(fixture.create("開會"));
    EXPECT_TRUE(applied.contains(R"("ok":true)")) << applied.toStdString();
    EXPECT_TRUE(applied.contains(R"("replayed":false)"));
    ASSERT_EQ(fixture.store.planner.conversationReceipts.size(), 1);
    EXPECT_EQ(PlannerFile(fixture.store.file.path()).read(), fixture.store.planner);
}

// Each request calls the save routine at most once, and only a change that is made writes the file.
TEST(ConversationProtocol, OneRequestAtMostOneSave)
{
    // One fixture serves all rows, and their order matters: "replay" and "same identifier, other
    // content" need the receipt left by "create".
    ProtocolFixture fixture;
    const QByteArray expiry = fixture.expiry();
    const struct {
        const char* name;
        QByteArray request;
        // A replay separates the two counts: the save routine is entered once but finds nothing
        // changed, so saves rises by 1 and writes by 0. Requests that only read, or fail before
        // they reach the planner, leave both at 0.
        int saves;
        int writes;
        const char* replyStart;
    } cases[] = {
        { "status", R"({"operation":"status","expiresAt":)" + expiry + "}", 0, 0, R"({"dataVersion")" },
        { "list", R"({"operation":"list","scope":"today","expiresAt":)" + expiry + "}", 0, 0,
            R"({"dataVersion")" },
        { "create", fixture.create("開會"), 1, 1, R"({"dataVersion")" },
        { "replay", fixture.create("開會"), 1, 0, R"({"dataVersion")" },
        { "same identifier, other content", fixture.create("午餐"), 1, 0, R"({"error":"儲存未完成：)" },
        { "no items",
            R"({"operation":"create","requestID":"0a1b2c3d-0000-4000-8000-0000000000aa","items":[],"expiresAt":)"
                + expiry + "}",
            1, 0, R"({"error":"儲存未完成：)" },
        { "expired",
            R"({"operation":"create","requestID":"0a1b2c3d-0000-4000-8000-0000000000bb","expiresAt":1})", 0,
            0, R"({"error":"請求已過期)" },
        { "not JSON", "{", 0, 0, R"({"error")" },
        { "unknown operation", R"({"operation":"delete","expiresAt":)" + expiry + "}", 0, 0,
            R"({"error":"不支援的對話操作。")" },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The counters run on across the rows, so each row is judged by the difference.
        const int saves = fixture.store.saves;
        const int writes = fixture.writes;
        const QByteArray reply = fixture.protocol.handle(testCase.request);
        EXPECT_TRUE(reply.startsWith(testCase.replyStart)) << reply.toStdString();
        EXPECT_EQ(fixture.store.saves - saves, testCase.saves);
        EXPECT_EQ(fixture.writes - writes, testCase.writes);
    }
    // Ten requests leave a single item, and the title shows that the conflicting one did not
    // replace it.
    ASSERT_EQ(fixture.store.planner.items.size(), 1);
    EXPECT_EQ(fixture.store.planner.items.first().title, "開會");
}

TEST(ConversationProtocol, ReplayAnswersTheSameItems)
{
    ProtocolFixture fixture;
    const QByteArray first = fixture.protocol.handle(fixture.create("開會"));
    const QByteArray again = fixture.protocol.handle(fixture.create("開會"));
    // Built from the first reply by turning one flag, so all other bytes, the item identifiers
    // included, have to match.
    QByteArray expected = first;
    expected.replace(R"("replayed":false)", R"("replayed":true)");
    EXPECT_EQ(again.toStdString(), expected.toStdString());
    EXPECT_TRUE(again.contains(UuidText::upper(fixture.store.planner.items.first().id).toUtf8()));
}

TEST(ConversationProtocol, UnreadableStoreIsNeitherTickedNorSaved)
{
    ProtocolFixture fixture;
    fixture.store.readable = false;
    // Added as of two minutes ago for one minute ago, so it is overdue now. A tick would have
    // something to change here, which the comparison with the earlier copy would reveal.
    fixture.store.planner.add(QStringLiteral("過期"), QString(), fixture.store.now.addingSeconds(-60),
        fixture.store.now.addingSeconds(-120), fixture.store.calendar);
    const Planner before = fixture.store.planner;
    EXPECT_EQ(fixture.protocol.handle(fixture.create("開會")),
        R"({"error":"原始資料無法讀取；未執行操作。","ok":false})");
    EXPECT_EQ(fixture.store.planner, before);
    EXPECT_EQ(fixture.store.saves, 0);
    EXPECT_EQ(fixture.writes, 0);
}

// A title or note with a control character (tab and newline aside) is refused in words and changes
// nothing; tab and newline in a note are kept.
TEST(ConversationProtocol, ControlCharactersInTextsAreRefused)
{
    ProtocolFixture fixture;
    const struct {
        const char* name;
        // The raw strings hold JSON escapes, so the control characters come into being only when
        // the request is decoded.
        QByteArray item;
        // Null marks the row that must be accepted.
        const char* refusal;
    } cases[] = {
        { "NUL in a title", R"("title":"a\u0000b")", "標題不能含有控制字元（定位字元與換行除外）。" },
        { "escape in a title", R"("title":"a\u001bb")", "標題不能含有控制字元（定位字元與換行除外）。" },
        { "delete in a title", R"("title":"a\u007fb")", "標題不能含有控制字元（定位字元與換行除外）。" },
        { "bell in a note", R"("title":"a","note":"x\u0007y")", "備註不能含有控制字元（定位字元與換行除外）。" },
        { "carriage return in a note", R"("title":"a","note":"x\ry")",
            "備註不能含有控制字元（定位字元與換行除外）。" },
        { "tab and newline in a note", R"("title":"a","note":"x\ty\nz")", nullptr },
    };
    int serial = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each row needs an identifier of its own, or it could be taken for a repeat of an earlier
        // one. Starting at 10 keeps the suffix at two digits, 10 to 15 for the six rows, and so
        // the UUID at full length.
        const QByteArray id = "0a1b2c3d-0000-4000-8000-0000000001" + QByteArray::number(10 + serial++);
        const qsizetype before = fixture.store.planner.items.size();
        const QByteArray request = R"({"operation":"create","requestID":")" + id + R"(","items":[{)"
            + testCase.item + R"(,"at":"2030-01-01T12:00:00+08:00"}],"expiresAt":)" + fixture.expiry() + "}";
        const QByteArray reply = fixture.protocol.handle(request);
        if (testCase.refusal) {
            EXPECT_EQ(reply, QByteArray(R"({"error":")") + testCase.refusal + R"(","ok":false})");
            EXPECT_EQ(fixture.store.planner.items.size(), before);
        } else {
            EXPECT_TRUE(reply.contains(R"("ok":true)")) << reply.toStdString();
            ASSERT_EQ(fixture.store.planner.items.size(), before + 1);
            EXPECT_EQ(fixture.store.planner.items.last().note, QStringLiteral("x\ty\nz"));
        }
    }
}
