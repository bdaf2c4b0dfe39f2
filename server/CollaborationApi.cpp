// Collaboration: the snapshot of friends, shared events and invitations, the commands that change
// them (each applied once per "operation_id"), and resolving an invitation code.
#include "CollaborationApi.h"

#include "ApiValues.h"
#include "Friendships.h"
#include "JsonBody.h"
#include "Sessions.h"
#include "StoredReplies.h"

#include "Secrets.h"

#include "wire/Calendar.h"

#include <algorithm>



namespace prane::server {

namespace {

    // In seconds. Age is reckoned when an invitation is read: at 100000 one made at 13600 is still
    // open and one made at 13599 is not, though its row still says 'open'.
    constexpr std::int64_t invitationLifetime = 24 * 3600;
    constexpr std::int64_t openInvitationLimit = 5;
    constexpr std::int64_t openSharedEventLimit = 50;
    // Declined and cancelled shared events stay in the snapshot this long.
    constexpr std::int64_t endedEventRetention = 30 * 24 * 3600;
    // Measured as QString sizes, so in UTF-16 units: a character outside the basic plane, such as
    // most emoji, counts as two.
    constexpr qsizetype longestDisplayName = 40;
    constexpr qsizetype longestBio = 160;

    // Called first by each handler, so that a service with collaboration off answers 404 before it
    // looks at the token.
    void requireCollaboration(const ServiceSettings& settings)
    {
        if (!settings.collaboration)
            throw Refusal { 404, "COLLABORATION_DISABLED" };
    }

    // Sixteen letters and digits without look-alikes (80 random bits): typed or pasted by a friend,
    // beyond guessing within the attempt limits.
    // The code of the invitation an operation makes, derived from the service's key, so that a replay
    // of the operation answers it again while the service keeps only its hash.
    std::string invitationCode(const std::string& serviceKey, const std::string& userId, const std::string& operationId)
    {
        // 31 characters, without 0, 1, I, L and O. A byte picks one by its remainder, with the
        // closing NUL left out of the count: 40 gives index 9, "B". Another alphabet or order
        // would change the code a replay derives, while the hash already stored stays the same.
        static constexpr char alphabet[] = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
        // The token depends only on the key, the user and the operation id, so the same three give
        // the same code. The decoded bytes are used unchecked: there must be at least 16.
        const std::string bytes
            = *Secrets::tokenBytes(Secrets::derivedToken(serviceKey, "invitation:" + userId + ":" + operationId));
        std::string code;
        for (int index = 0; index < 16; ++index)
            code += alphabet[static_cast<unsigned char>(bytes[std::size_t(index)]) % (sizeof alphabet - 1)];
        return code;
    }

    // A code as a friend may have typed it: upper case, without separators.
    std::string normalizedCode(std::string code)
    {
        // "abcd-ef 23" becomes "ABCDEF23". Nothing else is dropped or mapped, so a mistyped "O"
        // stays and matches no invitation.
        std::string result;
        for (char character : code) {
            if (character == '-' || character == ' ')
                continue;
            result += char(std::toupper(static_cast<unsigned char>(character)));
        }
        return result;
    }

    // The open invitation a code names, whoever made it.
    std::optional<SqlRow> openInvitation(
        SqlConnection& database, const std::string& code, std::int64_t now, bool lock)
    {
        // The lookup is by the hash of the normalized code. invite hashes the code as made, which
        // is already upper case without separators, so the two agree. Used, revoked, expired and
        // unknown codes all give none, and the caller cannot tell them apart. `lock` is for a
        // caller that goes on to change the row in its transaction.
        return database.queryOne(
            std::string("SELECT id, user_id, share_schedule FROM invitations WHERE code_hash = ?1 "
                        "AND state = 'open' AND created_at >= ?2")
                + (lock ? database.forUpdate() : ""),
            { SqlBlob { Secrets::tokenHash(normalizedCode(code)) }, now - invitationLifetime });
    }

