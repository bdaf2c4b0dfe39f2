/*
 * Checks the composer's decisions as plain functions, with no widgets: which participants are
 * offered, which texts and rows appear, and when saving is blocked. Most rules take a friend ID,
 * where empty means a personal event, and an optional ComposerSpace, where nullopt means there is
 * no shared space. The tests start from one space with four friend entries of varying completeness
 * and change single fields of a copy, so that a result can be traced to one condition.
 */
#include "cloud/composer/ComposerRules.h"
#include "cloud/collaboration/CollaborationWire.h"
#include "ui-kit/pickers/ChoiceWheel.h"

#include <gtest/gtest.h>

using namespace prane;
using namespace prane::ComposerRules;

namespace {

ComposerSpace spaceWithFriends()
{
    // The entries cover the gaps a snapshot can have: complete, without a name, with a numeric ID,
    // and with a null name and no ID.
    ComposerSpace space;
    space.snapshot = AccountJSON::parse(R"({"friends":[
        {"id":"f1","peer_name":"小安"},
        {"id":"f2"},
        {"id":7,"peer_name":"阿明"},
        {"peer_name":null}
    ]})");
    space.ready = true;
    return space;
}

// Flattens each choice to "label=value", so one list comparison checks labels, values and order
// together. An empty value shows as a trailing equals sign.
QStringList texts(const QList<Choice>& choices)
{
    QStringList result;
    for (const Choice& choice : choices)
        result.append(choice.label + QLatin1Char('=') + choice.value);
    return result;
}

TEST(ComposerRules, ParticipantChoicesAndTexts)
{
    EXPECT_EQ(texts(participantChoices(std::nullopt)), QStringList { QStringLiteral("自己 · 私人行程=") });
    // A space whose snapshot was never filled offers the same single personal choice as no space
    // at all.
    EXPECT_EQ(
        texts(participantChoices(ComposerSpace {})), QStringList { QStringLiteral("自己 · 私人行程=") });
    // Label and value fall back separately, and no entry is dropped. ID 7 is not text, so that
    // friend keeps the name but gets an empty value; a missing or null name becomes the general
    // word for friend.
    EXPECT_EQ(texts(participantChoices(spaceWithFriends())),
        (QStringList { QStringLiteral("自己 · 私人行程="), QStringLiteral("小安=f1"),
            QStringLiteral("好友=f2"), QStringLiteral("阿明="), QStringLiteral("好友=") }));
    ComposerSpace noArray;
    noArray.snapshot = AccountJSON::parse(R"({"friends":{"id":"f1"}})");
    // An object under `friends` is not searched for entries, which leaves just the personal
    // choice.
    EXPECT_EQ(participantChoices(noArray).size(), 1);

    // The friend ID alone selects the action and button texts; the space serves only to look up a
    // name. That is why "f2" without a name, "f9" that is not in the list and "f1" without a space
    // all read the same.
    const struct {
        QString friendID;
        std::optional<ComposerSpace> space;
        QString text;
        QString action;
        QString button;
    } cases[] = {
        { {}, std::nullopt, QStringLiteral("參與者：自己"), QStringLiteral("＋ 邀請好友"),
            QStringLiteral("儲存安排") },
        { QStringLiteral("f1"), spaceWithFriends(), QStringLiteral("與小安一起"), QStringLiteral("變更"),
            QStringLiteral("邀請好友參與") },
        { QStringLiteral("f2"), spaceWithFriends(), QStringLiteral("與好友一起"), QStringLiteral("變更"),
            QStringLiteral("邀請好友參與") },
        { QStringLiteral("f9"), spaceWithFriends(), QStringLiteral("與好友一起"), QStringLiteral("變更"),
            QStringLiteral("邀請好友參與") },
        { QStringLiteral("f1"), std::nullopt, QStringLiteral("與好友一起"), QStringLiteral("變更"),
            QStringLiteral("邀請好友參與") },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(participantText(c.friendID, c.space), c.text) << c.friendID.toStdString();
        EXPECT_EQ(participantActionText(c.friendID), c.action);
        EXPECT_EQ(mainButtonText(c.friendID), c.button);
        // Saving and going on to the next entry is offered for personal events only.
        EXPECT_EQ(offersSaveAndNext(c.friendID), c.friendID.isEmpty());
    }
}

