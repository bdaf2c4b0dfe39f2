#pragma once

#include "wire/AccountJSON.h"

#include <QList>
#include <QString>

namespace prane {

// What the profile section, the profile editor and the sharing settings page show and allow, from
// the store's state and its snapshot, without widgets.
namespace ProfileRules {

    inline constexpr auto editorHint
        = "顯示名稱會出現在好友邀請與好友列表，簡介提供給好友查看。大頭貼未設定時會顯示名稱的第一個字。";

    // The profile section by the store's state.
    struct SectionState {
        bool cardEnabled = false;
        bool pendingRow = false;
        bool statusShown = false;
        bool operator==(const SectionState&) const = default;
    };
    SectionState sectionState(bool ready, bool pending);

    // The section's profile card.
    struct Card {
        QString userID;
        // The display name unchanged, for the avatar.
        QString avatarName;
        QString title;
        QString subtitle;
        bool operator==(const Card&) const = default;
    };
    Card card(const AccountJSON& snapshot);

    // The editor's fields as the snapshot holds them.
    struct Fields {
        QString name;
        QString bio;
        bool operator==(const Fields&) const = default;
    };
    Fields editorFields(const AccountJSON& snapshot);

    // The editor by the store's state and the typed name.
    struct EditorState {
        bool saveEnabled = false;
        bool retryShown = false;
        bool discardShown = false;
        bool operator==(const EditorState&) const = default;
    };
    // A stored command that could not be read (not `retryable`) offers only the discard.
    EditorState editorState(bool busy, bool pending, bool rejected, bool retryable, const QString& name);
    // After a retry the editor closes once nothing waits and the store is ready.
    inline bool retryCloses(bool pending, bool ready) { return !pending && ready; }

    // One friend's group on the sharing settings page.
    struct SharingGroup {
        QString title;
        QString friendship;
        bool operator==(const SharingGroup&) const = default;
    };
    QList<SharingGroup> sharingGroups(const AccountJSON& snapshot);

}

}
