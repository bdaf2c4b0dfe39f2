// Snapshot readers and command builders of the collaboration wire.
#include "cloud/collaboration/CollaborationWire.h"
#include "cloud/collaboration/FriendItem.h"

#include "cloud/tests/ReplicaStates.h"
#include "planner-core/CloudEvent.h"

#include <gtest/gtest.h>

namespace prane {
namespace {

    namespace Wire = CollaborationWire;

    using testing::json;

    // Each reader takes JSON of unknown shape and falls back rather than failing: a missing or
    // wrongly typed member gives nullopt, an empty string, an empty list or a default profile,
    // depending on the reader.
    TEST(CollaborationWire, Readers)
    {
        // One snapshot holds both good and wrong shapes. `friends` is an array as expected, while
        // `events` is an object, `invitations` is a string, `bio` is a number and `n` is null, so
        // a single wrong member must not spoil the reading of its neighbours.
        const AccountJSON snapshot = json(R"({"user_id":"u1","friends":[{"id":"f"}],"events":{},
            "invitations":"none","profile":{"display_name":"Ann","bio":3},"n":null,"t":"x"})");
        struct TextCase {
            const char* key;
            std::optional<QString> expected;
        };
        // Only a JSON string counts as text. Null, a missing key, an array and an object all give
        // the same nullopt, so a caller of `text` cannot tell absent from mistyped.
        for (const TextCase& test : QList<TextCase> { { "t", QStringLiteral("x") }, { "n", std::nullopt },
                 { "missing", std::nullopt }, { "friends", std::nullopt }, { "profile", std::nullopt } }) {
            SCOPED_TRACE(test.key);
            EXPECT_EQ(Wire::text(snapshot, QString::fromLatin1(test.key)), test.expected);
            // `textOrEmpty` must agree with `text` in every row, with nullopt turned into an empty
            // string.
            EXPECT_EQ(Wire::textOrEmpty(snapshot, QString::fromLatin1(test.key)),
                test.expected.value_or(QString()));
        }
        // The list readers accept arrays only: the one-entry array gives size 1, while the object
        // under `events` and the string under `invitations` both read as empty lists.
        EXPECT_EQ(Wire::friends(snapshot).size(), 1);
        EXPECT_TRUE(Wire::events(snapshot).isEmpty());
        EXPECT_TRUE(Wire::invitations(snapshot).isEmpty());
        EXPECT_EQ(Wire::userID(snapshot), QStringLiteral("u1"));
        // A number is not converted to text, so `5` gives no user ID rather than "5".
        EXPECT_EQ(Wire::userID(json(R"({"user_id":5})")), std::nullopt);
        // The profile's fields are read independently: the numeric `bio` becomes empty while the
        // display name "Ann" is kept.
        EXPECT_EQ(Wire::profile(snapshot), (Wire::Profile { QStringLiteral("Ann"), QString() }));
        EXPECT_EQ(Wire::profile(json("{}")), Wire::Profile {});
        EXPECT_EQ(Wire::profile(json(R"({"profile":[]})")), Wire::Profile {});
        // The root itself may have the wrong type; looking up a member in an array finds nothing.
        EXPECT_TRUE(Wire::friends(json("[]")).isEmpty());

        struct ResultCase {
            const char* answer;
            std::optional<Wire::InvitationResult> expected;
        };
        // The token is required and the target is optional. A missing or numeric `target_id`
        // becomes an empty string and the result still stands, but a missing or numeric token
        // makes the whole result nullopt.
        for (const ResultCase& test : QList<ResultCase> {
                 { R"({"token":"CODE","target_id":"i1"})", Wire::InvitationResult { "CODE", "i1" } },
                 { R"({"token":"CODE"})", Wire::InvitationResult { "CODE", "" } },
                 { R"({"token":"CODE","target_id":4})", Wire::InvitationResult { "CODE", "" } },
                 { R"({"token":1,"target_id":"i1"})", std::nullopt }, { "{}", std::nullopt } }) {
            SCOPED_TRACE(test.answer);
            EXPECT_EQ(Wire::invitationResult(json(test.answer)), test.expected);
        }
        EXPECT_EQ(Wire::inviterName(json(R"({"inviter_name":"Bo"})")), QStringLiteral("Bo"));
        EXPECT_EQ(Wire::inviterName(json(R"({"inviter_name":null})")), std::nullopt);
        // The name limit is 40 characters, inclusive, and a longer name is refused whole, not
        // shortened. The character used takes one QString unit but three bytes in UTF-8, so 40 of
        // them make 120 bytes; a limit counted in bytes would fail here.
        EXPECT_EQ(Wire::inviterName(AccountJSON::Object { { QStringLiteral("inviter_name"), QString(40, u'名') } }),
            QString(40, u'名'));
        EXPECT_EQ(Wire::inviterName(AccountJSON::Object { { QStringLiteral("inviter_name"), QString(41, u'名') } }),
            std::nullopt);
        EXPECT_EQ(Wire::kind(json(R"({"kind":"invite"})")), QStringLiteral("invite"));
        EXPECT_EQ(Wire::kind(AccountJSON()), QString());
    }

