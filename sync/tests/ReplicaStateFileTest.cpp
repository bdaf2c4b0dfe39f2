/*
 * Passes ReplicaStateFile contents through encode, decode and check in memory and compares what
 * comes back. Two kinds of refusal are kept apart: decode throws JSONDecodingError when a member
 * is missing or of the wrong kind, while check throws ReplicaError when well-formed values break a
 * rule or belong to another account. The refusal tests start from fullContent and alter one copy
 * per case, so a failing case points at what it altered. The account constants and JSON builders
 * come from ReplicaTestSupport and must match what check is given.
 */
#include "sync/ReplicaStateFile.h"
#include "planner-core/DesktopCloudState.h"
#include "planner-core/Planner.h"
#include "planner-core/PlannerFile.h"
#include "sync/ReplicaError.h"
#include "sync/tests/ReplicaTestSupport.h"
#include "wire/Error.h"

#include <gtest/gtest.h>

#include <limits>

namespace prane {
namespace {

    using namespace ReplicaTestSupport;

    // The ids are new on each call, so two results never compare equal: a test has to keep one
    // result and compare against that. logs stays unset, which leaves the events and activities
    // inside the state itself.
    ReplicaStateFile::Content fullContent()
    {
        // This local hides the helper of the same name, which is why the calls below spell out
        // ReplicaTestSupport::event.
        const QString event = newID();
        const QString activity = newID();
        ReplicaStateFile::Content content;
        // The initializer is positional: user, device, generation, events, outbox, cursor. One
        // batch has an error code and the other has none, so both shapes of the optional member
        // are covered.
        content.state
            = ReplicaState { userID, deviceID, generation, { { event, ReplicaTestSupport::event(event) } },
                  { { newID(), batchBody(newID(), { newID() }), QStringLiteral("needs_resolution"),
                        QStringLiteral("EVENT_ENDED") },
                      { newID(), batchBody(newID(), { newID() }), QStringLiteral("pending"), std::nullopt } },
                  QStringLiteral("c/1=") };
        content.state.activities.insert(activity, Object { { "id", activity }, { "action", "edit" } });
        // This is 9223372036854775807, which a double would round to 9223372036854775808, so the
        // round trip is equal only if the sequence is carried exactly.
        content.state.sequence = std::numeric_limits<std::int64_t>::max();
        content.state.lastSyncComplete = true;
        // The staged event has the same id as the one in the state, so the two sets must be stored
        // apart and not merged.
        content.snapshot = SnapshotStage { newID(), QStringLiteral("p2"),
            { { event, ReplicaTestSupport::event(event) } } };
        return content;
    }

    TEST(ReplicaStateFile, WrittenStateReadsBackEqual)
    {
        const ReplicaStateFile::Content full = fullContent();
        EXPECT_EQ(ReplicaStateFile::decode(ReplicaStateFile::encode(full)), full);

        // Absent optional members are left out of the file and read back absent.
        ReplicaStateFile::Content fresh;
        // No cursor here, no snapshot on the content and no error code on the batch below: these
        // are the three names searched for in the bytes.
        fresh.state = ReplicaState { userID, deviceID, generation, {}, {}, std::nullopt };
        fresh.state.outbox.append(
            { newID(), batchBody(newID(), { newID() }), QStringLiteral("pending"), std::nullopt });
        const QByteArray bytes = ReplicaStateFile::encode(fresh);
        EXPECT_FALSE(bytes.contains("\"cursor\""));
        EXPECT_FALSE(bytes.contains("\"snapshot\""));
        EXPECT_FALSE(bytes.contains("\"errorCode\""));
        EXPECT_FALSE(bytes.contains('\n'));
        EXPECT_EQ(ReplicaStateFile::decode(bytes), fresh);
    }

    // The replica compares a batch offered again with its stored copy, so a body must read back
    // equal after the planner file and the state file, whatever its numbers and texts hold.
    TEST(ReplicaStateFile, PlannerBatchBodyComparesEqualAfterBothFiles)
    {
        const QString batchID = newID();
        // Replaces the timezone, whose name holds slashes, and adds a payload with characters that
        // JSON escapes, an emoji outside the 16-bit range, a fraction, a whole number, and 1e21,
        // which is too large for a 64-bit integer.
        const AccountJSON body = with(
            with(batchBody(batchID, { newID() }), "timezone", "America/Argentina/Buenos_Aires"), "payload",
            Object { { "note", "一/二 \"引號\" \\ é 😀" }, { "lat", 25.0330001 }, { "count", 3 },
                { "big", 1e21 } });

        Planner planner;
        // A linked planner is stored in format 4.
        planner.version = 4;
        planner.cloud = DesktopCloudState { userID, deviceID, generation, {},
            { DesktopBatch { batchID, body, std::nullopt } } };
        const Planner read = PlannerFile::decode(PlannerFile::encode(planner));
        // Stops the test before the optional and the first batch are read below.
        ASSERT_TRUE(read.cloud && read.cloud->outbox.size() == 1);
        const AccountJSON fromPlanner = read.cloud->outbox.first().body;

        ReplicaStateFile::Content content;
        content.state = ReplicaState { userID, deviceID, generation, {}, {}, std::nullopt };
        content.state.outbox.append({ batchID, body, QStringLiteral("pending"), std::nullopt });
        const auto stored = ReplicaStateFile::decode(ReplicaStateFile::encode(content));
        // Compared with the planner's copy and then with the original, since the first comparison
        // alone would also pass if both files altered the body in the same way.
        EXPECT_EQ(stored.state.outbox.first().body, fromPlanner);
        EXPECT_EQ(stored.state.outbox.first().body, body);
    }

