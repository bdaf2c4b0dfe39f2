/*
 * Calls PlannerTools in this process and checks both ends of the exchange: the request that
 * reached the planner's socket and the tool result made from the reply. Most tests set a reply on
 * a ScriptedPlanner, run the call through callServed, then look at the recorded requests; an empty
 * record shows that a call was refused before anything was sent. The tests for an absent or silent
 * planner use bare sockets instead and call the tools directly, since no bridge has to be served.
 */
#include "mcp/PlannerTools.h"

#include "conversation/ConversationBridge.h"
#include "mcp/tests/StandInPlanner.h"
#include "testing/SocketClient.h"
#include "testing/TestEnvironment.h"
#include "wire/UuidText.h"

#include <QDateTime>
#include <QDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace prane;
using namespace prane::testing;

namespace {

// The planner's socket with a scripted reply; it keeps the requests that reached it.
struct ScriptedPlanner {
    QString dataFile = makeTemporaryFolder(QStringLiteral("mcp-tools")) + QStringLiteral("/planner.json");
    QList<AccountJSON> requests;
    // Sent back unchanged for each request, so a test sets it before the call.
    QByteArray reply;
    // Declared last because it is built from dataFile and its handler uses requests and reply:
    // they exist before it and outlive it. The handler captures this, so the struct has to stay
    // where it was made.
    ConversationBridge bridge { dataFile, [this](const QByteArray& line) {
                                   requests.append(AccountJSON::parse(line));
                                   return reply;
                               } };
};

// The call returns its result directly, so it waits for the reply while the bridge that gives it
// lives in this same process. Running it inside whileServing lets the two proceed together; a
// plain tools.call would leave the bridge unserved.
AccountJSON callServed(const PlannerTools& tools, const QString& name, const AccountJSON::Object& arguments)
{
    return whileServing([&] { return tools.call(name, arguments); });
}

// Takes the text of the first content entry. The result must hold a content array with at least
// one entry; only a text that is missing or not a string is turned into an empty string.
QString text(const AccountJSON& result)
{
    return result["content"].arrayValue()->first()["text"].stringValue().value_or(QString());
}

// The text of a successful result is compared with exactly this, the escaped slash in
// "Asia\/Taipei" included, so spacing, key order and escapes matter here. The same reply also
// serves list, create and reschedule, which succeed although it names the operation status.
const QByteArray statusReply
    = R"({"dataVersion":3,"items":[],"notificationStatus":"x","now":"2026-01-01T08:00:00+08:00",)"
      R"("ok":true,"operation":"status","pendingSyncBatches":0,"planningEndExclusive":)"
      R"("2026-01-03T00:00:00+08:00","planningStart":"2026-01-01T00:00:00+08:00","qa":true,)"
      R"("replayed":false,"runtime":"app_running","soundEnabled":true,"syncStatus":"本機模式",)"
      R"("timezone":"Asia\/Taipei"})";

}

