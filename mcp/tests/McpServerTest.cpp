/*
 * Feeds single JSON-RPC messages to McpServer in memory, without a process or a planner, and
 * checks what comes back. Most tests use handle, which returns the reply as bytes, empty when
 * there is none; the last one uses receive, which separates a message into a reply, a tool call to
 * run or an id to cancel. The server carries state from one message to the next, namely whether it
 * is initialized and which protocol version was agreed, so a test that depends on a fresh start
 * makes its own server.
 */
#include "mcp/McpServer.h"
#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

namespace {

// Replies travel one to a line, so a newline inside one would split it in two for the host; that
// is checked on each reply that passes through here. An empty reply becomes a null value, which
// the checks on its fields then fail.
AccountJSON replyTo(McpServer& server, QByteArrayView message)
{
    const QByteArray reply = server.handle(message);
    EXPECT_FALSE(reply.contains('\n')) << reply.constData();
    return reply.isEmpty() ? AccountJSON() : AccountJSON::parse(reply);
}

// A server whose planner has no socket: enough for everything but a tool's reply.
McpServer serverWithoutPlanner()
{
    return McpServer(
        PlannerTools(makeTemporaryFolder(QStringLiteral("mcp")) + QStringLiteral("/planner.json"), false));
}

}

// The same server takes all the messages in turn, with a ping after each, so a message that upset
// its state would show in the answer that follows.
TEST(McpServer, AnswersEachMalformedMessageWithItsErrorAndKeepsServing)
{
    // The expected id is the request's own where it is a string or an integer, as with 7, "a" and
    // "s". It is null where the text does not parse, the message is no object, or the id is
    // missing, null or an object. A tools/list without an id is thus answered with an error, not
    // passed over as a notification. Errors about the message's form come under invalidRequest,
    // those about params under invalidParams, which includes the name of an unknown tool.
    const struct {
        const char* name;
        QByteArray message;
        int code;
        AccountJSON id;
    } cases[] = {
        { "not JSON", "{\"jsonrpc\":\"2.0\",\"id\":1,", McpServer::parseError, nullptr },
        { "invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", McpServer::parseError,
            nullptr },
        { "a batch", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", McpServer::invalidRequest,
            nullptr },
        { "a scalar", "42", McpServer::invalidRequest, nullptr },
        { "wrong jsonrpc", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", McpServer::invalidRequest, 7 },
        { "no jsonrpc", R"({"id":"a","method":"ping"})", McpServer::invalidRequest, "a" },
        { "unknown method", R"({"jsonrpc":"2.0","id":8,"method":"resources/list"})",
            McpServer::methodNotFound, 8 },
        { "missing id", R"({"jsonrpc":"2.0","method":"tools/list"})", McpServer::invalidRequest, nullptr },
        { "null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", McpServer::invalidRequest, nullptr },
        { "object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", McpServer::invalidRequest, nullptr },
        { "method not a string", R"({"jsonrpc":"2.0","id":9,"method":5})", McpServer::invalidRequest, 9 },
        { "no method", R"({"jsonrpc":"2.0","id":10})", McpServer::invalidRequest, 10 },
        { "params an array", R"({"jsonrpc":"2.0","id":11,"method":"tools/list","params":[]})",
            McpServer::invalidParams, 11 },
        { "params a string", R"({"jsonrpc":"2.0","id":12,"method":"ping","params":"x"})",
            McpServer::invalidParams, 12 },
        { "initialize without version", R"({"jsonrpc":"2.0","id":13,"method":"initialize","params":{}})",
            McpServer::invalidParams, 13 },
        { "initialize with a numeric version",
            R"({"jsonrpc":"2.0","id":14,"method":"initialize","params":{"protocolVersion":20250618}})",
            McpServer::invalidParams, 14 },
        { "tool name a number", R"({"jsonrpc":"2.0","id":15,"method":"tools/call","params":{"name":1}})",
            McpServer::invalidParams, 15 },
        { "unknown tool", R"({"jsonrpc":"2.0","id":16,"method":"tools/call","params":{"name":"delete"}})",
            McpServer::invalidParams, 16 },
        { "arguments an array",
            R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"status","arguments":[]}})",
            McpServer::invalidParams, "s" },
    };
    McpServer server = serverWithoutPlanner();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const AccountJSON reply = replyTo(server, testCase.message);
        EXPECT_EQ(reply["jsonrpc"], AccountJSON("2.0"));
        EXPECT_EQ(reply["error"]["code"], AccountJSON(testCase.code));
        EXPECT_TRUE(reply["error"]["message"].stringValue().value_or(QString()).size() > 0);
        // Looked for separately because an absent key also reads as null: the comparison below
        // could not tell a missing id from the null one that is required.
        EXPECT_EQ(reply.objectValue().value_or(AccountJSON::Object()).contains(QStringLiteral("id")), true);
        EXPECT_EQ(reply["id"], testCase.id);
        // A reply holds either an error or a result, not both.
        EXPECT_TRUE(reply["result"].isNull());
        const AccountJSON ping = replyTo(server, R"({"jsonrpc":"2.0","id":99,"method":"ping"})");
        EXPECT_EQ(ping["result"], AccountJSON(AccountJSON::Object()));
        EXPECT_EQ(ping["id"], AccountJSON(99));
    }
}

