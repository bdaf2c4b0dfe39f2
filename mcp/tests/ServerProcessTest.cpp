#include "mcp/McpServer.h"
#include "mcp/McpSession.h"
#include "mcp/tests/StandInPlanner.h"
#include "testing/TestEnvironment.h"
#include "wire/AccountJSON.h"

#include <QFile>
#include <QHash>
#include <QProcess>

#include <condition_variable>
#include <mutex>

#include <poll.h>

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

namespace {

// divavozaz-mcp as a host runs it, its answers read a line at a time as they come.
struct McpProcess {
    explicit McpProcess(const QString& dataFile)
    {
        process.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-mcp"),
            { QStringLiteral("--data-file"), dataFile });
        EXPECT_TRUE(process.waitForStarted(30000));
    }
    ~McpProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }

    void send(const QByteArray& line) { process.write(line + '\n'); }
    // The next line written, or an empty one when none came within the limit.
    QByteArray nextLine(int milliseconds = 60000)
    {
        waitUntil([this] { return process.canReadLine(); }, milliseconds);
        return process.readLine().trimmed();
    }
    bool ended(int milliseconds)
    {
        return waitUntil([this] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }

    QProcess process;
};

QByteArray toolCall(const QByteArray& id, const QByteArray& name, const QByteArray& arguments = "{}")
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name
        + R"(","arguments":)" + arguments + "}}";
}

QByteArray ping(const QByteArray& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})"; }

QByteArray cancelled(const QByteArray& id)
{
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
}

// The peak resident size of a process, in KiB; -1 when it cannot be read.
qint64 peakResidentKiB(qint64 processId)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmHWM:");
    if (at < 0)
        return -1;
    const QByteArray peak = text.mid(at + 6, text.indexOf('\n', at) - at - 6).trimmed();
    return peak.split(' ').value(0).toLongLong();
}

QString processDataFile()
{
    return makeTemporaryFolder(QStringLiteral("mcp-serve")) + QStringLiteral("/planner.json");
}

// Holds each connection until released, then answers it with the operation it asked for.
struct HeldPlanner {
    explicit HeldPlanner(const QString& dataFile)
        : planner(dataFile, [this](int connection, const QByteArray& request) {
            const QString operation
                = AccountJSON::parse(request)["operation"].stringValue().value_or(QString());
            {
                std::unique_lock lock(mutex);
                operations.append(operation);
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(60), [this] { return released; });
            }
            sendAll(connection, R"({"ok":true,"operation":")" + operation.toUtf8() + "\"}\n");
        })
    {
    }
    ~HeldPlanner() { release(); }

    // Turns the event loop meanwhile, so that what was written to the server goes out.
    bool reached(int count)
    {
        return waitUntil(
            [&] {
                const std::lock_guard lock(mutex);
                return operations.size() >= count;
            },
            60000);
    }
    void release()
    {
        const std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    QStringList operations;
    bool released = false;
    StandInPlanner planner; // last: its thread stops before the members it uses go
};

}

// While a call waits on a planner that does not answer, a ping is answered at once; the calls are
// answered in the order they came, since a call may rely on what the one before it changed.
TEST(ServerProcess, AnswersAtOnceWhileACallWaitsAndCallsInTheirOrder)
{
    const QString dataFile = processDataFile();
    HeldPlanner planner(dataFile);
    ASSERT_TRUE(planner.planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall(R"("a")", "list"));
    ASSERT_TRUE(planner.reached(1));
    server.send(toolCall(R"("b")", "status"));
    server.send(ping(R"("c")"));
    const AccountJSON pong = AccountJSON::parse(server.nextLine(20000));
    EXPECT_EQ(pong["id"], AccountJSON("c"));
    EXPECT_EQ(pong["result"], AccountJSON(AccountJSON::Object()));
    // A call refused for its arguments needs no planner and waits for none.
    server.send(toolCall(R"("d")", "create", R"({"items":"x"})"));
    const AccountJSON refused = AccountJSON::parse(server.nextLine(20000));
    EXPECT_EQ(refused["id"], AccountJSON("d"));
    EXPECT_EQ(refused["result"]["isError"], AccountJSON(true));

    planner.release();
    for (const char* id : { "a", "b" }) {
        const AccountJSON reply = AccountJSON::parse(server.nextLine());
        EXPECT_EQ(reply["id"], AccountJSON(id));
        EXPECT_EQ(reply["result"]["isError"], AccountJSON(false));
    }
    EXPECT_EQ(planner.operations, QStringList({ "list", "status" }));
    server.process.closeWriteChannel();
    EXPECT_TRUE(server.ended(30000));
    EXPECT_EQ(server.process.readAllStandardOutput(), QByteArray());
}