TEST(PlannerTools, SendsEachCallAsOneRequestThatExpiresSoon)
{
    ScriptedPlanner planner;
    planner.reply = statusReply;
    const PlannerTools tools(planner.dataFile, false);
    const AccountJSON item
        = AccountJSON::Object { { "title", "喝水" }, { "at", "2026-01-01T09:00:00+08:00" } };
    const QString ownID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    const AccountJSON move = AccountJSON::Object { { "id", ownID }, { "expectedRevision", 2 },
        { "at", "2026-01-01T10:00:00+08:00" } };
    // madeID marks the changing calls whose caller gave no requestID, where the tools have to
    // supply one. The second create brings its own, which must go out untouched.
    const struct {
        QString name;
        AccountJSON::Object arguments;
        bool madeID;
    } cases[] = {
        { "status", {}, false },
        { "list", { { "scope", "today" } }, false },
        { "create", { { "items", AccountJSON::Array { item } }, { "allowPast", true } }, true },
        { "create", { { "items", AccountJSON::Array { item } }, { "requestID", ownID } }, false },
        { "reschedule", { { "items", AccountJSON::Array { move } } }, true },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name.toStdString());
        // Emptied for each case, so that the count of one below speaks of this call alone.
        planner.requests.clear();
        // The clock is read before and after the call because the moment the request was made is
        // unknown. If the call ran between 100.0 and 100.2 seconds, expiresAt must lie between
        // 100.0 and 100.2 plus requestLifetime. The division turns milliseconds into the seconds
        // the request uses.
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        const AccountJSON result = callServed(tools, testCase.name, testCase.arguments);
        const double after = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        ASSERT_EQ(planner.requests.size(), 1);
        const AccountJSON request = planner.requests.first();
        EXPECT_EQ(request["operation"], AccountJSON(testCase.name));
        // A missing or non-numeric expiry becomes 0 and fails the lower bound.
        const double expiresAt = request["expiresAt"].numberValue().value_or(0);
        EXPECT_GE(expiresAt, before + PlannerTools::requestLifetime);
        EXPECT_LE(expiresAt, after + PlannerTools::requestLifetime);
        // Each argument must arrive under its own name with its value unchanged. This is also what
        // checks that a requestID given by the caller was kept.
        for (auto member = testCase.arguments.cbegin(); member != testCase.arguments.cend(); ++member)
            EXPECT_EQ(request[member.key()], member.value()) << member.key().toStdString();
        // Only operations that change the plan carry a requestID; on status and list its presence
        // is an error.
        const bool changing = testCase.name == u"create" || testCase.name == u"reschedule";
        const std::optional<QString> requestID = request["requestID"].stringValue();
        EXPECT_EQ(requestID.has_value(), changing);
        if (testCase.madeID) {
            EXPECT_TRUE(UuidText::parse(requestID.value_or(QString())));
        }
        EXPECT_EQ(result["isError"], AccountJSON(false));
        // The reply comes back twice: parsed as structuredContent, and as the planner's own text.
        EXPECT_EQ(result["structuredContent"], AccountJSON::parse(statusReply));
        EXPECT_EQ(text(result), QString::fromUtf8(statusReply));
    }
    // Each call without an identifier gets a new one, so two such creates are two operations.
    planner.requests.clear();
    // Index 2 is the create without a requestID, so this breaks if the cases above are reordered.
    callServed(tools, "create", cases[2].arguments);
    callServed(tools, "create", cases[2].arguments);
    ASSERT_EQ(planner.requests.size(), 2);
    EXPECT_NE(planner.requests.at(0)["requestID"], planner.requests.at(1)["requestID"]);
}

TEST(PlannerTools, ARefusalIsAToolErrorWithThePlannersSentence)
{
    ScriptedPlanner planner;
    const PlannerTools tools(planner.dataFile, false);
    // Three ways a reply can fail: a refusal with a reason, whose sentence is passed on word for
    // word; a refusal without one, which gets a fixed sentence; and a reply that is not JSON,
    // which is quoted after the explanation.
    const struct {
        QByteArray reply;
        QString sentence;
    } cases[] = {
        { R"({"error":"儲存未完成：請選擇今天或明天；最晚可安排到明天 23:59。","ok":false})",
            QStringLiteral("儲存未完成：請選擇今天或明天；最晚可安排到明天 23:59。") },
        { R"({"ok":false})", QStringLiteral("普蘭拒絕了這個請求，沒有說明原因。") },
        { "not json", QStringLiteral("普蘭的回覆無法讀取：not json") },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.reply.constData());
        planner.reply = testCase.reply;
        const AccountJSON result = callServed(tools, "list", {});
        EXPECT_EQ(result["isError"], AccountJSON(true));
        EXPECT_EQ(text(result), testCase.sentence);
        // A failure is told only through its text, with no structured data an agent could take for
        // a plan.
        EXPECT_TRUE(result["structuredContent"].isNull());
    }
}