    QString optionalText(const AccountJSON& body, const char* key)
    {
        // A missing member and an empty text look the same here; a caller for whom that matters
        // has to check the member as well.
        return body[QString::fromLatin1(key)].stringValue().value_or(QString());
    }

}

// Gives the caller's friends, shared events, open invitations and own profile in one answer. All
// the queries run in one transaction, and ended events are cleared out first so that the lists no
// longer contain them.
HttpResponse CollaborationApi::collaborationSnapshot(RequestContext& context)
{
    requireCollaboration(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    return database.transaction([&] {
        // The clean-up is done as a user reads, and touches only events of the caller's own
        // friendships. respondToEvent renews `updated_at`, so the retention counts from the moment
        // an event was declined or cancelled.
        database.execute(
            "DELETE FROM shared_events WHERE status IN ('declined', 'cancelled') AND updated_at < ?1 AND "
            "friendship_id IN (SELECT id FROM friendships WHERE user_low = ?2 OR user_high = ?2)",
            { context.now - endedEventRetention, session.userId });
        AccountJSON::Array friends;
        for (const SqlRow& row :
            database.query("SELECT id, version, CASE WHEN user_low = ?1 THEN user_high ELSE user_low END "
                           "FROM friendships WHERE user_low = ?1 OR user_high = ?1 ORDER BY created_at, id",
                { session.userId })) {
            const std::optional<SqlRow> peer
                = database.queryOne("SELECT bio FROM profiles WHERE user_id = ?1", { row.text(2) });
            friends.append(Json::object({ { "id", Json::qt(row.text(0)) },
                { "version", QString::number(row.integer(1)) }, { "peer_id", Json::qt(row.text(2)) },
                { "peer_name", Json::qt(Friendships::displayName(database, row.text(2))) },
                { "peer_bio", Json::qt(peer ? peer->text(0) : std::string()) } }));
        }
        AccountJSON::Array events;
        // The left join keeps events without a response from the caller. The test on `r.user_id`
        // belongs in the join condition: in the WHERE clause it would drop those events.
        for (const SqlRow& row : database.query("SELECT e.id, e.title, e.note, e.scheduled_at, e.status, "
                                                "e.creator_id, e.friendship_id, e.version, "
                                                "r.personal_status FROM shared_events e JOIN friendships f "
                                                "ON f.id = e.friendship_id LEFT JOIN "
                                                "shared_responses r ON r.event_id = e.id AND r.user_id = ?1 "
                                                "WHERE f.user_low = ?1 OR f.user_high = ?1 "
                                                "ORDER BY e.scheduled_at, e.id",
                 { session.userId })) {
            // Versions go out as decimal text, the form in which leaveFriend and respondToEvent
            // compare "base_version".
            AccountJSON::Object event { { QStringLiteral("id"), Json::qt(row.text(0)) },
                { QStringLiteral("title"), Json::qt(row.text(1)) },
                { QStringLiteral("note"), Json::qt(row.text(2)) },
                { QStringLiteral("scheduled_at"), Json::qt(row.text(3)) },
                { QStringLiteral("status"), Json::qt(row.text(4)) },
                { QStringLiteral("creator"), Json::qt(row.text(5)) },
                { QStringLiteral("friendship_id"), Json::qt(row.text(6)) },
                { QStringLiteral("version"), QString::number(row.integer(7)) } };
            if (!row.isNull(8))
                event.insert(QStringLiteral("personal_status"), Json::qt(row.text(8)));
            events.append(AccountJSON(event));
        }
        AccountJSON::Array invitations;
        // Only the id can be listed, since the code is not stored. It is what "revoke_invite"
        // takes as its "target_id".
        for (const SqlRow& row :
            database.query("SELECT id FROM invitations WHERE user_id = ?1 AND state = 'open' AND "
                           "created_at >= ?2 ORDER BY created_at, id",
                { session.userId, context.now - invitationLifetime }))
            invitations.append(Json::object({ { "id", Json::qt(row.text(0)) } }));
        const std::optional<SqlRow> profile
            = database.queryOne("SELECT bio FROM profiles WHERE user_id = ?1", { session.userId });
        // The display name is the one the user's friends see: the account name until one is set.
        return Json::reply(200,
            Json::object({ { "user_id", Json::qt(session.userId) },
                { "data_generation", Json::qt(session.dataGeneration) }, { "friends", friends },
                { "events", events }, { "invitations", invitations },
                { "profile",
                    Json::object({ { "display_name", Json::qt(Friendships::displayName(database, session.userId)) },
                        { "bio", Json::qt(profile ? profile->text(0) : std::string()) } }) } }));
    });
}

// The collaboration commands, one function each.
namespace {

    // What a command works with: the database in the command's transaction, the caller, the body, the
    // request and its operation id.
    struct Command {
        // The members refer to objects of collaborationCommand's call, so a Command must not
        // outlive it.
        SqlConnection& database;
        const AuthorizedSession& session;
        const AccountJSON& body;
        const RequestContext& context;
        const std::string& operationId;
        const ServiceSettings& settings;
    };

    // A command's answer, and what is kept to replay it where that differs (an invitation's code is
    // not kept).
    struct Outcome {
        AccountJSON answer = Json::object({});
        // None means that the answer itself is kept.
        std::optional<AccountJSON> kept = std::nullopt;
    };

    Outcome invite(const Command& command)
    {
        const std::optional<bool> share = command.body[QStringLiteral("share_schedule")].boolValue();
        if (!share)
            Json::invalidInput();
        // The caller's profile row is locked by collaborationCommand, so two invites of one user
        // cannot both count four and make a fifth and a sixth. Expired invitations do not count.
        const std::optional<SqlRow> open
            = command.database.queryOne("SELECT COUNT(*) FROM invitations WHERE user_id = ?1 AND state = "
                                        "'open' AND created_at >= ?2",
                { command.session.userId, command.context.now - invitationLifetime });
        if (open->integer(0) >= openInvitationLimit)
            throw Refusal { 422, "INVITE_LIMIT" };
        const std::string id = Secrets::newUuid();
        const std::string code
            = invitationCode(command.settings.serviceKey, command.session.userId, command.operationId);
        command.database.execute(
            "INSERT INTO invitations (id, user_id, code_hash, share_schedule, state, created_at) "
            "VALUES (?1, ?2, ?3, ?4, 'open', ?5)",
            { id, command.session.userId, SqlBlob { Secrets::tokenHash(code) }, std::int64_t(*share),
                command.context.now });
        // The service keeps only the code's hash; a replay derives it again.
        return { Json::object({ { "token", Json::qt(code) }, { "target_id", Json::qt(id) } }),
            Json::object({ { "target_id", Json::qt(id) } }) };
    }

    Outcome acceptFriend(const Command& command)
    {
        const std::optional<std::string> token = Json::stringMember(command.body, "token");
        const std::optional<bool> share = command.body[QStringLiteral("share_schedule")].boolValue();
        if (!token || token->size() > 64 || !share)
            Json::invalidInput();
        // Locked until the transaction ends, so a second user with the same code waits here
        // instead of making a friendship from an invitation that is already being used.
        const std::optional<SqlRow> invitation
            = openInvitation(command.database, *token, command.context.now, true);
        if (!invitation)
            throw Refusal { 404, "INVITE_UNAVAILABLE" };
        const std::string inviter = invitation->text(1);
        if (inviter == command.session.userId)
            throw Refusal { 422, "SELF_INVITE" };
        if (Friendships::areFriends(command.database, inviter, command.session.userId))
            throw Refusal { 409, "ALREADY_FRIENDS" };
        // Each side's own choice goes in: the flag stored with the invitation is the inviter's,
        // the one in the body is the caller's.
        const std::string id = Friendships::make(command.database, inviter, invitation->integer(2) != 0,
            command.session.userId, *share, command.context.now);
        command.database.execute("UPDATE invitations SET state = 'used' WHERE id = ?1", { invitation->text(0) });
        return { Json::object({ { "target_id", Json::qt(id) } }) };
    }

    Outcome revokeInvite(const Command& command)
    {
        const std::optional<std::string> target = Json::stringMember(command.body, "target_id");
        // The update is also the check: it changes one row only for an open invitation of the
        // caller. A missing target, another user's invitation and a used one all get the same
        // refusal, with nothing changed.
        if (!target
            || command.database.execute("UPDATE invitations SET state = 'revoked' WHERE id = ?1 AND user_id "
                                        "= ?2 AND state = 'open'",
                   { *target, command.session.userId })
                != 1)
            throw Refusal { 404, "INVITE_UNAVAILABLE" };
        return {};
    }

    Outcome leaveFriend(const Command& command)
    {
        const std::optional<std::string> target = Json::stringMember(command.body, "target_id");
        const std::optional<Friendship> friendship
            = target ? Friendships::find(command.database, *target, command.session.userId) : std::nullopt;
        if (!friendship)
            throw Refusal { 404, "FRIENDSHIP_NOT_FOUND" };
        // The texts must be equal: at version 3 only "3" passes, while "03" or a missing member is
        // a conflict. This stops a client that acts on an older state.
        if (command.body[QStringLiteral("base_version")].stringValue()
            != std::optional<QString>(QString::number(friendship->version)))
            throw Refusal { 409, "VERSION_CONFLICT" };
        // Its share records and shared events go with it.
        command.database.execute("DELETE FROM friendships WHERE id = ?1", { friendship->id });
        return {};
    }

    Outcome updateProfile(const Command& command)
    {
        // The name is trimmed before it is measured and stored, so spaces alone count as empty;
        // the bio is taken as sent.
        const QString name = optionalText(command.body, "display_name").trimmed();
        const QString bio = optionalText(command.body, "bio");
        // The bio's kind is checked because optionalText turns a missing one into empty text,
        // which would wipe the stored bio. An empty string that was really sent passes.
        if (name.isEmpty() || name.size() > longestDisplayName || bio.size() > longestBio
            || !command.body[QStringLiteral("display_name")].stringValue()
            || command.body[QStringLiteral("bio")].kind() != AccountJSON::Kind::string)
            throw Refusal { 422, "INVALID_PROFILE" };
        // The row exists by now: collaborationCommand inserts it before a command runs.
        command.database.execute("UPDATE profiles SET display_name = ?1, bio = ?2 WHERE user_id = ?3",
            { name.toStdString(), bio.toStdString(), command.session.userId });
        return {};
    }

    Outcome proposeEvent(const Command& command)
    {
        SqlConnection& database = command.database;
        const AccountJSON& body = command.body;
        const std::optional<std::string> target = Json::stringMember(body, "target_id");
        const std::optional<Friendship> friendship
            = target ? Friendships::find(database, *target, command.session.userId) : std::nullopt;
        if (!friendship)
            throw Refusal { 404, "FRIENDSHIP_NOT_FOUND" };
        // The note is optional and stored as empty text when absent; the title must be present but
        // may be empty.
        const std::optional<QString> title = body[QStringLiteral("title")].stringValue();
        const std::optional<QString> note = body[QStringLiteral("note")].stringValue();
        const std::optional<Date> when = Values::parseTimestamp(optionalText(body, "scheduled_at"));
        const QTimeZone zone = Values::timeZone(Json::stringMember(body, "timezone"));
        if (!title || title->size() > 1000 || (note && note->size() > 10000) || !when || !zone.isValid())
            Json::invalidInput();
        // The window is today and tomorrow in the zone the proposer sent. At 15:00 on 10 March it
        // runs from 10 March 00:00 up to, but not including, 12 March 00:00, so a time earlier
        // today is still accepted.
        const Calendar calendar(zone);
        const Date start = calendar.startOfDay(command.context.moment);
        if (*when < start || *when >= calendar.addingDays(start, 2))
            throw Refusal { 422, "OUTSIDE_PLANNING_WINDOW" };
        // Both friends propose under their own lock: the friendship's row is what orders their counts.
        database.query(
            std::string("SELECT id FROM friendships WHERE id = ?1") + database.forUpdate(), { friendship->id });
        // Only pending and scheduled events count, so a declined or cancelled one frees its place.
        // At 49 a fiftieth is made; at 50 the proposal is refused.
        if (database
                .queryOne("SELECT COUNT(*) FROM shared_events WHERE friendship_id = ?1 AND status IN "
                          "('pending_acceptance', 'scheduled')",
                    { friendship->id })
                ->integer(0)
            >= openSharedEventLimit)
            throw Refusal { 422, "SHARED_EVENT_LIMIT" };
        const std::string id = Secrets::newUuid();
        // The time is kept in one UTC form whatever offset was sent: "2024-03-10T10:30:00+02:00"
        // becomes "2024-03-10T08:30:00.000Z".
        database.execute("INSERT INTO shared_events (id, friendship_id, creator_id, title, note, scheduled_at, "
                         "status, version, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending_acceptance', 1, "
                         "?7)",
            { id, friendship->id, command.session.userId, title->toStdString(),
                note.value_or(QString()).toStdString(), Values::timestampText(*when).toStdString(),
                command.context.now });
        return { Json::object({ { "target_id", Json::qt(id) } }) };
    }

    // Accepting, declining and cancelling a shared event.
    Outcome respondToEvent(const Command& command)
    {
        const QString kind = optionalText(command.body, "kind");
        const std::optional<std::string> target = Json::stringMember(command.body, "target_id");
        // The join admits only events of the caller's friendships, so another pair's event looks
        // the same as an unknown id. The lock makes sure that the status and version checked below
        // are still the ones the update replaces.
        const std::optional<SqlRow> event = target
            ? command.database.queryOne(
                std::string("SELECT e.status, e.version, e.creator_id FROM shared_events e JOIN "
                            "friendships f ON f.id = e.friendship_id WHERE e.id = ?1 AND "
                            "(f.user_low = ?2 OR f.user_high = ?2)")
                    + command.database.forUpdate(),
                { *target, command.session.userId })
            : std::nullopt;
        if (!event)
            throw Refusal { 404, "SHARED_EVENT_NOT_FOUND" };
        const std::string status = event->text(0);
        const bool cancelling = kind == u"cancel_event";
        // Cancelling ends a pending or an accepted event; accepting and declining need one that is
        // still pending.
        if (cancelling ? status != "pending_acceptance" && status != "scheduled" : status != "pending_acceptance")
            throw Refusal { 409, "EVENT_ENDED" };
        // The creator cannot answer their own proposal, while cancelling is open to both friends.
        if (!cancelling && event->text(2) == command.session.userId)
            throw Refusal { 409, "RESPONSE_NOT_ALLOWED" };
        if (command.body[QStringLiteral("base_version")].stringValue()
            != std::optional<QString>(QString::number(event->integer(1))))
            throw Refusal { 409, "VERSION_CONFLICT" };
        // The command table sends three kinds here, so the last branch is "cancel_event". A
        // further kind sent here needs a branch of its own, or it would cancel the event.
        const char* next = kind == u"accept_event" ? "scheduled"
            : kind == u"decline_event"             ? "declined"
                                                   : "cancelled";
        command.database.execute(
            "UPDATE shared_events SET status = ?1, version = version + 1, updated_at = ?2 WHERE id = ?3",
            { std::string(next), command.context.now, *target });
        return {};
    }

    // The kinds a body may name. The three that answer an event share one function, which reads
    // the kind from the body again to tell them apart.
    const std::pair<QStringView, Outcome (*)(const Command&)> commands[] = {
        { u"invite", invite },
        { u"accept_friend", acceptFriend },
        { u"revoke_invite", revokeInvite },
        { u"leave_friend", leaveFriend },
        { u"update_profile", updateProfile },
        { u"propose_event", proposeEvent },
        { u"accept_event", respondToEvent },
        { u"decline_event", respondToEvent },
        { u"cancel_event", respondToEvent },
    };

}

// Runs a command once per user and operation id and answers repeats from the stored reply. Within
// one transaction it locks the caller's profile row, looks for a stored reply, charges the budget,
// runs the command and stores its answer, so the command's changes and its reply last together or
// not at all.
HttpResponse CollaborationApi::collaborationCommand(RequestContext& context)
{
    requireCollaboration(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::string operationId = Json::requiredString(body, "operation_id", 64);
    if (!Values::isLowerUuid(operationId))
        Json::invalidInput();
    const QString kind = optionalText(body, "kind");
    return database.transaction([&] {
        // The caller's commands queue on its profile row, so a repeated operation waits for the first.
        database.execute(
            "INSERT INTO profiles (user_id, display_name, bio, avatar_version) VALUES (?1, '', '', 0) "
            "ON CONFLICT (user_id) DO NOTHING",
            { session.userId });
        // The lock must come before the search for a stored reply: a repeat running alongside
        // would otherwise find none and run the command again.
        database.query(
            std::string("SELECT user_id FROM profiles WHERE user_id = ?1") + database.forUpdate(),
            { session.userId });
        if (std::optional<HttpResponse> stored
            = StoredReplies::find(database, StoredReplies::Kind::commands, session.userId, operationId)) {
            // An invitation's code was left out of what is stored; it is made again from the key.
            if (kind == u"invite" && stored->status == 200) {
                AccountJSON::Object reply = AccountJSON::parse(QByteArray::fromStdString(stored->body))
                                                .objectValue()
                                                .value_or(AccountJSON::Object());
                reply.insert(QStringLiteral("token"),
                    Json::qt(invitationCode(m_settings.serviceKey, session.userId, operationId)));
                return Json::reply(200, AccountJSON(reply));
            }
            return std::move(*stored);
        }
        // Placed after the replay, so a repeat is not charged. Both calls stand outside the try: a
        // refusal thrown by them rolls the transaction back and is not stored, so the same
        // operation can be sent again later.
        spendBudget(m_writes, session.userId, context.now);
        StoredReplies::reserve(database, session.userId, m_settings.replyQuota, context.now);

        HttpResponse response;
        std::string kept;
        try {
            const auto command = std::find_if(std::begin(commands), std::end(commands),
                [&](const auto& entry) { return kind == entry.first; });
            if (command == std::end(commands))
                Json::invalidInput();
            const Outcome outcome
                = command->second(Command { database, session, body, context, operationId, m_settings });
            response = Json::reply(200, outcome.answer);
            kept = outcome.kept ? outcome.kept->toJson().toStdString() : response.body;
        } catch (const Refusal& refusal) {
            // The refusal becomes an answer instead of leaving the transaction, so it is committed
            // and replayed like a success, also for an unknown kind. What a command wrote before
            // refusing would be committed too, hence commands have to refuse before they write.
            response = HttpResponse::error(refusal.status, refusal.code);
            kept = response.body;
        }
        StoredReplies::store(database, StoredReplies::Kind::commands, session.userId, operationId, response.status, kept,
            context.now);
        return response;
    });
}

// A pure read: the inviter's name for an open code.
HttpResponse CollaborationApi::resolveInvitation(RequestContext& context)
{
    requireCollaboration(m_settings);
    SqlConnection& database = context.database;
    // Called only for its refusal: any signed-in user who has the code may ask, the inviter
    // included.
    Sessions::authorize(context);
    const std::optional<std::string> token = Json::stringMember(Json::body(context.request), "token");
    if (!token)
        Json::invalidInput();
    // An overlong text is answered like an unknown code, without a lookup, whereas acceptFriend
    // refuses it as invalid input. No lock is needed, as nothing is changed here.
    const std::optional<SqlRow> invitation
        = token->size() <= 64 ? openInvitation(database, *token, context.now, false) : std::nullopt;
    if (!invitation)
        throw Refusal { 404, "INVITE_UNAVAILABLE" };
    return Json::reply(
        200, Json::object({ { "inviter_name", Json::qt(Friendships::displayName(database, invitation->text(1))) } }));
}

}