// A cancelled call gets no reply: one still queued never reaches the planner, and the one waiting on
// it stops waiting, so the server ends long before the call's own deadline.
TEST(ServerProcess, ACancelledCallGetsNoReply)
{
    const QString dataFile = processDataFile();
    HeldPlanner planner(dataFile);
    ASSERT_TRUE(planner.planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall("1", "status"));
    ASSERT_TRUE(planner.reached(1));
    server.send(toolCall("2", "list"));
    server.send(cancelled("2"));
    server.send(cancelled(R"("1")")); // another id: the string "1" is not the number 1
    server.send(ping("3"));
    EXPECT_EQ(AccountJSON::parse(server.nextLine(20000))["id"], AccountJSON(3));
    server.send(cancelled("1"));
    server.send(ping("4"));
    EXPECT_EQ(AccountJSON::parse(server.nextLine(20000))["id"], AccountJSON(4));
    server.process.closeWriteChannel();
    // The call's own deadline is 15 s away.
    EXPECT_TRUE(server.ended(12000));
    EXPECT_EQ(server.process.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(planner.operations, QStringList({ "status" }));
}

// A planner that streams without end is cut off at the reply limit, soon and in bounded memory.
TEST(ServerProcess, AnEndlessReplyIsCutOffAtTheLimit)
{
    const QString dataFile = processDataFile();
    StandInPlanner planner(dataFile, [](int connection, const QByteArray&) {
        const QByteArray chunk(65536, 'x');
        while (sendAll(connection, chunk)) { }
    });
    ASSERT_TRUE(planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall("1", "status"));
    const AccountJSON reply = AccountJSON::parse(server.nextLine());
    EXPECT_EQ(reply["result"]["isError"], AccountJSON(true));
    const QString sentence = reply["result"]["content"]
                                 .arrayValue()
                                 .value_or(AccountJSON::Array())
                                 .value(0)["text"]
                                 .stringValue()
                                 .value_or(QString());
    EXPECT_TRUE(sentence.startsWith(u"普蘭的回覆超過")) << sentence.toStdString();
    const qint64 peak = peakResidentKiB(server.process.processId());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 96 * 1024);
}

// A call the planner could not answer leaves one line on standard error, naming the tool and why,
// and nothing of its arguments; a call answered leaves none.
TEST(ServerProcess, SaysOnStandardErrorWhatThePlannerCouldNotAnswer)
{
    const QByteArray secret = R"({"items":[{"title":"秘密的標題","at":"2026-01-01T09:00:00+08:00"}]})";
    {
        McpProcess server(processDataFile());
        server.send(toolCall("1", "create", secret));
        EXPECT_EQ(AccountJSON::parse(server.nextLine())["result"]["isError"], AccountJSON(true));
        QByteArray err;
        EXPECT_TRUE(waitUntil([&] { return (err += server.process.readAllStandardError()).contains('\n'); }));
        const QString line = QString::fromUtf8(err);
        EXPECT_TRUE(line.startsWith(u"divavozaz-mcp：create 未完成：普蘭沒有在執行")) << line.toStdString();
        EXPECT_EQ(line.count(u'\n'), 1) << line.toStdString();
        EXPECT_FALSE(line.contains(u"秘密")) << line.toStdString();
    }
    const QString dataFile = processDataFile();
    StandInPlanner planner(dataFile, [](int, const QByteArray&) {});
    ASSERT_TRUE(planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall("2", "create", secret));
    EXPECT_EQ(AccountJSON::parse(server.nextLine())["result"]["isError"], AccountJSON(true));
    QByteArray err;
    EXPECT_TRUE(waitUntil([&] { return (err += server.process.readAllStandardError()).contains('\n'); }));
    EXPECT_TRUE(QString::fromUtf8(err).startsWith(u"divavozaz-mcp：create 未完成：普蘭沒有回覆"))
        << err.constData();
    EXPECT_FALSE(err.contains("秘密")) << err.constData();
    server.send(ping("3"));
    EXPECT_FALSE(server.nextLine().isEmpty());
    EXPECT_EQ(server.process.readAllStandardError(), QByteArray());
}

