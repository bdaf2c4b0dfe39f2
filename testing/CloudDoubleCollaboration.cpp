// Collaboration endpoints of the double: the snapshot, commands and invitation look-ups.
#include "testing/CloudDoubleService.h"

#include "wire/UnicodeText.h"
#include "wire/UuidText.h"

#include <QMutexLocker>
#include <QRandomGenerator>
#include <QTimeZone>

namespace prane::testing {

using namespace DoubleWire;

namespace {

    // The two states in which a shared event is open: both count towards the limit and both can be
    // cancelled. "declined" and "cancelled" are final.
    const QString pendingStatus = QStringLiteral("pending_acceptance");
    const QString scheduledStatus = QStringLiteral("scheduled");

    // Versions travel as decimal text and are compared as text, so a base version of "01" does not
    // match version 1.
    QString text(std::int64_t number) { return QString::number(number); }

    QString shareKey(const QString& friendshipId, const QString& owner)
    {
        // One entry for each side of a friendship, since each decides on its own schedule. The
        // line break keeps the two ids apart.
        return friendshipId + u'\n' + owner;
    }

    // Twelve characters from an alphabet without look-alikes.
    QString newInvitationCode()
    {
        static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
        QString code;
        // sizeof counts the closing zero byte, hence the minus one: 33 - 1 = 32 characters, with
        // indexes 0 to 31.
        for (int index = 0; index < 12; ++index)
            code
                += QChar::fromLatin1(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet) - 1)]);
        return code;
    }

    // The first limit counts one inviter's unexpired invitations, the second the open events of
    // one friendship. The lifetime is in seconds.
    constexpr int inviteLimit = 5;
    constexpr int sharedEventLimit = 50;
    constexpr double invitationLifetime = 24 * 3600;

}

CloudDoubleService::Caller CloudDoubleService::collaborationCaller(const DoubleRequest& request)
{
    // The caller is authorised first, so a request without a valid session is refused as such
    // before the account's switch is looked at.
    const Caller caller = authorise(request);
    if (!caller.account->collaboration)
        refuse(404, "NOT_ENABLED");
    return caller;
}

// E26
DoubleReply CloudDoubleService::collaboration(const DoubleRequest& request)
{
    noBody(request);
    const Caller caller = collaborationCaller(request);
    const Account& account = *caller.account;
    AccountJSON::Array friends;
    QSet<QString> friendships;
    for (const Friendship& friendship : std::as_const(m_friendships)) {
        if (!friendship.has(account.userId))
            continue;
        // Gathers the ids that decide below which shared events the caller may see, so this loop
        // has to run before the one over events.
        friendships.insert(friendship.id);
        const Account& peer = m_accounts[friendship.other(account.userId)];
        friends.append(AccountJSON::Object { { QStringLiteral("id"), friendship.id },
            { QStringLiteral("version"), text(friendship.version) },
            { QStringLiteral("peer_id"), peer.userId }, { QStringLiteral("peer_name"), peer.displayName },
            { QStringLiteral("peer_bio"), peer.bio } });
    }
    AccountJSON::Array events;
    for (const SharedEvent& event : std::as_const(m_sharedEvents)) {
        if (!friendships.contains(event.friendshipId))
            continue;
        AccountJSON::Object entry { { QStringLiteral("id"), event.id },
            { QStringLiteral("title"), event.title }, { QStringLiteral("note"), event.note },
            { QStringLiteral("scheduled_at"), event.scheduledAt }, { QStringLiteral("status"), event.status },
            { QStringLiteral("creator"), event.creator },
            { QStringLiteral("friendship_id"), event.friendshipId },
            { QStringLiteral("version"), text(event.version) } };
        // Left out, rather than sent empty, when the caller has no status of their own for the
        // event.
        if (event.personalStatus.contains(account.userId))
            entry.insert(QStringLiteral("personal_status"), event.personalStatus.value(account.userId));
        events.append(entry);
    }
    AccountJSON::Array invitations;
    for (const Invitation& invitation : std::as_const(m_invitations)) {
        // Just the id is listed; the code is handed out once, in the reply to "invite". Expired
        // invitations stay in the table but are hidden, and at exactly the expiry time one already
        // counts as expired.
        if (invitation.inviter == account.userId && now() < invitation.expires)
            invitations.append(AccountJSON::Object { { QStringLiteral("id"), invitation.id } });
    }
    return json(AccountJSON::Object {
        { QStringLiteral("user_id"), account.userId },
        { QStringLiteral("data_generation"), account.dataGeneration },
        { QStringLiteral("friends"), friends },
        { QStringLiteral("events"), events },
        { QStringLiteral("invitations"), invitations },
        { QStringLiteral("profile"),
            AccountJSON::Object { { QStringLiteral("display_name"), account.displayName },
                { QStringLiteral("bio"), account.bio } } },
    });
}