TEST(ComposerRules, SaveDisabled)
{
    const ComposerSpace ready = spaceWithFriends();
    // Each variant differs from the ready space in one field, so a proposal blocked in its row is
    // blocked by that field alone.
    ComposerSpace loading = ready;
    loading.ready = false;
    ComposerSpace busy = ready;
    busy.busy = true;
    ComposerSpace pending = ready;
    // The waiting command is an invitation, not a proposal: a pending command of another kind
    // blocks a new proposal too.
    pending.pending
        = AccountJSON(AccountJSON::Object { { QStringLiteral("kind"), QStringLiteral("invite") } });
    const QString friendID = QStringLiteral("f1");
    // The title and the saving flag matter in both modes, the space only once a friend is chosen;
    // a busy space leaves a personal save enabled. The blank title includes U+3000, the
    // ideographic space, which must be trimmed like ASCII whitespace, while " 洗 " still has one
    // character left and passes.
    const struct {
        const char* name;
        bool saving;
        QString title;
        QString friendID;
        std::optional<ComposerSpace> space;
        bool disabled;
    } cases[] = {
        { "personal, signed out", false, QStringLiteral("洗澡"), {}, std::nullopt, false },
        { "personal, space busy", false, QStringLiteral("洗澡"), {}, busy, false },
        { "saving", true, QStringLiteral("洗澡"), {}, std::nullopt, true },
        { "empty title", false, {}, {}, std::nullopt, true },
        { "blank title", false, QStringLiteral(" \n\u3000\t"), {}, std::nullopt, true },
        { "one character", false, QStringLiteral(" 洗 "), {}, std::nullopt, false },
        { "proposal, ready", false, QStringLiteral("吃飯"), friendID, ready, false },
        { "proposal, no space", false, QStringLiteral("吃飯"), friendID, std::nullopt, true },
        { "proposal, not loaded", false, QStringLiteral("吃飯"), friendID, loading, true },
        { "proposal, busy", false, QStringLiteral("吃飯"), friendID, busy, true },
        { "proposal, pending", false, QStringLiteral("吃飯"), friendID, pending, true },
        { "proposal, blank title", false, QStringLiteral(" "), friendID, ready, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(saveDisabled(c.saving, c.title, c.friendID, c.space), c.disabled) << c.name;
}

TEST(ComposerRules, ConditionalRows)
{
    const Date now(800000000);
    // The boundary is inclusive: a time equal to now counts as past, and one millisecond later
    // does not.
    EXPECT_FALSE(showsPastToggle({}, now.addingSeconds(0.001), now));
    EXPECT_TRUE(showsPastToggle({}, now, now));
    EXPECT_TRUE(showsPastToggle({}, now.addingSeconds(-60), now));
    // With a friend chosen the toggle stays hidden, even for a time a minute ago.
    EXPECT_FALSE(showsPastToggle(QStringLiteral("f1"), now.addingSeconds(-60), now));

    ComposerSpace configured = spaceWithFriends();
    configured.profileConfigured = true;
    // The private toggle needs both a configured profile and no friend; the next three checks take
    // away one condition at a time or the whole space.
    EXPECT_TRUE(showsPrivateToggle({}, configured));
    EXPECT_FALSE(showsPrivateToggle(QStringLiteral("f1"), configured));
    EXPECT_FALSE(showsPrivateToggle({}, spaceWithFriends()));
    EXPECT_FALSE(showsPrivateToggle({}, std::nullopt));

    ComposerSpace pending = spaceWithFriends();
    EXPECT_FALSE(showsPendingRows(pending));
    EXPECT_FALSE(showsPendingRows(std::nullopt));
    // An empty object is still a pending command. Presence decides whether the rows show, not
    // content.
    pending.pending = AccountJSON(AccountJSON::Object {});
    EXPECT_TRUE(showsPendingRows(pending));
    EXPECT_FALSE(showsDiscard(pending));
    EXPECT_FALSE(showsRetry(pending)) << "a stored command that could not be read";
    // The two flags work separately: `retryable` brings up the retry, `rejected` brings up the
    // discard, and with both set both are shown.
    pending.retryable = true;
    EXPECT_TRUE(showsRetry(pending));
    pending.rejected = true;
    EXPECT_TRUE(showsDiscard(pending));
    EXPECT_TRUE(showsRetry(pending));
    // `retryable` is still true here, so this shows that the flag has no effect once the command
    // is gone.
    pending.pending.reset();
    EXPECT_FALSE(showsRetry(pending));
}

TEST(ComposerRules, ProposalsAndTheSavedLine)
{
    // The command comes from the real wire builder, so a change to the kind it writes would show
    // up here as a proposal no longer recognised.
    const AccountJSON command(CollaborationWire::proposeEvent(QStringLiteral("f1"), QStringLiteral("散步"),
        QString(), Date(800000000), QStringLiteral("Asia/Taipei")));
    EXPECT_TRUE(isProposal(command));
    EXPECT_FALSE(isProposal(std::nullopt));
    EXPECT_FALSE(isProposal(
        AccountJSON(AccountJSON::Object { { QStringLiteral("kind"), QStringLiteral("invite") } })));
    EXPECT_EQ(savedMessage(QStringLiteral("洗澡")), QStringLiteral("已安排「洗澡」，接著記下一件。"));
}

}