    TEST(CollaborationWire, Builders)
    {
        // The offset and the short fraction are deliberate: 11:30:00.25 at +08:00 must be sent as
        // 03:30:00.250Z, in UTC and with three decimals.
        const Date at = *CloudEvent::parseTimestamp(QStringLiteral("2026-09-13T11:30:00.25+08:00"));
        const AccountJSON event = json(R"({"id":"e1","version":"3","title":"x"})");
        // The version is a number here. `declineEvent` reads it as text, so this entry must yield
        // an empty `base_version`, not "3".
        const AccountJSON eventWithoutVersion = json(R"({"id":"e2","version":3})");
        struct Case {
            const char* name;
            AccountJSON::Object built;
            const char* expected;
        };
        // Two ways of copying from an entry are fixed here. The event commands read ID and version
        // as text, so an empty entry gives two empty strings. `revokeInvite` and `leaveFriend`
        // pass the JSON value on unchanged: ID 7 stays the number 7, version 4 stays 4, and a
        // missing member becomes null. The title " Tea " keeps its spaces, so trimming is left to
        // the caller.
        const QList<Case> cases {
            { "propose", Wire::proposeEvent("f1", " Tea ", "", at, "Asia/Taipei"),
                R"({"kind":"propose_event","target_id":"f1","title":" Tea ","note":"",
                    "scheduled_at":"2026-09-13T03:30:00.250Z","timezone":"Asia/Taipei"})" },
            { "accept", Wire::acceptEvent(event),
                R"({"kind":"accept_event","target_id":"e1","base_version":"3"})" },
            { "decline", Wire::declineEvent(eventWithoutVersion),
                R"({"kind":"decline_event","target_id":"e2","base_version":""})" },
            { "cancel", Wire::cancelEvent("e3", "9"),
                R"({"kind":"cancel_event","target_id":"e3","base_version":"9"})" },
            { "accept by id", Wire::acceptEvent("e4", ""),
                R"({"kind":"accept_event","target_id":"e4","base_version":""})" },
            { "decline by id", Wire::declineEvent("e5", "1"),
                R"({"kind":"decline_event","target_id":"e5","base_version":"1"})" },
            { "cancel entry", Wire::cancelEvent(json("{}")),
                R"({"kind":"cancel_event","target_id":"","base_version":""})" },
            { "invite", Wire::invite(true), R"({"kind":"invite","share_schedule":true})" },
            { "accept friend", Wire::acceptFriend("CODE", false),
                R"({"kind":"accept_friend","token":"CODE","share_schedule":false})" },
            { "revoke", Wire::revokeInvite(json(R"({"id":"i1","x":1})")),
                R"({"kind":"revoke_invite","target_id":"i1"})" },
            { "revoke without id", Wire::revokeInvite(json(R"({"x":1})")),
                R"({"kind":"revoke_invite","target_id":null})" },
            { "revoke numeric id", Wire::revokeInvite(json(R"({"id":7})")),
                R"({"kind":"revoke_invite","target_id":7})" },
            { "leave", Wire::leaveFriend(json(R"({"id":"f1","version":4,"peer_name":"B"})")),
                R"({"kind":"leave_friend","target_id":"f1","base_version":4})" },
            { "leave without version", Wire::leaveFriend(json(R"({"id":"f1"})")),
                R"({"kind":"leave_friend","target_id":"f1","base_version":null})" },
            { "profile", Wire::updateProfile("Ann", ""),
                R"({"kind":"update_profile","display_name":"Ann","bio":""})" },
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            EXPECT_EQ(AccountJSON(test.built), json(test.expected));
            // The builders do not assign an operation ID, so whoever sends a command cannot count
            // on finding one in it.
            EXPECT_FALSE(test.built.contains(QStringLiteral("operation_id")));
        }
    }

    TEST(FriendItem, Identity)
    {
        struct Case {
            const char* entry;
            QString id;
        };
        // `id()` is empty for everything but a string ID, even when the entry is not an object,
        // while `value` keeps the entry exactly as it came. An empty ID therefore does not say
        // whether the ID was blank, missing or mistyped.
        for (const Case& test :
            QList<Case> { { R"({"id":"a","version":1})", "a" }, { R"({"id":""})", "" }, { R"({"id":3})", "" },
                { R"({"id":null})", "" }, { R"({"name":"x"})", "" }, { R"("a")", "" }, { "[]", "" } }) {
            SCOPED_TRACE(test.entry);
            const FriendItem item(json(test.entry));
            EXPECT_EQ(item.id(), test.id);
            EXPECT_EQ(item.value, json(test.entry));
        }
        // Entries with a repeated ID are both kept. They share the ID "a" but differ in `n`, and
        // equality takes that difference into account, so a changed entry is not mistaken for the
        // same one.
        const QList<FriendItem> items
            = FriendItem::items(json(R"([{"id":"a","n":1},{"id":"a","n":2}])").arrayValue().value());
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].id(), items[1].id());
        EXPECT_FALSE(items[0] == items[1]);
    }

}
}
