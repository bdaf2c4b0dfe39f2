// divavozaz-server against hostile input: oversized and deeply nested bodies, floods of silent
// connections, and texts made of SQL and control characters, on each database engine.
#include "ServiceTestSupport.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace prane::server::tests {

namespace {

    // A figure of the process's /proc status, in KiB ("VmHWM", "VmRSS").
    qint64 statusKib(qint64 processId, const QByteArray& field)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(processId));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(QByteArray(field + ':')))
                return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    }

    int openFiles(qint64 processId)
    {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(processId)).entryList(QDir::Files | QDir::System).size());
    }

    // Sockets that connect to loopback and then say nothing.
    class SilentConnections {
    public:
        ~SilentConnections()
        {
            for (int socket : m_sockets)
                ::close(socket);
        }

        bool open(quint16 port, int count)
        {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int index = 0; index < count; ++index) {
                const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (socket < 0)
                    return false;
                m_sockets.push_back(socket);
                if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                    && errno != EINPROGRESS)
                    return false;
            }
            return true;
        }

        // How many the service has closed (a read that finds the end).
        int closed() const
        {
            int count = 0;
            char byte;
            for (int socket : m_sockets) {
                if (::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                    ++count;
            }
            return count;
        }

    private:
        std::vector<int> m_sockets;
    };

}

using Attack = AccountsTest;

INSTANTIATE_TEST_SUITE_P(Engines, Attack,
    ::testing::Values(HostedService::Engine::sqlite, HostedService::Engine::postgresql), engineName);

TEST_P(Attack, NestedAndEndlessBodiesAreRefusedWithinAMemoryBound)
{
    startService();
    const qint64 process = service->processId();
    // Warm up what every request touches, so that the bound measures only what the bodies cost.
    EXPECT_EQ(post(QStringLiteral("auth/refresh"), AccountJSON::Object {}).status, 422);
    const qint64 before = statusKib(process, "VmHWM");
    ASSERT_GT(before, 0);

    const auto nested = [](int depth, const QByteArray& open, const QByteArray& close) -> QByteArray {
        return open.repeated(depth) + "1" + close.repeated(depth);
    };
    const struct {
        const char* what;
        QByteArray body;
        int status;
    } bodies[] = {
        { "arrays 100,000 deep", nested(100000, "[", "]"), 413 },
        { "arrays 32,000 deep, inside the size limit", nested(32000, "[", "]"), 422 },
        { "objects 6,000 deep, inside the size limit", nested(6000, "{\"a\":", "}"), 422 },
        { "an object holding arrays 30,000 deep",
            "{\"refresh_token\":" + nested(30000, "[", "]") + "}", 422 },
    };
    for (const auto& body : bodies) {
        const HttpTestResponse reply = send("POST", QStringLiteral("auth/refresh"), body.body);
        EXPECT_EQ(reply.status, body.status) << body.what << ": " << reply.body.toStdString();
    }

    // A gigabyte string, chunked so that no header gives its size away: the service cuts it at the
    // body limit and closes; the client stops at the first write the connection refuses.
    HttpTestClient endless(QStringLiteral("127.0.0.1"), service->port());
    ASSERT_TRUE(endless.connect());
    ASSERT_TRUE(endless.write("POST /v1/auth/refresh HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":\"x\r\n"));
    const QByteArray chunk = "100000\r\n" + QByteArray(0x100000, 'x') + "\r\n";
    qint64 sent = 0;
    while (sent < (qint64(1) << 30) && endless.isOpen() && endless.write(chunk))
        sent += 0x100000;
    EXPECT_LT(sent, qint64(1) << 30) << "the service read a whole gigabyte";
    EXPECT_TRUE(endless.waitForClose(60000));

    // The bound: what a request may hold (64 KiB) times what parsing it may build, far below the
    // gigabyte and the nesting's own size in a recursive reader.
    const qint64 after = statusKib(process, "VmHWM");
    EXPECT_LT(after - before, 16 * 1024) << "peak resident KiB before " << before << ", after " << after;
    EXPECT_EQ(post(QStringLiteral("auth/refresh"), AccountJSON::Object {}).status, 422);
}