// Arguments outside the tool's input schema are refused naming the argument and what it must be,
// at every level, before the planner is asked: a dropped key would let a call pass for what it is not.
TEST(PlannerTools, RefusesArgumentsOutsideTheSchemaNamingThemWithoutAskingThePlanner)
{
    ScriptedPlanner planner;
    planner.reply = statusReply;
    const PlannerTools tools(planner.dataFile, false);
    const AccountJSON item
        = AccountJSON::Object { { "title", "喝水" }, { "at", "2026-01-01T09:00:00+08:00" } };
    const QString id = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    // Copies an object and adds the key, or replaces it if present, leaving the original as it
    // was. The base must be an object. Starting from a valid item or move keeps each such case
    // down to one wrong member.
    auto with = [](AccountJSON base, const QString& key, const AccountJSON& value) {
        AccountJSON::Object members = *base.objectValue();
        members.insert(key, value);
        return AccountJSON(members);
    };
    // Valid as it stands: 0 is the lowest revision accepted, as the case with -1 shows.
    const AccountJSON move = AccountJSON::Object { { "id", id }, { "expectedRevision", 0 },
        { "at", "2026-01-01T10:00:00+08:00" } };
    // Some cases break two rules and so fix which is told first: create with an empty items list
    // and an expiresAt, and reschedule with a scope but no items, are both answered with the
    // unknown key. A null title counts as a value of the wrong type, not as a missing one.
    const struct {
        QString name;
        AccountJSON::Object arguments;
        QStringList words; // the sentence names all of them
    } cases[] = {
        { "status", { { "requestID", id } }, { "不接受參數 requestID", "無" } },
        { "list", { { "operation", "create" } }, { "不接受參數 operation", "scope" } },
        { "list", { { "scope", 3 } }, { "參數 scope 需要是字串", "3" } },
        { "list", { { "scope", "Active" } }, { "scope", "\"today\"", "\"Active\"" } },
        { "create", { { "items", AccountJSON::Array() }, { "expiresAt", 1e12 } },
            { "不接受參數 expiresAt" } },
        { "create", { { "items", AccountJSON::Array { with(item, "done", true) } } },
            { "不接受參數 items[0].done", "at、note、title" } },
        { "create", { { "items", AccountJSON::Array { item, with(item, "id", id) } } }, { "items[1].id" } },
        { "create", { { "items", "not a list" } }, { "參數 items 需要是陣列", "\"not a list\"" } },
        { "create", { { "items", AccountJSON::Array() } }, { "items", "1 至 20", "0" } },
        { "create", { { "items", AccountJSON::Array { item } }, { "allowPast", "yes" } },
            { "參數 allowPast 需要是布林值" } },
        { "create", { { "items", AccountJSON::Array { item } }, { "requestID", "nope" } },
            { "參數 requestID 需要是UUID", "\"nope\"" } },
        { "create", { { "items", AccountJSON::Array { with(item, "at", "2026-01-01T09:00:00.000+08:00") } } },
            { "參數 items[0].at", "ISO 8601" } },
        { "create", { { "items", AccountJSON::Array { with(item, "title", AccountJSON()) } } },
            { "參數 items[0].title 需要是字串", "null" } },
        { "create", { { "items", AccountJSON::Array { AccountJSON::Object { { "title", "x" } } } } },
            { "缺少參數 items[0].at" } },
        { "reschedule", { { "scope", "today" } }, { "不接受參數 scope" } },
        { "reschedule", { { "items", AccountJSON::Array { with(move, "state", "completed") } } },
            { "不接受參數 items[0].state", "at、expectedRevision、id" } },
        { "reschedule", { { "items", AccountJSON::Array { with(move, "expectedRevision", "1") } } },
            { "參數 items[0].expectedRevision 需要是整數", "\"1\"" } },
        { "reschedule", { { "items", AccountJSON::Array { with(move, "expectedRevision", 1.5) } } },
            { "items[0].expectedRevision 需要是整數" } },
        { "reschedule", { { "items", AccountJSON::Array { with(move, "expectedRevision", -1) } } },
            { "items[0].expectedRevision 不能小於 0" } },
        { "reschedule", { { "items", AccountJSON::Array { with(move, "id", "x") } } },
            { "items[0].id", "UUID" } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(AccountJSON(testCase.arguments).toJson().constData());
        const AccountJSON result = callServed(tools, testCase.name, testCase.arguments);
        EXPECT_EQ(result["isError"], AccountJSON(true));
        // The sentence opens with the tool's name and a full-width colon, then names the argument
        // by its path, such as items[0].at.
        EXPECT_TRUE(text(result).startsWith(testCase.name + QStringLiteral("：")))
            << text(result).toStdString();
        for (const QString& word : testCase.words)
            EXPECT_TRUE(text(result).contains(word))
                << text(result).toStdString() << " lacks " << word.toStdString();
    }
    // Never cleared between the cases, so one check after the loop covers them all.
    EXPECT_TRUE(planner.requests.isEmpty());
}

TEST(PlannerTools, SaysHowToStartAPlannerThatIsNotRunning)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("mcp-absent"));
    // A socket file left behind by a planner that ended: nothing listens on it.
    const QString staleData = folder + QStringLiteral("/stale planner.json");
    // socketBeside only binds the socket, as the next test has to call listen itself. Closing the
    // descriptor leaves the file on disk, so a connection is refused there, whereas in the other
    // two cases the path does not exist.
    const int stale = socketBeside(staleData);
    ASSERT_GE(stale, 0);
    ::close(stale);
    // The command has to work when pasted into a shell: the path with a space is quoted, the plain
    // one is not. For the default file the closing bracket straight after the program's name shows
    // that no --data-file follows.
    const struct {
        QString dataFile;
        bool isDefault;
        QString command;
    } cases[] = {
        { folder + QStringLiteral("/planner.json"), false,
            QStringLiteral("divavozaz --data-file ") + folder + QStringLiteral("/planner.json") },
        { staleData, false, QStringLiteral("divavozaz --data-file '") + staleData + QStringLiteral("'") },
        { folder + QStringLiteral("/default.json"), true, QStringLiteral("（divavozaz）") },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.dataFile.toStdString());
        // Called without whileServing, since nothing in this process is there to answer.
        const AccountJSON result = PlannerTools(testCase.dataFile, testCase.isDefault).call("status", {});
        EXPECT_EQ(result["isError"], AccountJSON(true));
        EXPECT_TRUE(text(result).startsWith(u"普蘭沒有在執行")) << text(result).toStdString();
        EXPECT_TRUE(text(result).contains(testCase.command)) << text(result).toStdString();
    }
}

