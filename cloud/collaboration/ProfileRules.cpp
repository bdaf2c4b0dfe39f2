/*
 * Turns the store's flags and snapshot into plain values for the profile views, holding no state
 * and changing nothing. Wire parsing is left to CollaborationWire; what is added here is the
 * fallback texts and the button conditions.
 */
#include "cloud/collaboration/ProfileRules.h"

#include "cloud/collaboration/CollaborationWire.h"

namespace prane::ProfileRules {

namespace {

    QString nonEmpty(const QString& text, const char* fallback)
    {
        return text.isEmpty() ? QString::fromUtf8(fallback) : text;
    }

}

// The last two flags are independent: a pending command in a store that is not ready shows both
// the row and the status.
SectionState sectionState(bool ready, bool pending) { return { ready && !pending, pending, !ready }; }

Card card(const AccountJSON& snapshot)
{
    const CollaborationWire::Profile profile = CollaborationWire::profile(snapshot);
    // With an empty display name the title becomes the prompt, while the avatar's name stays
    // empty.
    return {
        CollaborationWire::userID(snapshot).value_or(QString()),
        profile.displayName,
        nonEmpty(profile.displayName, "設定我的 Profile"),
        nonEmpty(profile.bio, "編輯名稱與簡介"),
    };
}

Fields editorFields(const AccountJSON& snapshot)
{
    const CollaborationWire::Profile profile = CollaborationWire::profile(snapshot);
    return { profile.displayName, profile.bio };
}

EditorState editorState(bool busy, bool pending, bool rejected, bool retryable, const QString& name)
{
    // A name of spaces alone cannot be saved. A refused but readable command offers both retry and
    // discard; an unreadable one has rejected set and retryable unset, leaving discard.
    return { !busy && !pending && !name.trimmed().isEmpty(), pending && retryable, pending && rejected };
}

QList<SharingGroup> sharingGroups(const AccountJSON& snapshot)
{
    QList<SharingGroup> groups;
    // An entry without a peer name still gets a group, under a general title; a missing ID becomes
    // an empty string.
    for (const AccountJSON& entry : CollaborationWire::friends(snapshot))
        groups.append(
            { CollaborationWire::text(entry, QStringLiteral("peer_name")).value_or(QStringLiteral("好友")),
                CollaborationWire::textOrEmpty(entry, QStringLiteral("id")) });
    return groups;
}

}