TEST_P(Attack, TenThousandSilentConnectionsLeaveARealClientAnswered)
{
    // Room for the flood and the real client; no connection times out while the test runs.
    startService({ QStringLiteral("--max-connections"), QStringLiteral("10100"),
        QStringLiteral("--request-timeout"), QStringLiteral("600") });
    rlimit files {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 10500 && files.rlim_max >= 10500) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_GE(files.rlim_cur, rlim_t(10500)) << "the test needs 10,500 open files";
    const Account alice = account(QStringLiteral("alice"));

    SilentConnections flood;
    ASSERT_TRUE(flood.open(service->port(), 10000)) << std::strerror(errno);
    // Every one accepted and held by the service.
    EXPECT_TRUE(prane::testing::waitUntil([&] { return openFiles(service->processId()) >= 10000; }, 120000))
        << openFiles(service->processId()) << " open files";
    EXPECT_EQ(flood.closed(), 0);

    const QString event = lowerId();
    const HttpTestResponse created = batch(alice, { createOf(event, QStringLiteral("照常")) });
    EXPECT_EQ(created.status, 200) << created.body.toStdString();
    const HttpTestResponse me = get(QStringLiteral("me"), alice.token);
    EXPECT_EQ(me.status, 200);
    EXPECT_EQ(flood.closed(), 0);
    const qint64 resident = statusKib(service->processId(), "VmRSS");
    std::cout << "service resident with 10,000 idle connections: " << resident / 1024 << " MiB\n";
}

TEST_P(Attack, SqlAndControlCharactersInTextsAreKeptExactly)
{
    startService();
    const Account alice = account(QStringLiteral("alice"));
    const Account bob = account(QStringLiteral("bob"));
    const QString start = headCursor(alice);
    const QString texts[] = {
        QStringLiteral("'; DROP TABLE events; --"),
        QStringLiteral("\" OR \"1\"=\"1"),
        QStringLiteral("Robert'); DELETE FROM users WHERE ('a'='a"),
        QStringLiteral("%_\\%\\_ LIKE '%' ESCAPE '\\'"),
        QStringLiteral("?1 $1 :name @p ; /* */ -- "),
        QStringLiteral("tab\tline\nreturn\r bell\a escape\x1b del\x7f"),
        QStringLiteral("E'\\\\x00' ${x} `id`"),
        QString::fromUtf8("\xF0\x9F\x98\x80 \xE2\x80\xAE\xE2\x80\x8B \xEF\xBB\xBF"),
    };
    QStringList ids;
    AccountJSON::Array creations;
    for (const QString& title : texts) {
        ids << lowerId();
        AccountJSON created = createOf(ids.last(), title);
        AccountJSON::Object operation = *created.objectValue();
        AccountJSON::Object payload = *operation[QStringLiteral("payload")].objectValue();
        payload[QStringLiteral("note")] = QString(QStringLiteral("note: ") + title);
        operation[QStringLiteral("payload")] = AccountJSON(payload);
        creations.append(AccountJSON(operation));
    }
    const HttpTestResponse created = batch(alice, creations);
    ASSERT_EQ(created.status, 200) << created.body.toStdString();

    QHash<QString, AccountJSON> records;
    QString cursor = start;
    for (int page = 0; page < 20; ++page) {
        const AccountJSON fed = json(pull(alice, cursor));
        const AccountJSON::Array changes = fed[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array {});
        for (const AccountJSON& change : changes) {
            if (text(change, "entity_type") == QStringLiteral("event"))
                records.insert(text(change, "entity_id"), change[QStringLiteral("payload")]);
        }
        cursor = text(fed, "next_cursor");
        if (!fed[QStringLiteral("has_more")].boolValue().value_or(false))
            break;
    }
    for (qsizetype index = 0; index < ids.size(); ++index) {
        ASSERT_TRUE(records.contains(ids[index])) << index;
        EXPECT_EQ(text(records[ids[index]], "title"), texts[index]) << index;
        EXPECT_EQ(text(records[ids[index]], "note"), QStringLiteral("note: ") + texts[index]) << index;
    }

    // A NUL in a title is kept exactly, never cut short or refused.
    const QString withNul = QStringLiteral("before") + QChar(0) + QStringLiteral("after");
    const HttpTestResponse nul = batch(alice, { createOf(lowerId(), withNul) });
    ASSERT_EQ(nul.status, 200) << nul.body.toStdString();
    const AccountJSON tail = json(pull(alice, cursor));
    const AccountJSON::Array changes = tail[QStringLiteral("changes")].arrayValue().value_or(AccountJSON::Array {});
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(text(changes[0][QStringLiteral("payload")], "title"), withNul);

    // The tables are all there: another account still works, and alice's events are intact.
    const HttpTestResponse other = batch(bob, { createOf(lowerId(), QStringLiteral("平常")) });
    EXPECT_EQ(other.status, 200) << other.body.toStdString();
    EXPECT_FALSE(pull(bob, headCursor(bob)).body.contains("DROP TABLE"));
}

}