QString resultText(const AccountJSON& reply)
{
    return reply["result"]["content"].arrayValue().value_or(AccountJSON::Array()).value(0)["text"].stringValue().value_or(
        QString());
}

// Once the planner held a call to its deadline, the calls that waited behind it fail at once instead
// of each waiting out a deadline of its own (five calls would otherwise take 75 s); a call sent
// after that asks the planner again, and an answer ends the refusals.
TEST(ServerProcess, CallsBehindOneThePlannerHeldToItsDeadlineFailAtOnce)
{
    const QString dataFile = processDataFile();
    std::mutex mutex;
    QStringList reached;
    bool answering = false;
    StandInPlanner planner(dataFile, [&](int connection, const QByteArray& request) {
        const QString operation = AccountJSON::parse(request)["operation"].stringValue().value_or(QString());
        bool answer;
        {
            const std::lock_guard lock(mutex);
            reached.append(operation);
            answer = answering;
        }
        if (answer) {
            sendAll(connection, R"({"ok":true,"operation":")" + operation.toUtf8() + "\"}\n");
            return;
        }
        // Frozen: holds the connection until the caller gives up on it.
        pollfd entry { connection, POLLIN, 0 };
        ::poll(&entry, 1, 120000);
    });
    ASSERT_TRUE(planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall("1", "status"));
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::lock_guard lock(mutex);
            return !reached.isEmpty();
        },
        60000));
    for (const char* id : { "2", "3", "4" })
        server.send(toolCall(id, "list"));
    server.send(toolCall("5", "create",
        R"({"requestID":"6F1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9","items":[{"title":"午餐","at":"2026-01-01T12:00:00+08:00"}]})"));

    const AccountJSON first = AccountJSON::parse(server.nextLine());
    EXPECT_EQ(first["id"], AccountJSON(1));
    EXPECT_TRUE(resultText(first).startsWith(u"普蘭沒有回覆")) << resultText(first).toStdString();
    for (const int id : { 2, 3, 4, 5 }) {
        const AccountJSON reply = AccountJSON::parse(server.nextLine());
        EXPECT_EQ(reply["id"], AccountJSON(id));
        EXPECT_EQ(reply["result"]["isError"], AccountJSON(true));
        EXPECT_TRUE(resultText(reply).startsWith(u"普蘭沒有回覆前一個呼叫")) << resultText(reply).toStdString();
    }
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(reached, QStringList({ "status" }));
        answering = true;
    }
    // Each of the five left one line on standard error.
    QByteArray err;
    EXPECT_TRUE(waitUntil([&] { return (err += server.process.readAllStandardError()).count('\n') >= 5; }));
    EXPECT_EQ(err.count('\n'), 5) << err.constData();

    for (const char* id : { "6", "7" }) {
        server.send(toolCall(id, "status"));
        const AccountJSON reply = AccountJSON::parse(server.nextLine());
        EXPECT_EQ(reply["result"]["isError"], AccountJSON(false)) << resultText(reply).toStdString();
    }
    const std::lock_guard lock(mutex);
    EXPECT_EQ(reached, QStringList({ "status", "status", "status" }));
}