TEST(PlannerTools, AChangeWithoutReplyGivesTheIdentifierToRetryWith)
{
    // A listener that takes the request and closes without a reply line.
    const QString dataFile
        = makeTemporaryFolder(QStringLiteral("mcp-silent")) + QStringLiteral("/planner.json");
    const int listener = socketBeside(dataFile);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    // Takes exactly two connections, one for the create and one for the list. Keep the count equal
    // to the calls below: with fewer connections accept would go on waiting and join would never
    // return.
    std::thread silent([listener] {
        for (int served = 0; served < 2; ++served) {
            const int connection = ::accept(listener, nullptr, nullptr);
            char buffer[4096];
            // One recv may bring only part of the request, so reading goes on until the newline
            // that ends it, or until the caller closes or an error comes. Closing after that gives
            // the caller an end of stream in place of a reply.
            for (;;) {
                const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
                if (received <= 0 || std::memchr(buffer, '\n', size_t(received)))
                    break;
            }
            ::close(connection);
        }
    });
    const PlannerTools tools(dataFile, false);
    const QString ownID = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000002");
    const AccountJSON item
        = AccountJSON::Object { { "title", "喝水" }, { "at", "2026-01-01T09:00:00+08:00" } };
    const AccountJSON create
        = tools.call("create", { { "items", AccountJSON::Array { item } }, { "requestID", ownID } });
    const AccountJSON list = tools.call("list", {});
    // Joined first, because the thread accepts on the listener that is closed next.
    silent.join();
    ::close(listener);
    EXPECT_EQ(create["isError"], AccountJSON(true));
    // The planner may have acted on the create before the connection closed, so the answer gives
    // the requestID to repeat. A list changes nothing and gets only the advice to try again.
    EXPECT_TRUE(text(create).contains(ownID)) << text(create).toStdString();
    EXPECT_EQ(list["isError"], AccountJSON(true));
    EXPECT_EQ(text(list), QStringLiteral("普蘭沒有回覆；請稍後重試。"));
}

