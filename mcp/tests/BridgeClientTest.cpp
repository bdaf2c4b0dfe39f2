/*
 * Drives BridgeClient::exchange against a StandInPlanner, whose handler in each test decides what
 * the peer does with the one request it gets. The handler runs while the test's own thread is held
 * inside exchange, so the two sides share only atomic flags and the data file path. Between them
 * the tests end an exchange by a complete line, by the size limit, by the deadline and by a cancel
 * descriptor, and compare the outcome reported.
 */
#include "mcp/BridgeClient.h"
#include "mcp/tests/StandInPlanner.h"
#include "testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <sys/eventfd.h>

using namespace prane;
using namespace prane::testing;

namespace {

using BridgeClock = std::chrono::steady_clock;

QString bridgeDataFile()
{
    return makeTemporaryFolder(QStringLiteral("mcp-bridge")) + QStringLiteral("/planner.json");
}

}

// The reply is read whole however it is cut, up to its first newline, and only up to replyLimit:
// a peer that sends more without a newline is cut off there instead of filling memory.
TEST(BridgeClient, ReadsTheReplyLineInPiecesAndNoMoreThanTheLimit)
{
    // The newline follows at offset 3,145,745. With pieces of 4,093 bytes it falls in the 769th
    // and last, which starts at 3,143,424, so "after the line" is sent in the same piece and has
    // to be left out of the reply.
    QByteArray line(3 * 1024 * 1024 + 17, 'r');
    // Markers among the r's (offset 0 gives a, 997 gives j, 1994 gives s) make a lost or misplaced
    // piece show in the comparison.
    for (qsizetype index = 0; index < line.size(); index += 997)
        line[index] = char('a' + index % 26);
    const struct {
        const char* name;
        QByteArray sent; // in pieces of 4,093 bytes
        BridgeClient::Outcome outcome;
        QByteArray reply;
    } cases[] = {
        { "a long line in pieces", line + "\nafter the line", BridgeClient::Outcome::replied, line },
        { "exactly the limit", QByteArray(BridgeClient::replyLimit, 'x') + '\n',
            BridgeClient::Outcome::replied, QByteArray(BridgeClient::replyLimit, 'x') },
        { "one byte over the limit", QByteArray(BridgeClient::replyLimit + 1, 'x') + '\n',
            BridgeClient::Outcome::oversized, {} },
        { "no newline at all", QByteArray(3 * BridgeClient::replyLimit, 'x'),
            BridgeClient::Outcome::oversized, {} },
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString dataFile = bridgeDataFile();
        StandInPlanner planner(dataFile, [&](int connection, const QByteArray&) {
            // A failed send just ends the handler: in the oversized cases the client may hang up
            // while pieces are still to go.
            for (qsizetype at = 0; at < testCase.sent.size(); at += 4093) {
                if (!sendAll(connection, testCase.sent.mid(at, 4093)))
                    return;
            }
        });
        ASSERT_TRUE(planner.listening());
        const BridgeClient::Exchange exchange
            = BridgeClient(dataFile, std::chrono::seconds(60)).exchange("{}");
        EXPECT_EQ(exchange.outcome, testCase.outcome);
        // In the oversized cases the expected reply is empty: what was read before the limit is
        // not handed on as if it were a line.
        EXPECT_TRUE(exchange.reply == testCase.reply);
    }
}

// A peer that keeps sending a byte at a time, never a newline, is ready at every look: the exchange
// still ends at its deadline. So does one that sends nothing.
TEST(BridgeClient, EndsAtTheDeadlineWhateverThePeerDoes)
{
    for (const bool trickling : { true, false }) {
        SCOPED_TRACE(trickling ? "trickling" : "silent");
        const QString dataFile = bridgeDataFile();
        std::atomic<bool> done = false;
        StandInPlanner planner(dataFile, [&](int connection, const QByteArray&) {
            const BridgeClock::time_point giveUp = BridgeClock::now() + std::chrono::seconds(30);
            while (!done && BridgeClock::now() < giveUp) {
                // With a pause of 200 µs after each byte, at most about 1,500 bytes arrive in 300
                // ms. The long line above is accepted at over 3 million, so here the deadline ends
                // the exchange and not the size limit.
                if (trickling && !sendAll(connection, "x"))
                    return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        ASSERT_TRUE(planner.listening());
        const BridgeClock::time_point start = BridgeClock::now();
        const BridgeClient::Exchange exchange
            = BridgeClient(dataFile, std::chrono::milliseconds(300)).exchange("{}");
        const auto took = BridgeClock::now() - start;
        // Set before the checks, so that the handler leaves its loop now rather than at its own 30
        // s limit.
        done = true;
        EXPECT_EQ(exchange.outcome, BridgeClient::Outcome::noReply);
        EXPECT_GE(took, std::chrono::milliseconds(300));
        // Far below the 30 s the peer would go on for, however loaded the machine.
        EXPECT_LT(took, std::chrono::seconds(15));
    }
}

TEST(BridgeClient, ACancelSignalEndsTheWaitForTheReply)
{
    const QString dataFile = bridgeDataFile();
    std::atomic<bool> reached = false;
    std::atomic<bool> done = false;
    StandInPlanner planner(dataFile, [&](int, const QByteArray& request) {
        // The comparison has no newline in it: the handler is given the request without its line
        // end.
        reached = request == "{\"operation\":\"status\"}";
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(planner.listening());
    // The counter starts at 0, so the descriptor is not readable, and cancels nothing, until the
    // thread below writes to it.
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    std::thread canceller([&] {
        const BridgeClock::time_point giveUp = BridgeClock::now() + std::chrono::seconds(30);
        // Waiting for the request to arrive puts the cancellation in the wait for the reply, not
        // in connecting or sending. The 30 s limit, shorter than the client's 60 s, lets the test
        // end even if the request never comes.
        while (!reached && BridgeClock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // An eventfd takes writes of exactly eight bytes; adding 1 to the counter makes it
        // readable.
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(cancel, &one, sizeof one), ssize_t(sizeof one));
    });
    const BridgeClient::Exchange exchange
        = BridgeClient(dataFile, std::chrono::seconds(60))
              .exchange("{\"operation\":\"status\"}", cancel);
    canceller.join();
    done = true;
    ::close(cancel);
    EXPECT_TRUE(reached);
    EXPECT_EQ(exchange.outcome, BridgeClient::Outcome::cancelled);
}