// With the planner frozen, calls beyond the bound are refused at once rather than held: 2,000 calls
// of 50 KB (100 MB) leave the server's memory small, and every call gets exactly one answer.
TEST(ServerProcess, BoundsTheCallsThatWaitForThePlanner)
{
    const QString dataFile = processDataFile();
    HeldPlanner planner(dataFile);
    ASSERT_TRUE(planner.planner.listening());
    McpProcess server(dataFile);
    const QByteArray note = QString(2000, QChar(0x5b57)).toUtf8(); // 6,000 bytes
    QByteArray items;
    for (int index = 0; index < 8; ++index)
        items += QByteArray(index ? "," : "") + R"({"title":"項目","at":"2026-01-01T12:00:00+08:00","note":")" + note
            + "\"}";
    const QByteArray arguments = "{\"items\":[" + items + "]}";
    ASSERT_GT(arguments.size(), 48000);
    constexpr int calls = 2000;
    server.send(toolCall("0", "create", arguments));
    ASSERT_TRUE(planner.reached(1));
    QByteArray flood;
    for (int id = 1; id < calls; ++id)
        flood += toolCall(QByteArray::number(id), "create", arguments) + '\n';
    server.process.write(flood);
    // Written whole at once (the event loop would take it a pipe's worth a turn); the server's answers
    // are read meanwhile.
    while (server.process.bytesToWrite() > 0 && server.process.waitForBytesWritten(60000)) { }

    // The refusals come while the first call is still held.
    QHash<qint64, AccountJSON> replies;
    int refused = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            while (server.process.canReadLine()) {
                const AccountJSON reply = AccountJSON::parse(server.process.readLine().trimmed());
                replies.insert(qint64(reply["id"].numberValue().value_or(-1)), reply);
                refused += resultText(reply).startsWith(u"已有") ? 1 : 0;
            }
            return refused >= calls - 1 - McpSession::queueLimit;
        },
        120000));
    EXPECT_EQ(planner.operations.size(), 1);
    const qint64 peak = peakResidentKiB(server.process.processId());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 48 * 1024);

    planner.release();
    EXPECT_TRUE(waitUntil(
        [&] {
            while (server.process.canReadLine()) {
                const AccountJSON reply = AccountJSON::parse(server.process.readLine().trimmed());
                replies.insert(qint64(reply["id"].numberValue().value_or(-1)), reply);
            }
            return replies.size() >= calls;
        },
        120000));
    EXPECT_EQ(replies.size(), calls);
    EXPECT_EQ(planner.operations.size(), calls - refused);
}

// The end of input is the host going away: the call waiting on the planner is cancelled and the
// server ends at once, long before the call's own deadline (15 s), writing nothing more.
TEST(ServerProcess, EndOfInputCancelsTheRunningCallAndEnds)
{
    const QString dataFile = processDataFile();
    HeldPlanner planner(dataFile);
    ASSERT_TRUE(planner.planner.listening());
    McpProcess server(dataFile);
    server.send(toolCall("1", "status"));
    ASSERT_TRUE(planner.reached(1));
    server.send(toolCall("2", "list"));
    server.process.closeWriteChannel();
    EXPECT_TRUE(server.ended(12000));
    EXPECT_EQ(server.process.exitCode(), 0);
    EXPECT_EQ(server.process.readAllStandardOutput(), QByteArray());
    EXPECT_EQ(planner.operations, QStringList({ "status" }));
}

// An id goes back exactly as it was written; one that could not (a fraction, an exponent, an integer past
// 64 bits) is refused as the error says, with a null id.
TEST(ServerProcess, KeepsIdsExactlyOrRefusesThem)
{
    const struct {
        QByteArray id;
        QByteArray echoed; // null when refused
    } cases[] = {
        { "7", "7" },
        { "-9223372036854775808", "-9223372036854775808" },
        { "9223372036854775807", "9223372036854775807" },
        { "18446744073709551615", "18446744073709551615" },
        // As written, not as decoded: an escape, a lone surrogate, the sign of a zero.
        { R"("x\u00e9")", R"("x\u00e9")" },
        { R"("\ud800")", R"("\ud800")" },
        { R"("a\"}")", R"("a\"}")" },
        { "-0", "-0" },
        { "1.5", "null" },
        { "1.0", "null" },
        { "1e3", "null" },
        { "1180591620717411303424", "null" },
    };
    McpProcess server(processDataFile());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.id.constData());
        server.send(ping(testCase.id));
        const QByteArray line = server.nextLine();
        EXPECT_TRUE(line.startsWith(QByteArray("{\"id\":" + testCase.echoed + ","))) << line.constData();
        const AccountJSON reply = AccountJSON::parse(line);
        if (testCase.echoed == "null")
            EXPECT_EQ(reply["error"]["code"], AccountJSON(McpServer::invalidRequest));
        else
            EXPECT_EQ(reply["result"], AccountJSON(AccountJSON::Object()));
    }
}