// E27
DoubleReply CloudDoubleService::command(const DoubleRequest& request)
{
    const Caller caller = collaborationCaller(request);
    const AccountJSON::Object body = objectBody(request);
    const QString operationId = string(body, QStringLiteral("operation_id"));
    // Only the lower-case form is taken because the id becomes part of a text key: another
    // spelling of the same UUID would count as a different operation.
    if (!UuidText::isValid(operationId) || operationId != operationId.toLower())
        refuse(422, "INVALID_INPUT");
    // The user is part of the key, so two accounts that happen to use one operation id do not get
    // each other's outcome.
    return once(m_commands, caller.account->userId + u'\n' + operationId,
        [&] { return applyCommand(*caller.account, body); });
}

DoubleReply CloudDoubleService::applyCommand(Account& account, const AccountJSON::Object& command)
{
    // Each kind makes its checks before it changes anything, so a refused command leaves the state
    // as it was. Keep that order when adding a kind; refuse() does not return.
    const QString kind = string(command, QStringLiteral("kind"));
    const QString& user = account.userId;

    if (kind == QStringLiteral("propose_event")) {
        const QString friendshipId = string(command, QStringLiteral("target_id"));
        const QString title = string(command, QStringLiteral("title"));
        const QString note = string(command, QStringLiteral("note"));
        const auto scheduled = parseClientTimestamp(string(command, QStringLiteral("scheduled_at")));
        const QTimeZone zone(string(command, QStringLiteral("timezone")).toUtf8());
        if (!scheduled || !zone.isValid())
            refuse(422, "INVALID_INPUT");
        const Friendship& friendship = memberFriendship(account, friendshipId);
        // The window covers today and tomorrow in the client's time zone. At 22:30 UTC on a
        // Monday, a zone two hours ahead is at 00:30 on Tuesday, so times from Tuesday 00:00 up
        // to, but not including, Thursday 00:00 local time pass. Asking for each day's start
        // allows for days that are not 24 hours long.
        const QDate today = now().toDateTime().toTimeZone(zone).date();
        if (*scheduled < Date::fromDateTime(today.startOfDay(zone))
            || *scheduled >= Date::fromDateTime(today.addDays(2).startOfDay(zone)))
            refuse(422, "OUTSIDE_PLANNING_WINDOW");
        int open = 0;
        // Adds one for each open event of this friendship, whichever friend proposed it. With 50
        // open, the next proposal is refused until one is declined or cancelled.
        for (const SharedEvent& event : std::as_const(m_sharedEvents))
            open += event.friendshipId == friendship.id
                && (event.status == pendingStatus || event.status == scheduledStatus);
        if (open >= sharedEventLimit)
            refuse(422, "SHARED_EVENT_LIMIT");
        // Starts at version 1, waiting for the other friend. The time is written from the parsed
        // value, not copied from the client's text.
        SharedEvent event { newId(), friendship.id, user, title, note, timestamp(*scheduled), pendingStatus,
            1, {} };
        m_sharedEvents.insert(event.id, event);
        return json(AccountJSON::Object { { QStringLiteral("target_id"), event.id } });
    }

    if (kind == QStringLiteral("accept_event") || kind == QStringLiteral("decline_event")
        || kind == QStringLiteral("cancel_event")) {
        const QString eventId = string(command, QStringLiteral("target_id"));
        const QString baseVersion = string(command, QStringLiteral("base_version"));
        const auto event = m_sharedEvents.find(eventId);
        if (event == m_sharedEvents.end())
            refuse(404, "EVENT_NOT_FOUND");
        // Called for its check alone: someone outside the friendship must not act on its events.
        memberFriendship(account, event->friendshipId);
        const bool cancel = kind == QStringLiteral("cancel_event");
        // A pending event can be accepted, declined or cancelled, a scheduled one only cancelled.
        if (event->status != pendingStatus && !(cancel && event->status == scheduledStatus))
            refuse(409, "EVENT_ENDED");
        // The proposer cannot answer their own proposal, but either friend may cancel.
        if (!cancel && event->creator == user)
            refuse(409, "RESPONSE_NOT_ALLOWED");
        // Guards against acting on an outdated view. Accepting version 1 with "1" makes the event
        // scheduled at version 2; a cancel that still says "1" then conflicts, and one that says
        // "2" passes.
        if (baseVersion != text(event->version))
            refuse(409, "VERSION_CONFLICT");
        event->status = cancel                       ? QStringLiteral("cancelled")
            : kind == QStringLiteral("accept_event") ? scheduledStatus
                                                     : QStringLiteral("declined");
        event->version += 1;
        return json(AccountJSON::Object {});
    }

    if (kind == QStringLiteral("invite")) {
        const bool shareSchedule = boolean(command, QStringLiteral("share_schedule"));
        int open = 0;
        for (const Invitation& invitation : std::as_const(m_invitations))
            open += invitation.inviter == user && now() < invitation.expires;
        if (open >= inviteLimit)
            refuse(422, "INVITE_LIMIT");
        Invitation invitation { newId(), newInvitationCode(), user, shareSchedule,
            now().addingSeconds(invitationLifetime) };
        // Stored under the code, since accepting and looking up start from it. Revoking goes by id
        // and has to search.
        m_invitations.insert(invitation.code, invitation);
        return json(AccountJSON::Object {
            { QStringLiteral("target_id"), invitation.id }, { QStringLiteral("token"), invitation.code } });
    }

    if (kind == QStringLiteral("accept_friend")) {
        const QString code = string(command, QStringLiteral("token"));
        const bool shareSchedule = boolean(command, QStringLiteral("share_schedule"));
        const auto invitation = m_invitations.constFind(code);
        // An unknown code and an expired one get the same answer.
        if (invitation == m_invitations.constEnd() || now() >= invitation->expires)
            refuse(404, "INVITE_UNAVAILABLE");
        if (invitation->inviter == user)
            refuse(422, "SELF_INVITE");
        for (const Friendship& friendship : std::as_const(m_friendships)) {
            // Checked in either direction, whichever of the two invited the other. The invitation
            // is not used up by this refusal.
            if (friendship.has(user) && friendship.has(invitation->inviter))
                refuse(409, "ALREADY_FRIENDS");
        }
        // Copied because removing the entry ends the iterator, while the inviter and their sharing
        // choice are still needed. The removal makes the code good for one friendship only.
        const Invitation used = *invitation;
        m_invitations.remove(code);
        const QString friendshipId = makeFriends(used.inviter, user, used.shareSchedule, shareSchedule);
        return json(AccountJSON::Object { { QStringLiteral("target_id"), friendshipId } });
    }

    if (kind == QStringLiteral("revoke_invite")) {
        const auto target = command.value(QStringLiteral("target_id")).stringValue();
        for (auto invitation = m_invitations.begin(); invitation != m_invitations.end(); ++invitation) {
            // A missing target, an unknown id and someone else's invitation all end in the same
            // refusal. The return right after erasing keeps the loop from stepping an iterator
            // that is no longer valid.
            if (target && invitation->id == *target && invitation->inviter == user) {
                m_invitations.erase(invitation);
                return json(AccountJSON::Object {});
            }
        }
        refuse(404, "INVITE_UNAVAILABLE");
    }

    if (kind == QStringLiteral("leave_friend")) {
        const auto target = command.value(QStringLiteral("target_id")).stringValue();
        if (!target)
            refuse(404, "FRIENDSHIP_NOT_FOUND");
        const Friendship& friendship = memberFriendship(account, *target);
        // A missing base version is a conflict too, as an empty optional never equals the text.
        if (command.value(QStringLiteral("base_version")).stringValue() != text(friendship.version))
            refuse(409, "VERSION_CONFLICT");
        // A copy, since the friendship it comes from is removed below. Both shares and the
        // friendship's events, open or ended, go with it, so nothing is left that refers to its
        // id.
        const QString friendshipId = friendship.id;
        m_shares.remove(shareKey(friendshipId, friendship.firstUser));
        m_shares.remove(shareKey(friendshipId, friendship.secondUser));
        for (auto event = m_sharedEvents.begin(); event != m_sharedEvents.end();)
            event = event->friendshipId == friendshipId ? m_sharedEvents.erase(event) : std::next(event);
        m_friendships.remove(friendshipId);
        return json(AccountJSON::Object {});
    }

    if (kind == QStringLiteral("update_profile")) {
        const QString name = string(command, QStringLiteral("display_name"));
        const QString bio = string(command, QStringLiteral("bio"));
        // Lengths count characters as a reader sees them, so an emoji built from several code
        // points is one. Spaces around the name do not count, which makes a name of spaces alone
        // length 0 and refused. The bio may be empty.
        const qsizetype nameLength = UnicodeText::graphemeCount(UnicodeText::trimmed(name));
        if (nameLength < 1 || nameLength > 40 || UnicodeText::graphemeCount(bio) > 160)
            refuse(422, "INVALID_PROFILE");
        account.displayName = name;
        account.bio = bio;
        return json(AccountJSON::Object {});
    }

    // Reached for an unknown kind.
    refuse(422, "INVALID_INPUT");
}

