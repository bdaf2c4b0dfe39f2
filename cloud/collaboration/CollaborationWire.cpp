/*
 * Translates between the collaboration service's JSON and Qt values with free functions that keep
 * no state. The readers rest on text() and array(), so a malformed snapshot reads as sparse data
 * and raises no error. The limit checks measure the texts read that way. The builders return plain
 * objects to which a caller can still add members; they check neither lengths nor empty
 * identifiers, so that belongs before the call.
 */
#include "cloud/collaboration/CollaborationWire.h"

#include "planner-core/CloudEvent.h"
#include "planner-core/PlanItem.h"
#include "wire/UnicodeText.h"

#include <QTimeZone>

namespace prane::CollaborationWire {

namespace {

    // Common form of the accept, decline and cancel commands. The version travels as a JSON
    // string, whereas leaveFriend copies whatever value the entry holds.
    AccountJSON::Object eventCommand(const char* kind, const QString& eventID, const QString& version)
    {
        return {
            { QStringLiteral("kind"), AccountJSON(kind) },
            { QStringLiteral("target_id"), AccountJSON(eventID) },
            { QStringLiteral("base_version"), AccountJSON(version) },
        };
    }

    AccountJSON::Object eventCommand(const char* kind, const AccountJSON& event)
    {
        // A version that is a JSON number becomes the empty text, not its digits, because
        // textOrEmpty takes strings alone.
        return eventCommand(
            kind, textOrEmpty(event, QStringLiteral("id")), textOrEmpty(event, QStringLiteral("version")));
    }

}

std::optional<QString> text(const AccountJSON& value, const QString& key)
{
    // Here an absent member and an empty string can still be told apart; textOrEmpty gives up that
    // difference.
    return value.value(key).stringValue();
}

QString textOrEmpty(const AccountJSON& value, const QString& key)
{
    return text(value, key).value_or(QString());
}

AccountJSON::Array array(const AccountJSON& value, const QString& key)
{
    return value.value(key).arrayValue().value_or(AccountJSON::Array());
}

AccountJSON::Array friends(const AccountJSON& snapshot) { return array(snapshot, QStringLiteral("friends")); }

AccountJSON::Array events(const AccountJSON& snapshot) { return array(snapshot, QStringLiteral("events")); }

AccountJSON::Array invitations(const AccountJSON& snapshot)
{
    return array(snapshot, QStringLiteral("invitations"));
}

std::optional<QString> userID(const AccountJSON& snapshot)
{
    return text(snapshot, QStringLiteral("user_id"));
}

bool titleWithinLimits(const QString& title)
{
    // Two bounds apply: the raw text against the note limit, the trimmed one against the title
    // limit. A title of 118 letters with 10 blanks around it passes at 128 characters, while 121
    // letters fail. The first bound keeps the blanks from growing without end.
    return UnicodeText::withinLength(title, PlanItem::maximumNoteLength)
        && UnicodeText::withinLength(UnicodeText::trimmed(title), PlanItem::maximumTitleLength);
}

// Stops at the first text that is too long. A missing text reads as empty and passes, so true says
// nothing about which members exist.
bool textsWithinLimits(const AccountJSON& snapshot)
{
    // Keys pass through QLatin1String, so the names given here must be plain Latin-1.
    const auto within = [](const AccountJSON& value, const char* key, qsizetype limit) {
        return UnicodeText::withinLength(textOrEmpty(value, QLatin1String(key)), limit);
    };
    for (const AccountJSON& event : events(snapshot))
        if (!titleWithinLimits(textOrEmpty(event, QStringLiteral("title")))
            || !within(event, "note", PlanItem::maximumNoteLength))
            return false;
    for (const AccountJSON& entry : friends(snapshot))
        if (!within(entry, "peer_name", maximumNameLength) || !within(entry, "peer_bio", maximumBioLength))
            return false;
    const AccountJSON own = snapshot.value(QStringLiteral("profile"));
    return within(own, "display_name", maximumNameLength) && within(own, "bio", maximumBioLength);
}

Profile profile(const AccountJSON& snapshot)
{
    const AccountJSON own = snapshot.value(QStringLiteral("profile"));
    return { textOrEmpty(own, QStringLiteral("display_name")), textOrEmpty(own, QStringLiteral("bio")) };
}

std::optional<InvitationResult> invitationResult(const AccountJSON& commandResult)
{
    const std::optional<QString> code = text(commandResult, QStringLiteral("token"));
    // size() counts UTF-16 code units: 256 of them pass, 257 give none. The null test stands first
    // because the second condition dereferences the code.
    if (!code || code->size() > maximumCodeLength)
        return std::nullopt;
    return InvitationResult { *code, textOrEmpty(commandResult, QStringLiteral("target_id")) };
}

std::optional<QString> inviterName(const AccountJSON& preview)
{
    std::optional<QString> name = text(preview, QStringLiteral("inviter_name"));
    // A name over the limit is dropped whole and not cut. The caller cannot tell it from a missing
    // one, as both give none.
    if (name && !UnicodeText::withinLength(*name, maximumNameLength))
        return std::nullopt;
    return name;
}

QString kind(const AccountJSON& command) { return textOrEmpty(command, QStringLiteral("kind")); }

AccountJSON::Object proposeEvent(const QString& friendID, const QString& title, const QString& note,
    Date scheduledAt, const QString& timeZone)
{
    // Here "target_id" names the friend entry, while in the accept, decline and cancel commands it
    // names the event. The event does not exist yet, so there is no "base_version".
    return {
        { QStringLiteral("kind"), AccountJSON("propose_event") },
        { QStringLiteral("target_id"), AccountJSON(friendID) },
        { QStringLiteral("title"), AccountJSON(title) },
        { QStringLiteral("note"), AccountJSON(note) },
        { QStringLiteral("scheduled_at"), AccountJSON(CloudEvent::formatTimestamp(scheduledAt)) },
        { QStringLiteral("timezone"), AccountJSON(timeZone) },
    };
}

AccountJSON::Object proposeEvent(
    const QString& friendID, const QString& title, const QString& note, Date scheduledAt)
{
    // The zone is read again on each call, so a proposal made after the device changed its zone
    // carries the new one.
    return proposeEvent(friendID, title, note, scheduledAt, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
}

AccountJSON::Object acceptEvent(const QString& eventID, const QString& version)
{
    return eventCommand("accept_event", eventID, version);
}

AccountJSON::Object declineEvent(const QString& eventID, const QString& version)
{
    return eventCommand("decline_event", eventID, version);
}

AccountJSON::Object cancelEvent(const QString& eventID, const QString& version)
{
    return eventCommand("cancel_event", eventID, version);
}

AccountJSON::Object acceptEvent(const AccountJSON& event) { return eventCommand("accept_event", event); }

AccountJSON::Object declineEvent(const AccountJSON& event) { return eventCommand("decline_event", event); }

AccountJSON::Object cancelEvent(const AccountJSON& event) { return eventCommand("cancel_event", event); }

AccountJSON::Object invite(bool shareSchedule)
{
    return {
        { QStringLiteral("kind"), AccountJSON("invite") },
        { QStringLiteral("share_schedule"), AccountJSON(shareSchedule) },
    };
}

AccountJSON::Object acceptFriend(const QString& token, bool shareSchedule)
{
    // "token" is the same member that the answer to an "invite" carries and invitationResult hands
    // out as `code`.
    return {
        { QStringLiteral("kind"), AccountJSON("accept_friend") },
        { QStringLiteral("token"), AccountJSON(token) },
        { QStringLiteral("share_schedule"), AccountJSON(shareSchedule) },
    };
}

AccountJSON::Object revokeInvite(const AccountJSON& invitation)
{
    return {
        { QStringLiteral("kind"), AccountJSON("revoke_invite") },
        { QStringLiteral("target_id"), invitation.value(QStringLiteral("id")) },
    };
}

AccountJSON::Object leaveFriend(const AccountJSON& friendEntry)
{
    // The values are copied without passing through text(), so each keeps its JSON type; a numeric
    // version stays a number.
    return {
        { QStringLiteral("kind"), AccountJSON("leave_friend") },
        { QStringLiteral("target_id"), friendEntry.value(QStringLiteral("id")) },
        { QStringLiteral("base_version"), friendEntry.value(QStringLiteral("version")) },
    };
}

AccountJSON::Object updateProfile(const QString& displayName, const QString& bio)
{
    // Both texts go into every command, so changing one needs the current value of the other,
    // which profile() can supply. An empty biography is sent as an empty string and not left out.
    return {
        { QStringLiteral("kind"), AccountJSON("update_profile") },
        { QStringLiteral("display_name"), AccountJSON(displayName) },
        { QStringLiteral("bio"), AccountJSON(bio) },
    };
}

}
