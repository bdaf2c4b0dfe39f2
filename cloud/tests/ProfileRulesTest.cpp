// The profile section's, the profile editor's and the sharing page's rules as tables.
#include "cloud/collaboration/ProfileRules.h"

#include <gtest/gtest.h>

namespace prane {
namespace {

    using Object = AccountJSON::Object;
    using Array = AccountJSON::Array;

    // All four flag combinations are listed, so the table fixes the whole rule. The first result
    // is true for ready without pending, the second follows pending, and the third is the opposite
    // of ready.
    TEST(ProfileRules, SectionByStoreState)
    {
        const struct {
            bool ready;
            bool pending;
            ProfileRules::SectionState state;
        } cases[] = {
            { false, false, { false, false, true } },
            { false, true, { false, true, true } },
            { true, false, { true, false, false } },
            { true, true, { false, true, false } },
        };
        // The rows carry no label, so the streamed flags tell which combination failed.
        for (const auto& c : cases)
            EXPECT_EQ(ProfileRules::sectionState(c.ready, c.pending), c.state) << c.ready << c.pending;
    }

    // A card holds the user id, the stored name, and then the two texts to show. Fallbacks go into
    // the shown texts alone: with an empty name the second member stays empty while the third
    // becomes 設定我的 Profile.
    TEST(ProfileRules, CardTextsFallBackForMissingOrEmptyMembers)
    {
        const QString user = QStringLiteral("0d6f3c2a-6b7e-4c53-9e43-5f3a2b1c0d9e");
        // The bio fallback depends on emptiness, not on trimming, so three spaces are kept as they
        // are. A value of another type counts as missing and isn't converted: the number 7 gives
        // an empty user id, not "7".
        const struct {
            const char* name;
            AccountJSON snapshot;
            ProfileRules::Card card;
        } cases[] = {
            { "full profile",
                Object { { QStringLiteral("user_id"), user },
                    { QStringLiteral("profile"),
                        Object { { QStringLiteral("display_name"), QStringLiteral("小安") },
                            { QStringLiteral("bio"), QStringLiteral("喜歡散步") } } } },
                { user, QStringLiteral("小安"), QStringLiteral("小安"), QStringLiteral("喜歡散步") } },
            { "empty texts",
                Object { { QStringLiteral("profile"),
                    Object { { QStringLiteral("display_name"), QString() },
                        { QStringLiteral("bio"), QString() } } } },
                { {}, {}, QStringLiteral("設定我的 Profile"), QStringLiteral("編輯名稱與簡介") } },
            { "blank bio shown as it is",
                Object { { QStringLiteral("profile"),
                    Object { { QStringLiteral("bio"), QStringLiteral("   ") } } } },
                { {}, {}, QStringLiteral("設定我的 Profile"), QStringLiteral("   ") } },
            { "members of other types",
                Object { { QStringLiteral("user_id"), 7 },
                    { QStringLiteral("profile"),
                        Object { { QStringLiteral("display_name"), true }, { QStringLiteral("bio"), 3 } } } },
                { {}, {}, QStringLiteral("設定我的 Profile"), QStringLiteral("編輯名稱與簡介") } },
            { "profile not an object", Object { { QStringLiteral("profile"), QStringLiteral("小安") } },
                { {}, {}, QStringLiteral("設定我的 Profile"), QStringLiteral("編輯名稱與簡介") } },
            { "empty snapshot", Object {},
                { {}, {}, QStringLiteral("設定我的 Profile"), QStringLiteral("編輯名稱與簡介") } },
        };
        for (const auto& c : cases)
            EXPECT_EQ(ProfileRules::card(c.snapshot), c.card) << c.name;
    }