TEST(PlannerTools, RefusesARequestLargerThanThePlannerReadsWithAdviceThatFits)
{
    ScriptedPlanner planner;
    planner.reply = statusReply;
    const PlannerTools tools(planner.dataFile, false);
    const auto item = [](const QString& title, const QString& note) {
        return AccountJSON(AccountJSON::Object {
            { "title", title }, { "at", "2026-01-01T09:00:00+08:00" }, { "note", note } });
    };
    // A reader's character that takes many code points: a letter under 40 accents.
    const QString heavy = u'e' + QString(40, QChar(0x0301));
    // 2,000 characters of four bytes each: twenty such notes are within the limits, and too large.
    const QString wide = QString(2000, u'x').replace(u'x', QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The notes alone come to 20 × 2,000 × 4 = 160,000 bytes, over the 131,072 the planner reads,
    // while each one keeps to 2,000 characters.
    AccountJSON::Array full;
    for (int index = 0; index < 20; ++index)
        full.append(item(QStringLiteral("滿"), wide));
    // The advice depends on what would help. A title or note past its own limit is answered with
    // the limits, many items with splitting, and a single item, which cannot be split, with
    // shortening. In the last case each character is one letter and 40 accents, 1 + 40 × 2 = 81
    // bytes, so the title takes 9,720 bytes and the note 162,000, though they count as just 120
    // and 2,000 characters.
    const struct {
        const char* what;
        AccountJSON::Array items;
        QString sentence;
    } cases[] = {
        { "one note past the limit", { item(QStringLiteral("x"), QString(PlannerTools::requestLimit, u'n')) },
            QStringLiteral("create：行程名稱最多 120 字，備註最多 2,000 字。") },
        { "one title past the limit", { item(QString(PlannerTools::requestLimit, u't'), {}) },
            QStringLiteral("create：行程名稱最多 120 字，備註最多 2,000 字。") },
        { "many items within the limits", full,
            QStringLiteral("請求太大：普蘭每次最多讀取 131072 位元組；請分成幾次送出。") },
        { "one item within the limits", { item(QString(120, QChar(u'x')).replace(u'x', heavy), QString(2000, u'n').replace(u'n', heavy)) },
            QStringLiteral("請求太大：普蘭每次最多讀取 131072 位元組；請縮短名稱或備註。") },
    };
    for (const auto& each : cases) {
        const AccountJSON result = callServed(tools, "create", { { "items", each.items } });
        EXPECT_EQ(result["isError"], AccountJSON(true)) << each.what;
        EXPECT_EQ(text(result), each.sentence) << each.what;
    }
    // The size is checked before sending, so none of the four reached the planner.
    EXPECT_TRUE(planner.requests.isEmpty());
}

TEST(PlannerTools, TheDefaultDataFileIsTheReleasePlannersInTheDataFolder)
{
    // The expected path is built from XDG_DATA_HOME as it is when the test runs, so the test
    // environment has to set that variable.
    EXPECT_EQ(PlannerTools::defaultDataFilePath(),
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DivavOzaz/planner.json"));
}
