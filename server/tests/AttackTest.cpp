// divavozaz-server against hostile input: oversized and deeply nested bodies, floods of silent
// connections, and texts made of SQL and control characters, on each database engine.
#include "ServiceTestSupport.h"

#include "testing/TestCertificates.h"

#include "server/Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

        // From `source` (another loopback address, say) when given; each first sends `greeting`.
        bool open(quint16 port, int count, const char* source = nullptr, const QByteArray& greeting = {})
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
                if (source) {
                    sockaddr_in from {};
                    from.sin_family = AF_INET;
                    ::inet_pton(AF_INET, source, &from.sin_addr);
                    if (::bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
                        return false;
                }
                if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                    && errno != EINPROGRESS)
                    return false;
                if (!greeting.isEmpty())
                    m_pending.push_back(socket);
            }
            return true;
        }

        // Sends the greeting on each socket once it is connected; false when one cannot be sent.
        bool greet(const QByteArray& greeting)
        {
            const QDeadlineTimer deadline(120000);
            while (!m_pending.isEmpty() && !deadline.hasExpired()) {
                for (auto socket = m_pending.begin(); socket != m_pending.end();) {
                    const ssize_t sent = ::send(*socket, greeting.constData(), size_t(greeting.size()), MSG_NOSIGNAL);
                    if (sent == greeting.size())
                        socket = m_pending.erase(socket);
                    else
                        ++socket;
                }
            }
            return m_pending.isEmpty();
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

        // What the service has sent on the first socket so far.
        QByteArray answered()
        {
            char buffer[4096];
            for (ssize_t got; !m_sockets.empty()
                 && (got = ::recv(m_sockets.front(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
                m_answer.append(buffer, got);
            return m_answer;
        }

    private:
        std::vector<int> m_sockets;
        QList<int> m_pending;
        QByteArray m_answer;
    };

    // One request from a socket bound to `source`: the status of the answer, or 0.
    int statusFrom(const char* source, quint16 port, const QByteArray& request)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait { 60, 0 };
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        QByteArray answer;
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0
            && ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0
            && ::send(socket, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
            char buffer[4096];
            for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
                answer.append(buffer, got);
        }
        ::close(socket);
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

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
        QStringLiteral("--connections-per-address"), QStringLiteral("10100"), QStringLiteral("--request-timeout"),
        QStringLiteral("600"), QStringLiteral("--handshake-timeout"), QStringLiteral("600") });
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

// Past the connection limit a client is told when to come back, not reset; a freed place is taken
// again.
TEST_P(Attack, AClientPastTheConnectionLimitIsToldToComeBack)
{
    startService({ QStringLiteral("--max-connections"), QStringLiteral("3") });
    std::vector<std::unique_ptr<HttpTestClient>> held;
    for (int index = 0; index < 3; ++index) {
        held.push_back(std::make_unique<HttpTestClient>(QStringLiteral("127.0.0.1"), service->port()));
        ASSERT_TRUE(held.back()->connect());
        ASSERT_TRUE(held.back()->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        ASSERT_EQ(held.back()->read().status, 200);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HttpTestResponse turned = HttpTestClient::request(QUrl(service->baseAddress() + "me"), "GET");
        EXPECT_EQ(turned.status, 503);
        EXPECT_EQ(turned.header("Retry-After"), QByteArray("5"));
        EXPECT_EQ(codeOf(turned), QStringLiteral("SERVICE_BUSY"));
    }
    // The ones inside are served as before.
    ASSERT_TRUE(held.front()->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(held.front()->read().status, 200);
    held.pop_back();
    EXPECT_TRUE(prane::testing::waitUntil(
        [&] { return HttpTestClient::request(QUrl(service->baseAddress() + "me"), "GET").status == 401; },
        120000));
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

// One address holds no more than its share of connections, a silent one is closed soon after it
// connects, and the rest of the world is served meanwhile.
TEST_P(Attack, OneAddressHoldsItsShareOfConnectionsAndSilentOnesAgeOut)
{
    startService({ QStringLiteral("--connections-per-address"), QStringLiteral("50"),
        QStringLiteral("--request-timeout"), QStringLiteral("600"), QStringLiteral("--handshake-timeout"),
        QStringLiteral("600") });
    SilentConnections flood;
    ASSERT_TRUE(flood.open(service->port(), 200)) << std::strerror(errno);
    EXPECT_TRUE(prane::testing::waitUntil([&] { return flood.closed() >= 150; }, 120000)) << flood.closed();
    EXPECT_EQ(statusFrom("127.0.0.2", service->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
        200);
    EXPECT_EQ(flood.closed(), 150);
    ASSERT_EQ(service->stop(), 0);

    // A connection that never sends its first header is closed at the handshake deadline, well before
    // the request timeout.
    startService({ QStringLiteral("--request-timeout"), QStringLiteral("600"), QStringLiteral("--handshake-timeout"),
        QStringLiteral("1") });
    SilentConnections silent;
    ASSERT_TRUE(silent.open(service->port(), 20, "127.0.0.3")) << std::strerror(errno);
    EXPECT_TRUE(prane::testing::waitUntil([&] { return silent.closed() == 20; }, 120000)) << silent.closed();
}

// A body larger than any JSON request is read only from a caller with a valid token, and bodies
// being read at once have a ceiling.
TEST_P(Attack, LargeBodiesWaitForATokenAndForRoom)
{
    startService({ QStringLiteral("--body-megabytes-in-flight"), QStringLiteral("2"), QStringLiteral("--request-timeout"),
        QStringLiteral("600") });
    const Account alice = account(QStringLiteral("alice"));
    const QByteArray upload = "PUT /v1/profile/avatar HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                              "Content-Length: 1400000\r\n";
    // Only the header is sent: a stranger is refused without the body.
    EXPECT_EQ(statusFrom("127.0.0.4", service->port(), upload + "\r\n"), 401);
    EXPECT_EQ(statusFrom("127.0.0.4", service->port(), upload + "Authorization: Bearer " + QByteArray(43, 'A') + "\r\n\r\n"),
        401);
    // Two of alice's uploads at once: the one the service reads first waits for its body and holds its
    // room; the other finds none. Which comes first is the service's to decide.
    SilentConnections first;
    SilentConnections second;
    ASSERT_TRUE(first.open(service->port(), 1, "127.0.0.5", QByteArray("x")));
    ASSERT_TRUE(second.open(service->port(), 1, "127.0.0.6", QByteArray("x")));
    const QByteArray header = upload + "Authorization: Bearer " + alice.token + "\r\n\r\n";
    ASSERT_TRUE(first.greet(header));
    ASSERT_TRUE(second.greet(header));
    const auto refused = [](SilentConnections& upload) { return upload.answered().startsWith("HTTP/1.1 503"); };
    ASSERT_TRUE(prane::testing::waitUntil([&] { return refused(first) || refused(second); }, 120000))
        << first.answered().toStdString() << " / " << second.answered().toStdString();
    SilentConnections& holder = refused(first) ? second : first;
    EXPECT_TRUE(holder.answered().isEmpty()) << holder.answered().toStdString();
    EXPECT_EQ(holder.closed(), 0);
}

// Thousands of TLS handshakes begun and dropped, round after round, leave the service as large as the
// first round did.
TEST_P(Attack, AbandonedTlsHandshakesGiveTheirMemoryBack)
{
    const prane::testing::Certificates certificates;
    const auto pair = certificates.selfSigned(QStringLiteral("service.test"), QStringLiteral("DNS:service.test"));
    ASSERT_TRUE(pair) << "openssl could not make a certificate";
    startService({ QStringLiteral("--tls-certificate"), pair->certificate, QStringLiteral("--tls-key"), pair->key,
                     QStringLiteral("--handshake-timeout"), QStringLiteral("1"), QStringLiteral("--connections-per-address"),
                     QStringLiteral("5000") },
        QString());
    // The first round leaves what any run keeps (the threads' arenas); later rounds add nothing.
    qint64 before = 0;
    for (int round = 0; round < 4; ++round) {
        SilentConnections partial;
        ASSERT_TRUE(partial.open(service->port(), 3000, "127.0.0.7", QByteArray("\x16\x03\x01")))
            << std::strerror(errno);
        ASSERT_TRUE(partial.greet(QByteArray("\x16\x03\x01")));
        ASSERT_TRUE(prane::testing::waitUntil([&] { return partial.closed() == 3000; }, 240000)) << partial.closed();
        if (round == 0)
            before = statusKib(service->processId(), "VmRSS");
    }
    EXPECT_TRUE(prane::testing::waitUntil(
        [&] { return statusKib(service->processId(), "VmRSS") <= before * 3 / 2; }, 60000))
        << before << " KiB before, " << statusKib(service->processId(), "VmRSS") << " KiB after";
}

// A lock held by another process on PostgreSQL ends a request at the lock timeout with 503, and the
// request passes once the lock goes.
TEST_P(Attack, ALockHeldElsewhereEndsARequestInTime)
{
    if (GetParam() != HostedService::Engine::postgresql)
        GTEST_SKIP() << "SQLite waits for another process within its busy timeout";
    startService({ QStringLiteral("--database-lock-timeout"), QStringLiteral("1") });
    const Account alice = account(QStringLiteral("alice"));
    const QStringList storage = service->storageArguments();
    const qsizetype at = storage.indexOf(QStringLiteral("--database"));
    ASSERT_GE(at, 0);
    std::unique_ptr<Database> database = Database::open(storage.value(at + 1).toStdString());
    std::unique_ptr<SqlConnection> holder = database->connect();
    holder->execute("BEGIN");
    holder->execute("LOCK TABLE changes IN ACCESS EXCLUSIVE MODE");
    const HttpTestResponse held = batch(alice, { createOf(lowerId(), QStringLiteral("等鎖")) });
    EXPECT_EQ(held.status, 503) << held.body.toStdString();
    EXPECT_EQ(held.header("Retry-After"), "5");
    holder->execute("ROLLBACK");
    EXPECT_EQ(batch(alice, { createOf(lowerId(), QStringLiteral("鎖放開了")) }).status, 200);
}

}