    // The editor takes the stored texts without the card's fallbacks, since a prompt placed in a
    // field would look like something the user had typed. Outer spaces and line breaks come
    // through unchanged.
    TEST(ProfileRules, EditorFieldsComeFromTheProfileOrStayEmpty)
    {
        // A profile that is an array, an absent profile, and a default-constructed snapshot must
        // all give empty fields rather than an error.
        const struct {
            AccountJSON snapshot;
            ProfileRules::Fields fields;
        } cases[] = {
            { Object { { QStringLiteral("profile"),
                  Object { { QStringLiteral("display_name"), QStringLiteral(" 小安 ") },
                      { QStringLiteral("bio"), QStringLiteral("散步\n看書") } } } },
                { QStringLiteral(" 小安 "), QStringLiteral("散步\n看書") } },
            { Object { { QStringLiteral("profile"), Array {} } }, {} },
            { Object {}, {} },
            { AccountJSON(), {} },
        };
        // The pointer from data() is usable here because temporaries live until the whole
        // streaming expression ends.
        for (const auto& c : cases)
            EXPECT_EQ(ProfileRules::editorFields(c.snapshot), c.fields) << c.snapshot.toJson().data();
    }

    TEST(ProfileRules, EditorEnablingByStoreStateAndName)
    {
        // The first result needs a name that isn't blank and neither busy nor pending. The second
        // needs a pending command that is retryable, and the third a pending one that was
        // rejected. Busy blocks the first alone: with all four flags set the other two stay true.
        const struct {
            bool busy;
            bool pending;
            bool rejected;
            bool retryable;
            // Blankness is judged by Unicode, not ASCII: the no-break space, the line separator
            // and the ideographic space together still count as an empty name. The text is UTF-8
            // and is converted before the call.
            const char* name;
            ProfileRules::EditorState state;
        } cases[] = {
            { false, false, false, false, "小安", { true, false, false } },
            { false, false, false, false, " 小安 ", { true, false, false } },
            { false, false, false, false, "", { false, false, false } },
            { false, false, false, false, " \t\n", { false, false, false } },
            { false, false, false, false, "\u00a0\u2028\u3000", { false, false, false } },
            { true, false, false, false, "小安", { false, false, false } },
            { false, true, false, true, "小安", { false, true, false } },
            { false, true, true, true, "小安", { false, true, true } },
            { true, true, true, true, "小安", { false, true, true } },
            // A stored command that could not be read offers only the discard.
            { false, true, true, false, "小安", { false, false, true } },
            // A refusal without a waiting command offers nothing to discard.
            { false, false, true, false, "小安", { true, false, false } },
        };
        for (const auto& c : cases)
            EXPECT_EQ(ProfileRules::editorState(
                          c.busy, c.pending, c.rejected, c.retryable, QString::fromUtf8(c.name)),
                c.state)
                << c.name << c.busy << c.pending << c.rejected << c.retryable;
        // Both arguments matter: changing either one of the pair false, true turns the answer to
        // false.
        EXPECT_TRUE(ProfileRules::retryCloses(false, true));
        EXPECT_FALSE(ProfileRules::retryCloses(true, true));
        EXPECT_FALSE(ProfileRules::retryCloses(false, false));
    }

    TEST(ProfileRules, OneSharingGroupPerFriendInOrder)
    {
        // The four friends cover each gap. Without peer_name the title becomes 好友, but an empty
        // peer_name stays empty, unlike the card's display name. A missing id, or the number 3,
        // gives an empty id, and the friend still keeps its group and its place.
        const AccountJSON snapshot = Object {
            { QStringLiteral("friends"),
                Array {
                    Object { { QStringLiteral("id"), QStringLiteral("f1") },
                        { QStringLiteral("peer_name"), QStringLiteral("小北") } },
                    Object { { QStringLiteral("id"), QStringLiteral("f2") } },
                    Object { { QStringLiteral("peer_name"), QStringLiteral("阿丙") } },
                    Object { { QStringLiteral("id"), 3 }, { QStringLiteral("peer_name"), QString() } },
                } },
        };
        const QList<ProfileRules::SharingGroup> expected {
            { QStringLiteral("小北"), QStringLiteral("f1") },
            { QStringLiteral("好友"), QStringLiteral("f2") },
            { QStringLiteral("阿丙"), QString() },
            { QString(), QString() },
        };
        EXPECT_EQ(ProfileRules::sharingGroups(snapshot), expected);
        // A friends member that is an object instead of an array counts as having no friends.
        EXPECT_TRUE(
            ProfileRules::sharingGroups(Object { { QStringLiteral("friends"), Object {} } }).isEmpty());
        EXPECT_TRUE(ProfileRules::sharingGroups(Object {}).isEmpty());
    }

}
}
