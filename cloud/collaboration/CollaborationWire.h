#pragma once

#include "wire/AccountJSON.h"
#include "wire/Date.h"

#include <QString>

#include <optional>

// The JSON of the collaboration endpoints: defensive readers of the snapshot and the builders of
// every command kind. A member that is missing or of another JSON type counts as absent; arrays
// that are not arrays count as empty. Commands leave out "operation_id": SharedSpace::send adds it.
namespace prane::CollaborationWire {

// Readers.

// The member as text; none when it is missing or not a string.
std::optional<QString> text(const AccountJSON& value, const QString& key);
// The member as text; the empty text when it is missing or not a string.
QString textOrEmpty(const AccountJSON& value, const QString& key);
// The member's elements; empty when it is missing or not an array.
AccountJSON::Array array(const AccountJSON& value, const QString& key);

// The snapshot's "friends", "events" and "invitations", each empty when it is not an array.
AccountJSON::Array friends(const AccountJSON& snapshot);
AccountJSON::Array events(const AccountJSON& snapshot);
AccountJSON::Array invitations(const AccountJSON& snapshot);
// The snapshot's "user_id"; none when it is not a string.
std::optional<QString> userID(const AccountJSON& snapshot);

// The longest texts the service takes from any client: names and biographies of profiles, and
// invitation codes (the service makes those; far longer than any code it needs).
constexpr qsizetype maximumNameLength = 40;
constexpr qsizetype maximumBioLength = 160;
constexpr qsizetype maximumCodeLength = 256;

// A shared event's title as clients send it: at most 120 characters trimmed, and with the blanks
// typed around them no longer than a note.
bool titleWithinLimits(const QString& title);
// Whether every text of the snapshot that is shown stays within what clients write: the events'
// titles and notes (2,000 characters), the friends' and the own profile's names and biographies.
bool textsWithinLimits(const AccountJSON& snapshot);

// The own profile's texts ("profile" → "display_name", "bio"); empty when absent.
struct Profile {
    QString displayName;
    QString bio;
    bool operator==(const Profile&) const = default;
};
Profile profile(const AccountJSON& snapshot);

// The answer to an "invite": the code and the invitation's identifier; none when "token" is not a
// string or is longer than maximumCodeLength. The identifier is empty when "target_id" is not a
// string.
struct InvitationResult {
    QString code;
    QString id;
    bool operator==(const InvitationResult&) const = default;
};
std::optional<InvitationResult> invitationResult(const AccountJSON& commandResult);

// The resolve answer's "inviter_name"; none when it is not a string or is longer than a name.
std::optional<QString> inviterName(const AccountJSON& preview);

// The command's "kind"; empty when absent.
QString kind(const AccountJSON& command);

// Command builders. Texts go as given.

// "propose_event" to a friend entry's "id"; the time in UTC with milliseconds and "Z";
// `timeZone` is the device's current zone identifier.
AccountJSON::Object proposeEvent(const QString& friendID, const QString& title, const QString& note,
    Date scheduledAt, const QString& timeZone);
// The same with the system's current time zone.
AccountJSON::Object proposeEvent(
    const QString& friendID, const QString& title, const QString& note, Date scheduledAt);

// "accept_event", "decline_event" and "cancel_event" for an event's "id" and "version" texts.
AccountJSON::Object acceptEvent(const QString& eventID, const QString& version);
AccountJSON::Object declineEvent(const QString& eventID, const QString& version);
AccountJSON::Object cancelEvent(const QString& eventID, const QString& version);
// The same from a snapshot event entry: "id" and "version" as text, the empty text when absent.
AccountJSON::Object acceptEvent(const AccountJSON& event);
AccountJSON::Object declineEvent(const AccountJSON& event);
AccountJSON::Object cancelEvent(const AccountJSON& event);

// "invite".
AccountJSON::Object invite(bool shareSchedule);
// "accept_friend" for a looked-up code.
AccountJSON::Object acceptFriend(const QString& token, bool shareSchedule);
// "revoke_invite": the invitation entry's "id" copied unchanged (null when missing).
AccountJSON::Object revokeInvite(const AccountJSON& invitation);
// "leave_friend": the friend entry's "id" and "version" copied unchanged (null when missing).
AccountJSON::Object leaveFriend(const AccountJSON& friendEntry);
// "update_profile".
AccountJSON::Object updateProfile(const QString& displayName, const QString& bio);

}