// A notification has no id to answer to, and a response answers a request, so replying to either
// would hand the host a message it cannot match.
TEST(McpServer, AnswersNeitherNotificationsNorResponses)
{
    McpServer server = serverWithoutPlanner();
    EXPECT_FALSE(server.initialized());
    EXPECT_TRUE(server.handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").isEmpty());
    // The notification alone sets this; no initialize request came before it.
    EXPECT_TRUE(server.initialized());
    // Request 1 was never made here: cancelling something unknown is passed over in silence, not
    // reported as an error.
    EXPECT_TRUE(
        server.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})")
            .isEmpty());
    EXPECT_TRUE(server.handle(R"({"jsonrpc":"2.0","method":"notifications/unknown"})").isEmpty());
    // These two have an id and no method, like the "no method" case above that gets
    // invalidRequest. The result or error member is what marks them as responses.
    EXPECT_TRUE(server.handle(R"({"jsonrpc":"2.0","id":3,"result":{}})").isEmpty());
    EXPECT_TRUE(server.handle(R"({"jsonrpc":"2.0","id":4,"error":{"code":1,"message":"x"}})").isEmpty());
}

TEST(McpServer, NegotiatesTheProtocolVersion)
{
    // A version the server knows is agreed as asked. Anything else, be it a later date such as
    // 2099-01-01 or an empty string, gets 2025-11-25, and the host decides whether to go on with
    // that. A version that is missing or is a number is an error instead, as tested above.
    const struct {
        AccountJSON requested;
        QString agreed;
    } cases[] = {
        { "2025-11-25", QStringLiteral("2025-11-25") },
        { "2025-06-18", QStringLiteral("2025-06-18") },
        { "2025-03-26", QStringLiteral("2025-03-26") },
        { "2024-11-05", QStringLiteral("2024-11-05") },
        { "2099-01-01", QStringLiteral("2025-11-25") },
        { "", QStringLiteral("2025-11-25") },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.requested.toJson().constData());
        // A new server for each case, so that a version agreed earlier cannot pass for the one
        // agreed now.
        McpServer server = serverWithoutPlanner();
        const AccountJSON request = AccountJSON::Object {
            { QStringLiteral("jsonrpc"), "2.0" },
            { QStringLiteral("id"), 1 },
            { QStringLiteral("method"), "initialize" },
            { QStringLiteral("params"),
                AccountJSON::Object {
                    { QStringLiteral("protocolVersion"), testCase.requested },
                    { QStringLiteral("capabilities"), AccountJSON::Object() },
                    { QStringLiteral("clientInfo"),
                        AccountJSON::Object {
                            { QStringLiteral("name"), "t" }, { QStringLiteral("version"), "1" } } },
                } },
        };
        const AccountJSON result = replyTo(server, request.toJson())["result"];
        EXPECT_EQ(result["protocolVersion"], AccountJSON(testCase.agreed));
        // The server also keeps the agreed version, and it has to be the one it told the host.
        EXPECT_EQ(server.protocolVersion(), testCase.agreed);
        EXPECT_EQ(result["serverInfo"]["name"], AccountJSON("divavozaz-mcp"));
        EXPECT_EQ(result["capabilities"]["tools"]["listChanged"], AccountJSON(false));
        // Only what the server can do is announced: resources/list is an unknown method to it, so
        // no resources entry may appear.
        EXPECT_TRUE(result["capabilities"]["resources"].isNull());
        // The checks look for single phrases, so the text around them can change freely, but these
        // rules must go on reaching the agent.
        const QString instructions = result["instructions"].stringValue().value_or(QString());
        EXPECT_TRUE(instructions.contains(
            u"Finishing, skipping and snoozing an item happen only in the planner's window"))
            << instructions.toStdString();
        EXPECT_TRUE(instructions.contains(u"offset in force at that time")) << instructions.toStdString();
        EXPECT_TRUE(instructions.contains(u"cancelled or timed out may still have reached the planner"))
            << instructions.toStdString();
    }
}

