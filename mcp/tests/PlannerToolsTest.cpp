#include "mcp/PlannerTools.h"
#include "wire/ConversationSocket.h"

#include "conversation/ConversationBridge.h"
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
    QByteArray reply;
    ConversationBridge bridge { dataFile, [this](const QByteArray& line) {
                                   requests.append(AccountJSON::parse(line));
                                   return reply;
                               } };
};

AccountJSON callServed(const PlannerTools& tools, const QString& name, const AccountJSON::Object& arguments)
{
    return whileServing([&] { return tools.call(name, arguments); });
}

// A Unix socket bound where the planner of the data file listens; -1 when it cannot be made.
int socketBeside(const QString& dataFile)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray path = ConversationSocket::locate(dataFile).path.toUtf8();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

QString text(const AccountJSON& result)
{
    return result["content"].arrayValue()->first()["text"].stringValue().value_or(QString());
}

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
    const struct {
        QString name;
        AccountJSON::Object arguments;
        bool madeID;
    } cases[] = {
        { "status", {}, false },
        { "list", { { "scope", "today" } }, false },
        { "create", { { "items", AccountJSON::Array { item } }, { "allowPast", true } }, true },
        { "create", { { "items", AccountJSON::Array { item } }, { "requestID", ownID } }, false },
        { "reschedule", { { "items", AccountJSON::Array { item } } }, true },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name.toStdString());
        planner.requests.clear();
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        const AccountJSON result = callServed(tools, testCase.name, testCase.arguments);
        const double after = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        ASSERT_EQ(planner.requests.size(), 1);
        const AccountJSON request = planner.requests.first();
        EXPECT_EQ(request["operation"], AccountJSON(testCase.name));
        const double expiresAt = request["expiresAt"].numberValue().value_or(0);
        EXPECT_GE(expiresAt, before + PlannerTools::requestLifetime);
        EXPECT_LE(expiresAt, after + PlannerTools::requestLifetime);
        for (auto member = testCase.arguments.cbegin(); member != testCase.arguments.cend(); ++member)
            EXPECT_EQ(request[member.key()], member.value()) << member.key().toStdString();
        const bool changing = testCase.name == u"create" || testCase.name == u"reschedule";
        const std::optional<QString> requestID = request["requestID"].stringValue();
        EXPECT_EQ(requestID.has_value(), changing);
        if (testCase.madeID) {
            EXPECT_TRUE(UuidText::parse(requestID.value_or(QString())));
        }
        EXPECT_EQ(result["isError"], AccountJSON(false));
        EXPECT_EQ(result["structuredContent"], AccountJSON::parse(statusReply));
        EXPECT_EQ(text(result), QString::fromUtf8(statusReply));
    }
    // Each call without an identifier gets a new one, so two such creates are two operations.
    planner.requests.clear();
    callServed(tools, "create", cases[2].arguments);
    callServed(tools, "create", cases[2].arguments);
    ASSERT_EQ(planner.requests.size(), 2);
    EXPECT_NE(planner.requests.at(0)["requestID"], planner.requests.at(1)["requestID"]);
}

TEST(PlannerTools, ARefusalIsAToolErrorWithThePlannersSentence)
{
    ScriptedPlanner planner;
    const PlannerTools tools(planner.dataFile, false);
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
        EXPECT_TRUE(result["structuredContent"].isNull());
    }
}

TEST(PlannerTools, RefusesArgumentsItDoesNotTakeWithoutAskingThePlanner)
{
    ScriptedPlanner planner;
    planner.reply = statusReply;
    const PlannerTools tools(planner.dataFile, false);
    const struct {
        QString name;
        AccountJSON::Object arguments;
    } cases[] = {
        { "status", { { "requestID", "0A1B2C3D-0000-4000-8000-000000000001" } } },
        { "list", { { "operation", "create" } } },
        { "create", { { "items", AccountJSON::Array() }, { "expiresAt", 1e12 } } },
        { "reschedule", { { "scope", "today" } } },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name.toStdString());
        const AccountJSON result = callServed(tools, testCase.name, testCase.arguments);
        EXPECT_EQ(result["isError"], AccountJSON(true));
        EXPECT_TRUE(text(result).contains(testCase.arguments.firstKey())) << text(result).toStdString();
    }
    EXPECT_TRUE(planner.requests.isEmpty());
}

TEST(PlannerTools, SaysHowToStartAPlannerThatIsNotRunning)
{
    const QString folder = makeTemporaryFolder(QStringLiteral("mcp-absent"));
    // A socket file left behind by a planner that ended: nothing listens on it.
    const QString staleData = folder + QStringLiteral("/stale planner.json");
    const int stale = socketBeside(staleData);
    ASSERT_GE(stale, 0);
    ::close(stale);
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
        const AccountJSON result = PlannerTools(testCase.dataFile, testCase.isDefault).call("create", {});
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
    std::thread silent([listener] {
        for (int served = 0; served < 2; ++served) {
            const int connection = ::accept(listener, nullptr, nullptr);
            char buffer[4096];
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
    const AccountJSON create = tools.call("create", { { "requestID", ownID } });
    const AccountJSON list = tools.call("list", {});
    silent.join();
    ::close(listener);
    EXPECT_EQ(create["isError"], AccountJSON(true));
    EXPECT_TRUE(text(create).contains(ownID)) << text(create).toStdString();
    EXPECT_EQ(list["isError"], AccountJSON(true));
    EXPECT_EQ(text(list), QStringLiteral("普蘭沒有回覆；請稍後重試。"));
}

TEST(PlannerTools, RefusesARequestLargerThanThePlannerReads)
{
    ScriptedPlanner planner;
    planner.reply = statusReply;
    const PlannerTools tools(planner.dataFile, false);
    const AccountJSON item = AccountJSON::Object { { "title", "x" }, { "at", "2026-01-01T09:00:00+08:00" },
        { "note", QString(PlannerTools::requestLimit, u'n') } };
    const AccountJSON result = callServed(tools, "create", { { "items", AccountJSON::Array { item } } });
    EXPECT_EQ(result["isError"], AccountJSON(true));
    EXPECT_TRUE(text(result).startsWith(u"請求太大")) << text(result).toStdString();
    EXPECT_TRUE(planner.requests.isEmpty());
}

TEST(PlannerTools, TheDefaultDataFileIsTheReleasePlannersInTheDataFolder)
{
    EXPECT_EQ(PlannerTools::defaultDataFilePath(),
        qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/DivavOzaz/planner.json"));
}