    TEST(ReplicaStateFile, RequiredMembersAndKinds)
    {
        ReplicaStateFile::Content content = fullContent();
        // Within the doubles that AccountJSON holds.
        content.state.sequence = 7;
        const QByteArray good = ReplicaStateFile::encode(content);
        // Each case edits this parsed copy and writes it out again. The last expectation of the
        // test takes the same route with only optional members removed and must decode, so the
        // failures above it come from the edited member and not from the detour through
        // AccountJSON.
        const AccountJSON json = AccountJSON::parse(good);
        for (const char* key : { "version", "userID", "deviceID", "generation", "events", "activities",
                 "outbox", "sequence", "lastSyncComplete" }) {
            EXPECT_THROW(ReplicaStateFile::decode(without(json, key).toJson()), JSONDecodingError) << key;
        }
        // An empty array or object of the wrong kind is still refused, and 1 does not pass for
        // true. The sequence appears twice because 1.5 is a number but not a whole one, while "3"
        // is text. The cursor may be absent, but not a number.
        const struct {
            const char* key;
            AccountJSON value;
        } wrongKinds[] = {
            { "version", "1" },
            { "sequence", 1.5 },
            { "sequence", "3" },
            { "cursor", 3 },
            { "events", Array() },
            { "lastSyncComplete", 1 },
            { "outbox", Object() },
            { "snapshot", "s" },
        };
        for (const auto& c : wrongKinds)
            EXPECT_THROW(ReplicaStateFile::decode(with(json, c.key, c.value).toJson()), JSONDecodingError)
                << c.key;
        // Broken syntax surfaces as the same exception type as a wrong member.
        EXPECT_THROW(ReplicaStateFile::decode("{"), JSONDecodingError);
        // Optional members may be missing.
        EXPECT_NO_THROW(ReplicaStateFile::decode(without(without(json, "cursor"), "snapshot").toJson()));
    }

    TEST(ReplicaStateFile, InvariantsOfAStoredState)
    {
        const auto full = fullContent();
        // Copies the full content for each row, so no change leaks into the next one. The
        // parameter is auto because every row passes its own lambda.
        const auto changed = [&](auto change) {
            auto content = full;
            change(content);
            return content;
        };
        // An empty expected case means the content is accepted. The user and device rows change
        // only the letter case, so they hold the comparison of ids to exact text.
        const struct {
            const char* name;
            ReplicaStateFile::Content content;
            std::optional<ReplicaError::Case> expected;
        } cases[] = {
            { "as written", full, std::nullopt },
            // The version is tested before the account.
            { "version 2, other user", changed([](auto& c) {
                 c.state.version = 2;
                 c.state.userID = "x";
             }),
                ReplicaError::unsupportedVersion },
            { "other user", changed([](auto& c) { c.state.userID = c.state.userID.toUpper(); }),
                ReplicaError::accountMismatch },
            { "other device", changed([](auto& c) { c.state.deviceID = c.state.deviceID.toLower(); }),
                ReplicaError::accountMismatch },
            { "other generation", changed([](auto& c) { c.state.generation = "gen-2"; }),
                ReplicaError::accountMismatch },
            { "negative sequence", changed([](auto& c) { c.state.sequence = -1; }),
                ReplicaError::invalidData },
            { "repeated batch id", changed([](auto& c) { c.state.outbox[1] = c.state.outbox[0]; }),
                ReplicaError::invalidData },
            { "unknown batch state", changed([](auto& c) { c.state.outbox[1].state = "sent"; }),
                ReplicaError::invalidData },
            { "accepted batch", changed([](auto& c) { c.state.outbox[1].state = "accepted"; }),
                std::nullopt },
            { "numeric batch generation", changed([](auto& c) {
                 c.state.outbox[1].body = with(c.state.outbox[1].body, "data_generation", 1);
             }),
                ReplicaError::invalidData },
            { "batch of another generation", changed([](auto& c) {
                 // Still a string, unlike the row above, but different from the generation of the
                 // state that holds the batch.
                 c.state.outbox[0].body = with(c.state.outbox[0].body, "data_generation", "g");
             }),
                ReplicaError::invalidData },
            { "stage id not a UUID", changed([](auto& c) { c.snapshot->id = "../../x"; }),
                ReplicaError::invalidData },
        };
        for (const auto& c : cases) {
            // Declared inside the loop so that a case caught for one row cannot stand in for the
            // next.
            std::optional<ReplicaError::Case> error;
            try {
                // These are the constants fullContent was built with, so only a row's own change
                // can cause a mismatch.
                ReplicaStateFile::check(c.content, userID, deviceID, generation);
            } catch (const ReplicaError& failure) {
                error = failure.errorCase();
            }
            // Comparing optionals covers both directions: an unexpected refusal and a missing one.
            // An exception of another type is not caught and ends the test at that row.
            EXPECT_EQ(error, c.expected) << c.name;
        }
    }

}
}