// Arguments the schema does not allow are refused naming them, at every level, as tool errors the
// agent reads; no planner is asked (none runs here, which would be said instead).
TEST(ServerProcess, RefusesArgumentsOutsideTheSchemaNamingThem)
{
    const struct {
        QByteArray name;
        QByteArray arguments;
        QString named;
    } cases[] = {
        { "create", R"({"items":[{"title":"x","at":"2026-01-01T09:00:00+08:00","done":true}]})",
            "items[0].done" },
        { "reschedule",
            R"({"items":[{"id":"0A1B2C3D-0000-4000-8000-000000000001","expectedRevision":0,"at":"2026-01-01T09:00:00+08:00","state":"completed"}]})",
            "items[0].state" },
        { "list", R"({"scope":3})", "scope" },
        { "create", R"({"items":"not a list"})", "items" },
        // A pattern holds for the whole text, a final newline included; an integer is one the
        // planner takes exactly.
        { "reschedule",
            R"({"items":[{"id":"0A1B2C3D-0000-4000-8000-000000000001\n","expectedRevision":0,"at":"2026-01-01T09:00:00+08:00"}]})",
            "items[0].id" },
        { "create", R"({"items":[{"title":"x","at":"2026-01-01T09:00:00+08:00\n"}]})", "items[0].at" },
        { "reschedule",
            R"({"items":[{"id":"0A1B2C3D-0000-4000-8000-000000000001","expectedRevision":1e300,"at":"2026-01-01T09:00:00+08:00"}]})",
            "items[0].expectedRevision" },
        { "reschedule",
            R"({"items":[{"id":"0A1B2C3D-0000-4000-8000-000000000001","expectedRevision":9223372036854775808,"at":"2026-01-01T09:00:00+08:00"}]})",
            "items[0].expectedRevision" },
    };
    McpProcess server(processDataFile());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.constData());
        server.send(toolCall("1", testCase.name, testCase.arguments));
        const AccountJSON result = AccountJSON::parse(server.nextLine())["result"];
        EXPECT_EQ(result["isError"], AccountJSON(true));
        const QString sentence = result["content"]
                                     .arrayValue()
                                     .value_or(AccountJSON::Array())
                                     .value(0)["text"]
                                     .stringValue()
                                     .value_or(QString());
        EXPECT_TRUE(sentence.contains(u"參數 " + testCase.named)) << sentence.toStdString();
    }
}

// The command line reads like the planner's: its parser, its language, exit status 2 for a line it
// does not understand.
TEST(ServerProcess, ReadsItsCommandLineAsThePlannerDoes)
{
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray output; // on standard output for 0, standard error otherwise
    } cases[] = {
        { { "--data-file" }, 2, "--data-file" },
        { { "--data-file=" }, 2, "--data-file" },
        { { "--bogus" }, 2, "bogus" },
        { { "--data-file", "/tmp/x.json", "stray" }, 2, "多餘的參數「stray」。" },
        { { "--help" }, 0, "--data-file <路徑>" },
        { { "-v" }, 0, "divavozaz-mcp " },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.arguments.join(u' ').toStdString());
        QProcess server;
        server.start(QStringLiteral(PRANE_BINARY_DIR "/bin/divavozaz-mcp"), testCase.arguments);
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_EQ(server.exitCode(), testCase.exitCode);
        const QByteArray output
            = testCase.exitCode == 0 ? server.readAllStandardOutput() : server.readAllStandardError();
        EXPECT_TRUE(output.contains(testCase.output)) << output.constData();
        if (testCase.exitCode != 0) {
            // The usage follows the error, in Traditional Chinese like the rest.
            EXPECT_TRUE(output.contains("顯示這份說明後結束。")) << output.constData();
            EXPECT_FALSE(output.contains("nknown")) << output.constData();
            EXPECT_FALSE(output.contains("issing")) << output.constData();
        }
    }
}