// Checks the tool definitions as a host receives them: the schemas, the hints about side effects,
// and the phrases in the descriptions that keep an agent from misusing a tool.
TEST(McpServer, ListsTheFourToolsWithTheirSchemas)
{
    McpServer server = serverWithoutPlanner();
    const AccountJSON tools
        = replyTo(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
    const AccountJSON::Array list = tools.arrayValue().value_or(AccountJSON::Array());
    // Gathered in the order of the listing, which is compared below: the order counts as well as
    // the set of names.
    QStringList names;
    for (const AccountJSON& tool : list) {
        const QString name = tool["name"].stringValue().value_or(QString());
        SCOPED_TRACE(name.toStdString());
        names << name;
        EXPECT_EQ(tool["inputSchema"]["type"], AccountJSON("object"));
        // Unknown argument names are outside the schema, so a misspelt one is refused rather than
        // ignored.
        EXPECT_EQ(tool["inputSchema"]["additionalProperties"], AccountJSON(false));
        EXPECT_EQ(tool["outputSchema"]["type"], AccountJSON("object"));
        EXPECT_TRUE(tool["title"].stringValue());
        const QString description = tool["description"].stringValue().value_or(QString());
        EXPECT_TRUE(description.contains(u"today and tomorrow")) << description.toStdString();
        // The two tools that change nothing are status and list. A host may use this hint to
        // decide which calls to make without asking the user, so a tool that changes items must
        // not carry it.
        EXPECT_EQ(tool["annotations"]["readOnlyHint"], AccountJSON(name == u"status" || name == u"list"));
        // A signed-in planner sends a change on to the account's service.
        EXPECT_EQ(tool["annotations"]["openWorldHint"], AccountJSON(name == u"create" || name == u"reschedule"));
        // Clients of 2025-03-26 read the title from the annotations.
        EXPECT_EQ(tool["annotations"]["title"], tool["title"]);
        if (name != u"status") {
            // Nothing an agent sends finishes, skips or snoozes an item.
            EXPECT_TRUE(description.contains(u"Finishing, skipping and snoozing")
                || description.contains(u"finishing, skipping and snoozing"))
                << description.toStdString();
            EXPECT_TRUE(description.contains(u"only in the planner's window")) << description.toStdString();
        }
        if (name == u"create" || name == u"reschedule") {
            // A cancelled or timed-out change may have landed: the agent is told how to retry safely.
            EXPECT_TRUE(description.contains(u"cancelled or timed out may still have been applied: retry it with "
                                             u"the same requestID"))
                << description.toStdString();
            // The offset of today is not the offset of a time after the clocks change.
            EXPECT_TRUE(description.contains(u"offset in force at that time")) << description.toStdString();
            // The first "items" is the name of the tool's argument, an array; the second is the
            // schema keyword for what each of its elements must look like.
            const AccountJSON item = tool["inputSchema"]["properties"]["items"]["items"];
            EXPECT_EQ(item["additionalProperties"], AccountJSON(false));
            EXPECT_TRUE(item["properties"]["at"]["description"].stringValue().value_or(QString()).contains(
                u"in force at that time"));
        }
    }
    // Moving up to 20 items' times, and a ringing item back to waiting, is no additive update.
    EXPECT_EQ(list.at(2)["annotations"]["destructiveHint"], AccountJSON(false));
    // Positions follow the order checked in the next line: 1 is list, 2 create, 3 reschedule.
    EXPECT_EQ(list.at(3)["annotations"]["destructiveHint"], AccountJSON(true));
    EXPECT_EQ(names, QStringList({ "status", "list", "create", "reschedule" }));
    // The limits stand in two places, the schema's minItems and maxItems and the words "1 to 20"
    // in the description, and have to be changed together.
    for (int index : { 2, 3 }) {
        const AccountJSON items = list.at(index)["inputSchema"]["properties"]["items"];
        EXPECT_EQ(items["minItems"], AccountJSON(1));
        EXPECT_EQ(items["maxItems"], AccountJSON(20));
        EXPECT_TRUE(list.at(index)["description"].stringValue()->contains(u"1 to 20"));
    }
    EXPECT_EQ(list.at(1)["inputSchema"]["properties"]["scope"]["enum"],
        AccountJSON(AccountJSON::Array { "active", "today", "tomorrow" }));
}

// The reply is made without being given the message, so it is the same whatever the oversized line
// held, and no id is expected from it here.
TEST(McpServer, TheOversizedReplyIsAnInvalidRequest)
{
    const AccountJSON reply = AccountJSON::parse(McpServer::oversizedReply());
    EXPECT_EQ(reply["error"]["code"], AccountJSON(McpServer::invalidRequest));
    EXPECT_EQ(reply["jsonrpc"], AccountJSON("2.0"));
}

// A tool call is handed out to run apart from reading, with its id as it came; a cancellation names
// the id it cancels the same way, so the string "1" and the number 1 stay two ids.
TEST(McpServer, HandsOutToolCallsAndCancellationsWithTheirIdsAsTheyCame)
{
    McpServer server = serverWithoutPlanner();
    const struct {
        QByteArray message;
        QByteArray callId; // empty: no call
        QByteArray cancelled; // empty: no cancellation
        bool replied;
    } cases[] = {
        { R"({"jsonrpc":"2.0","id":9007199254740993,"method":"tools/call","params":{"name":"status"}})",
            "9007199254740993", {}, false },
        { R"({"jsonrpc":"2.0","id":"1","method":"tools/call","params":{"name":"list","arguments":{}}})",
            "\"1\"", {}, false },
        { R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", {}, "1",
            false },
        { R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"1","reason":"x"}})",
            {}, "\"1\"", false },
        { R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1.5}})", {}, {},
            false },
        { R"({"jsonrpc":"2.0","method":"notifications/cancelled"})", {}, {}, false },
        { R"({"jsonrpc":"2.0","id":2,"method":"ping"})", {}, {}, true },
        // The last id wins, whether its key is written with an escape or not; the cancelled id is
        // the params' own, not one in a string.
        { R"({"jsonrpc":"2.0","\u0069d":7, "id" : -0 ,"method":"tools/call","params":{"name":"status"}})", "-0",
            {}, false },
        { R"({"jsonrpc":"2.0","id":-0,"\u0069d":"\ud800","method":"tools/call","params":{"name":"status"}})",
            R"("\ud800")", {}, false },
        { R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"{\"requestId\":1}","requestId":-0}})",
            {}, "-0", false },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.message.constData());
        // Unlike handle, receive does not run the tool: a call comes back with no reply yet, and
        // the reply is built afterwards from the call and its result.
        const McpServer::Received received = server.receive(testCase.message);
        EXPECT_EQ(received.call.has_value(), !testCase.callId.isEmpty());
        if (received.call) {
            EXPECT_EQ(received.call->id, testCase.callId);
        }
        // No cancellation and an empty id look alike here, which is harmless because an id's JSON
        // text has at least one character.
        EXPECT_EQ(received.cancelled.value_or(QByteArray()), testCase.cancelled);
        EXPECT_EQ(!received.reply.isEmpty(), testCase.replied);
    }
    // The reply has to carry the id's original digits too, not only the call that was handed out.
    // The braces show that the id is put first, ahead of the other members.
    const McpServer::Received call = server.receive(cases[0].message);
    EXPECT_TRUE(
        McpServer::callReply(*call.call, AccountJSON::Object()).startsWith("{\"id\":9007199254740993,"));
}
