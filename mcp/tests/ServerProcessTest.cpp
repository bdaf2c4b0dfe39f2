#include "mcp/McpServer.h"
#include "testing/TestEnvironment.h"
#include "wire/AccountJSON.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::testing;

// The executable as a host runs it: malformed lines, a line of 2 MiB among them, each answered on
// standard output with its error while later requests are still served; nothing on standard error.
TEST(ServerProcess, AnswersMalformedLinesAndKeepsServing)
{
    const struct {
        QByteArray line;
        int code;
    } cases[] = {
        { "this is not json", McpServer::parseError },
        { R"({"jsonrpc":"2.1","id":1,"method":"ping"})", McpServer::invalidRequest },
        { R"({"jsonrpc":"2.0","id":2,"method":"prompts/list"})", McpServer::methodNotFound },
        { R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"status"}})",
            McpServer::invalidRequest },
        { R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":"status"})", McpServer::invalidParams },
        { R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list","arguments":"today"}})",
            McpServer::invalidParams },
        { R"({"jsonrpc":"2.0","id":5,"method":"ping","x":")" + QByteArray(2 * 1024 * 1024, 'a') + R"("})",
            McpServer::invalidRequest },
    };
    QByteArray input;
    int pingId = 100;
    for (const auto& testCase : cases) {
        input += testCase.line + '\n';
        input += R"({"jsonrpc":"2.0","id":)" + QByteArray::number(pingId++) + R"(,"method":"ping"})" + '\n';
    }
    input += "\n";

    QProcess server;
    server.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-mcp"),
        { QStringLiteral("--data-file"),
            makeTemporaryFolder(QStringLiteral("mcp-process")) + "/planner.json" });
    ASSERT_TRUE(server.waitForStarted(30000));
    server.write(input);
    server.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return server.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_EQ(server.readAllStandardError(), QByteArray());

    QList<QByteArray> lines = server.readAllStandardOutput().split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    ASSERT_EQ(lines.size(), 2 * int(std::size(cases)));
    pingId = 100;
    for (int index = 0; index < int(std::size(cases)); ++index) {
        SCOPED_TRACE(cases[index].line.left(80).constData());
        const AccountJSON error = AccountJSON::parse(lines.at(2 * index));
        EXPECT_EQ(error["error"]["code"], AccountJSON(cases[index].code));
        EXPECT_EQ(error["jsonrpc"], AccountJSON("2.0"));
        const AccountJSON ping = AccountJSON::parse(lines.at(2 * index + 1));
        EXPECT_EQ(ping["id"], AccountJSON(pingId++));
        EXPECT_EQ(ping["result"], AccountJSON(AccountJSON::Object()));
    }
}
