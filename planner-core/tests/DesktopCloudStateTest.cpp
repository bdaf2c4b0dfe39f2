/*
 * Checks which desktop cloud states validate accepts and how event ids are gathered from the
 * outbox. Each validation case takes a fresh state from validState and changes it alone, so the
 * cases don't depend on each other. body and operationsFor build the batch contents for both
 * tests.
 */
#include "planner-core/DesktopCloudState.h"
#include "planner-core/PlannerError.h"

#include <gtest/gtest.h>

#include <functional>

using namespace prane;

namespace {

// In upper case, so that toLower gives a different string for the same UUID.
const QString generation = QStringLiteral("6A2F41A3-C54C-4F3D-9A2B-1C2D3E4F5A6B");
const QString batchID = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Sets no batch_id, so a state that passes shows that the batch's own id is not held against one.
AccountJSON body(const AccountJSON& dataGeneration, const AccountJSON& operations)
{
    return AccountJSON(
        AccountJSON::Object { { "data_generation", dataGeneration }, { "operations", operations } });
}

AccountJSON operationsFor(const char* eventID)
{
    return AccountJSON::Array { AccountJSON::Object { { "event_id", eventID } } };
}

// Uses the UUID in both letter cases, which shows that the check for a UUID takes either, although
// the generation of a batch must match exactly.
DesktopCloudState validState()
{
    return { generation.toLower(), generation, generation, {},
        { DesktopBatch { batchID, body(generation, operationsFor("e1")), std::nullopt } }, 1 };
}

}

TEST(DesktopCloudState, Validation)
{
    const struct {
        const char* name;
        std::function<void(DesktopCloudState&)> change;
        bool valid;
    } cases[] = {
        { "valid", [](DesktopCloudState&) {}, true },
        { "empty outbox", [](DesktopCloudState& s) { s.outbox.clear(); }, true },
        { "batch id differs from batch_id", [](DesktopCloudState&) {}, true },
        { "marker 0", [](DesktopCloudState& s) { s.validateMarker = 0; }, false },
        { "marker 2", [](DesktopCloudState& s) { s.validateMarker = 2; }, false },
        { "user not a UUID", [](DesktopCloudState& s) { s.userID = "me"; }, false },
        { "device with braces", [](DesktopCloudState& s) { s.deviceID = "{" + generation + "}"; }, false },
        { "duplicate batch", [](DesktopCloudState& s) { s.outbox.append(s.outbox.first()); }, false },
        { "batch id not a UUID", [](DesktopCloudState& s) { s.outbox[0].id = "batch"; }, false },
        { "numeric generation",
            [](DesktopCloudState& s) { s.outbox[0].body = body(AccountJSON(1), operationsFor("e1")); },
            false },
        { "other generation",
            [](DesktopCloudState& s) { s.outbox[0].body = body(generation.toLower(), operationsFor("e1")); },
            false },
        { "no operations",
            [](DesktopCloudState& s) { s.outbox[0].body = body(generation, AccountJSON::Array {}); }, false },
        { "operations without string event ids",
            [](DesktopCloudState& s) {
                s.outbox[0].body
                    = body(generation, AccountJSON::Array { AccountJSON::Object { { "event_id", 5 } } });
            },
            false },
    };
    for (const auto& entry : cases) {
        DesktopCloudState state = validState();
        entry.change(state);
        if (entry.valid) {
            EXPECT_NO_THROW(state.validate()) << entry.name;
        } else {
            // An error of another type is not caught here and fails the test through the
            // framework.
            try {
                state.validate();
                ADD_FAILURE() << entry.name;
            } catch (const DesktopSyncError& error) {
                EXPECT_EQ(error, DesktopSyncError::malformed) << entry.name;
            }
        }
    }
}

TEST(DesktopCloudState, EventIDsTakeOnlyStringMembersOfObjects)
{
    const AccountJSON operations = AccountJSON::parse(
        R"({"operations": [{"event_id": "a"}, {"event_id": 5}, "a", {"event_id": "a"}, {"other": "b"}]})");
    // The number, the bare string and the object without event_id are passed over, and the second
    // "a" folds into the set.
    EXPECT_EQ(DesktopBatch::eventIDs(operations), QSet<QString> { "a" });
    // An object in place of the array gives no ids rather than an error.
    EXPECT_TRUE(DesktopBatch::eventIDs(AccountJSON::parse(R"({"operations": {"event_id": "a"}})")).isEmpty());

    DesktopCloudState state = validState();
    // A batch marked "REJECTED" still counts: its e2 joins e1.
    state.outbox.append(
        DesktopBatch { batchID.toUpper(), body(generation, operationsFor("e2")), "REJECTED" });
    EXPECT_EQ(state.pendingEventIDs(), (QSet<QString> { "e1", "e2" }));
}