// E28
DoubleReply CloudDoubleService::resolveInvitation(const DoubleRequest& request)
{
    // Called for its check alone; who asks does not affect the answer. Looking up a code does not
    // use it up.
    collaborationCaller(request);
    const QString code = string(objectBody(request), QStringLiteral("token"));
    const auto invitation = m_invitations.constFind(code);
    if (invitation == m_invitations.constEnd() || now() >= invitation->expires)
        refuse(404, "INVITE_UNAVAILABLE");
    return json(AccountJSON::Object {
        { QStringLiteral("inviter_name"), m_accounts.value(invitation->inviter).displayName } });
}

QString CloudDoubleService::makeFriends(
    const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares)
{
    // Does not look for an existing friendship, so callers must do that first, as "accept_friend"
    // and befriend() do. The friendship and both shares start at version 1.
    Friendship friendship { newId(), inviter, invitee, 1 };
    m_friendships.insert(friendship.id, friendship);
    m_shares.insert(shareKey(friendship.id, inviter), Share { 1, inviterShares });
    m_shares.insert(shareKey(friendship.id, invitee), Share { 1, inviteeShares });
    return friendship.id;
}

QString CloudServiceDouble::befriend(
    const QString& inviter, const QString& invitee, bool inviterShares, bool inviteeShares)
{
    // Held over both the search and the insertion, so no other holder of the mutex can make the
    // same pair in between. A pair that is already friends keeps its sharing, and the two flags
    // are ignored.
    QMutexLocker lock(&m_mutex);
    const QString first = m_service->accountForSubject(inviter).userId;
    const QString second = m_service->accountForSubject(invitee).userId;
    for (const auto& friendship : std::as_const(m_service->m_friendships)) {
        if (friendship.has(first) && friendship.has(second))
            return friendship.id;
    }
    return m_service->makeFriends(first, second, inviterShares, inviteeShares);
}

}
