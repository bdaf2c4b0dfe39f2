// Profile services: the avatar, schedule sharing between friends, a friend's schedule, the privacy
// of one's events and one's answer to a shared event.
#include "ProfileApi.h"

#include "ApiValues.h"
#include "FormEncoding.h"
#include "Friendships.h"
#include "JsonBody.h"
#include "Sessions.h"
#include "StoredReplies.h"

#include "Secrets.h"

#include "wire/Calendar.h"


#include <cmath>

#include <sodium.h>

namespace prane::server {

namespace {

    // Each handler calls this before it authorizes, so a server with these services switched off
    // gives the same 404 with or without a session.
    void requireProfileServices(const ServiceSettings& settings)
    {
        if (!settings.profileServices)
            throw Refusal { 404, "PROFILE_SERVICES_DISABLED" };
    }

    // Decodes padded standard base64 and returns nothing for any other input. An empty text
    // decodes to empty bytes, which the caller has to refuse if it needs content.
    std::optional<std::string> strictBase64(const std::string& text, std::size_t limit)
    {
        // Bounds the text before anything is allocated. The bound is rounded up to whole groups: a
        // limit of 4 bytes allows 8 characters, which can hold 6 bytes, so the caller must still
        // check the decoded size.
        if (text.size() > (limit + 2) / 3 * 4 || text.size() % 4 != 0)
            return std::nullopt;
        std::string bytes(text.size() / 4 * 3, '\0');
        std::size_t size = 0;
        const char* end = nullptr;
        // Given an end pointer, libsodium stops at the first foreign character and still reports
        // success, so the end must be compared with the end of the text. "QUI=" has room for 3
        // bytes, decodes to the 2 bytes "AB", and the resize below drops the spare one.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                text.size(), nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL)
                != 0
            || end != text.data() + text.size())
            return std::nullopt;
        bytes.resize(size);
        return bytes;
    }

    std::string base64(const std::string& bytes)
    {
        // The length libsodium gives includes a closing NUL, 5 for the two bytes "AB", and the
        // resize below cuts the text back to the 4 characters "QUI=".
        std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        text.resize(std::char_traits<char>::length(text.c_str()));
        return text;
    }

    // The profile row, made on first use.
    SqlRow profileRow(SqlConnection& database, const std::string& userId, bool lock)
    {
        // Does nothing when the row exists, so the SELECT after it has a row to return and its
        // result is used without a check. This makes even a plain read a possible write.
        database.execute(
            "INSERT INTO profiles (user_id, display_name, bio, avatar_version) VALUES (?1, '', '', 0) "
            "ON CONFLICT (user_id) DO NOTHING",
            { userId });
        // The CASE tells whether there is an avatar without fetching its bytes. Callers read the
        // columns by position: 2 is the version, 3 the flag. `lock` is for callers that compare
        // the version and then write it.
        return *database.queryOne(std::string("SELECT display_name, bio, avatar_version, CASE WHEN avatar IS "
                                              "NULL THEN 0 ELSE 1 END FROM profiles "
                                              "WHERE user_id = ?1")
                + (lock ? database.forUpdate() : ""),
            { userId });
    }

    // The version goes out as a string and is expected back as a string in base_version, where
    // checkBase() reads it.
    AccountJSON avatarDocument(const SqlRow& profile)
    {
        return Json::object({ { "version", QString::number(profile.integer(2)) },
            { "has_avatar", profile.integer(3) != 0 } });
    }

    // A base version sent with its JSON type: the text of the current version, else a conflict.
    void checkBase(const AccountJSON& base, std::int64_t current)
    {
        // Both sides are optionals, so a base version that yields no number differs from every
        // current one and is a conflict, just as an outdated number is.
        if (Values::decimal(base.stringValue()) != std::optional<std::int64_t>(current))
            throw Refusal { 409, "VERSION_CONFLICT" };
    }

}

HttpResponse ProfileApi::profileServices(RequestContext& context)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    return database.transaction([&] {
        const SqlRow profile = profileRow(database, session.userId, false);
        AccountJSON::Array shares;
        // Covers both directions of each friendship, the user's own share and the friend's. A side
        // that has never been set has no row and is absent here; setSharing() treats it as version
        // 0.
        for (const SqlRow& row : database.query("SELECT s.friendship_id, s.owner_id, s.version, s.enabled "
                                                "FROM shares s JOIN friendships f ON f.id = "
                                                "s.friendship_id WHERE f.user_low = ?1 OR f.user_high = ?1 "
                                                "ORDER BY s.friendship_id, s.owner_id",
                 { session.userId }))
            shares.append(
                Json::object({ { "friendship_id", Json::qt(row.text(0)) }, { "owner_id", Json::qt(row.text(1)) },
                    { "version", QString::number(row.integer(2)) }, { "enabled", row.integer(3) != 0 } }));
        AccountJSON::Array visibility;
        // Limited to the session's data generation, the same condition setVisibility() uses, so
        // the ids and versions listed here are ones it can match.
        for (const SqlRow& row :
            database.query("SELECT id, privacy_version, is_private FROM events WHERE user_id = ?1 "
                           "AND generation = ?2 ORDER BY id",
                { session.userId, session.dataGeneration }))
            visibility.append(Json::object({ { "event_id", Json::qt(row.text(0)) },
                { "privacy_version", QString::number(row.integer(1)) },
                { "is_private", row.integer(2) != 0 } }));
        return Json::reply(200,
            Json::object({ { "avatar_upload", m_settings.avatarUpload }, { "avatar", avatarDocument(profile) },
                { "shares", shares }, { "visibility", visibility } }));
    });
}

// Served to its owner and to friends only; anyone else learns nothing, not even that it exists.
HttpResponse ProfileApi::avatar(RequestContext& context, std::string_view userId)
{
    requireProfileServices(m_settings);
    const AuthorizedSession session = Sessions::authorize(context);
    const std::string owner(userId);
    SqlConnection& database = context.database;
    // A malformed id, a stranger's id and a missing picture all give the same status and code.
    // They have to stay alike, or the answer would tell a stranger which accounts have an avatar.
    if (!Secrets::isUuid(owner)
        || (owner != session.userId && !Friendships::areFriends(database, owner, session.userId)))
        throw Refusal { 404, "AVATAR_NOT_FOUND" };
    const std::optional<SqlRow> row = database.queryOne(
        "SELECT avatar FROM profiles WHERE user_id = ?1 AND avatar IS NOT NULL", { owner });
    if (!row)
        throw Refusal { 404, "AVATAR_NOT_FOUND" };
    HttpResponse response = Json::reply(200, Json::object({ { "image", Json::qt(base64(row->text(0))) } }));
    // The route is the pattern, with a placeholder where the id was. The other handlers that take
    // an id from the path do the same.
    response.route = m_settings.basePath + "profiles/{user}/avatar";
    return response;
}

HttpResponse ProfileApi::uploadAvatar(RequestContext& context)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    if (!m_settings.avatarUpload)
        throw Refusal { 403, "AVATAR_UPLOAD_DISABLED" };
    const AccountJSON body = Json::body(context.request);
    const std::string uploadId = Json::requiredString(body, "upload_id", 64);
    const std::optional<std::string> text = Json::stringMember(body, "image");
    // Decoding and checking happen before the transaction, so the profile row is not locked
    // meanwhile. A missing image and one that cannot be decoded both end up as no value and get
    // the 422 below.
    const std::optional<std::string> image
        = text ? strictBase64(*text, m_settings.avatarLimit) : std::nullopt;
    // A JPEG by its bytes: the start-of-image marker and the end-of-image marker.
    if (!image || image->size() < 4 || image->size() > m_settings.avatarLimit
        || image->compare(0, 3, "\xFF\xD8\xFF") != 0 || image->compare(image->size() - 2, 2, "\xFF\xD9") != 0)
        Json::invalidInput();
    return database.transaction([&] {
        // The lock comes before the search for a stored reply. Two uploads with the same upload_id
        // then run one after the other, and the second finds the reply of the first.
        const SqlRow profile = profileRow(database, session.userId, true);
        // A repeat gets the first answer again and changes nothing. Say version 3 became 4 but the
        // reply was lost: resending base "3" returns the stored "4" instead of a conflict. Only
        // the user and the upload_id are compared, so a different image under a used id is not
        // stored.
        if (std::optional<HttpResponse> stored
            = StoredReplies::find(database, StoredReplies::Kind::uploads, session.userId, uploadId))
            return std::move(*stored);
        // Placed after the search, so a repeat costs nothing, and before the version check, so an
        // upload that ends in a conflict is charged too. This call and the next are outside the
        // try block: a Refusal from either is not stored as the answer to this upload_id.
        spendBudget(m_writes, session.userId, context.now);
        StoredReplies::reserve(database, session.userId, m_settings.replyQuota, context.now);
        HttpResponse response;
        try {
            checkBase(body[QStringLiteral("base_version")], profile.integer(2));
            const std::int64_t version = profile.integer(2) + 1;
            database.execute("UPDATE profiles SET avatar = ?1, avatar_version = ?2 WHERE user_id = ?3",
                { SqlBlob { *image }, version, session.userId });
            response = Json::reply(
                200, Json::object({ { "version", QString::number(version) }, { "has_avatar", true } }));
        } catch (const Refusal& refusal) {
            // A version conflict becomes an ordinary response so that it is stored as well. The
            // same upload_id then keeps getting the 409, and the client needs a new id to try
            // again with the right version.
            response = HttpResponse::error(refusal.status, refusal.code);
        }
        // Written in the same transaction as the avatar, so that the change and the answer that
        // reports it are kept or lost together.
        StoredReplies::store(database, StoredReplies::Kind::uploads, session.userId, uploadId, response.status, response.body,
            context.now);
        return response;
    });
}

HttpResponse ProfileApi::removeAvatar(RequestContext& context)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const auto fields = FormEncoding::fields(context.request.query, false);
    // The base version comes from the query string here, not from a JSON body. A query that cannot
    // be parsed and one without the field are refused alike.
    const std::optional<std::string> base = fields ? FormEncoding::field(*fields, "base_version") : std::nullopt;
    if (!base)
        Json::invalidInput();
    return database.transaction([&] {
        const SqlRow profile = profileRow(database, session.userId, true);
        // Wrapped as a JSON string so that it passes through the same check as a version from a
        // body.
        checkBase(AccountJSON(Json::qt(*base)), profile.integer(2));
        // The version goes up on removal as well, so an upload based on the picture just removed
        // gets a conflict. No reply is stored: sending the same removal twice gives a 409 the
        // second time.
        const std::int64_t version = profile.integer(2) + 1;
        database.execute("UPDATE profiles SET avatar = NULL, avatar_version = ?1 WHERE user_id = ?2",
            { version, session.userId });
        return Json::reply(
            200, Json::object({ { "version", QString::number(version) }, { "has_avatar", false } }));
    });
}

HttpResponse ProfileApi::setSharing(RequestContext& context, std::string_view friendshipId)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::optional<bool> enabled = body[QStringLiteral("enabled")].boolValue();
    if (!enabled)
        Json::invalidInput();
    return database.transaction([&] {
        const std::optional<Friendship> friendship
            = Friendships::find(database, std::string(friendshipId), session.userId);
        if (!friendship)
            throw Refusal { 404, "FRIENDSHIP_NOT_FOUND" };
        // Reads the caller's own side of the friendship; the friend's row is neither checked nor
        // changed.
        const std::optional<SqlRow> share = database.queryOne(
            std::string("SELECT version FROM shares WHERE friendship_id = ?1 AND owner_id = ?2")
                + database.forUpdate(),
            { friendship->id, session.userId });
        // A side that was never set counts as version 0, so the first call has to send
        // base_version "0" and is answered with version "1".
        const std::int64_t current = share ? share->integer(0) : 0;
        checkBase(body[QStringLiteral("base_version")], current);
        // Creates the row or overwrites it. The version rises even when `enabled` keeps its value,
        // so each accepted call makes earlier base versions outdated.
        database.execute(
            "INSERT INTO shares (friendship_id, owner_id, enabled, version) VALUES (?1, ?2, ?3, ?4) "
            "ON CONFLICT (friendship_id, owner_id) DO UPDATE SET enabled = ?3, version = ?4",
            { friendship->id, session.userId, std::int64_t(*enabled), current + 1 });
        HttpResponse response = Json::reply(200,
            Json::object(
                { { "friendship_id", Json::qt(friendship->id) }, { "owner_id", Json::qt(session.userId) },
                    { "version", QString::number(current + 1) }, { "enabled", *enabled } }));
        response.route = m_settings.basePath + "friends/{friendship}/sharing";
        return response;
    });
}

// The friend's events of today and tomorrow in the zone asked for, only while the friend shares,
// never a private one; and the pair's open shared events.
HttpResponse ProfileApi::friendSchedule(RequestContext& context, std::string_view friendshipId)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const auto fields = FormEncoding::fields(context.request.query, false);
    const std::optional<std::string> zoneName = fields ? FormEncoding::field(*fields, "timezone") : std::nullopt;
    const QTimeZone zone = Values::timeZone(zoneName);
    if (!zone.isValid())
        Json::invalidInput();
    const std::optional<Friendship> friendship
        = Friendships::find(database, std::string(friendshipId), session.userId);
    if (!friendship)
        throw Refusal { 404, "FRIENDSHIP_NOT_FOUND" };
    // The owner asked for is the peer: what counts is whether the friend shares, not whether the
    // caller does. No row means not shared.
    const std::optional<SqlRow> share
        = database.queryOne("SELECT enabled FROM shares WHERE friendship_id = ?1 AND owner_id = ?2",
            { friendship->id, friendship->peerId });
    const bool shared = share && share->integer(0) != 0;
    AccountJSON::Array items;
    if (shared) {
        // Days begin at midnight in the requested zone, not the server's. Asked at 15:00 on 10
        // March, the range runs from 10 March 00:00 up to, but not including, 12 March 00:00.
        const Calendar calendar(zone);
        const Date start = calendar.startOfDay(context.moment);
        // For the query the bounds are rounded outwards to whole seconds, so it can return
        // slightly too much but misses nothing in the range. The join with users keeps to the
        // friend's current data generation, as the session only knows the caller's.
        const Date end = calendar.addingDays(start, 2);
        // Only the two days' events are read, by their indexed time.
        for (const SqlRow& row : database.query("SELECT e.record FROM events e JOIN users u ON u.id = "
                                                "e.user_id AND u.data_generation = e.generation "
                                                "WHERE e.user_id = ?1 AND e.is_private = 0 AND "
                                                "e.scheduled_unix >= ?2 AND e.scheduled_unix < ?3",
                 { friendship->peerId, std::int64_t(std::floor(start.unixSeconds())),
                     std::int64_t(std::ceil(end.unixSeconds())) })) {
            const AccountJSON record = AccountJSON::parse(QByteArray::fromStdString(row.text(0)));
            const std::optional<Date> when = Values::parseTimestamp(
                record[QStringLiteral("scheduled_at")].stringValue().value_or(QString()));
            // The exact test, on the time in the record itself. It drops what the rounded bounds
            // let in, and records whose time cannot be read.
            if (!when || *when < start || *when >= end)
                continue;
            // Only these three members leave the record. Whatever else it holds stays with its
            // owner, and a member added here becomes visible to the friend.
            items.append(Json::object({ { "title", record[QStringLiteral("title")] },
                { "scheduled_at", record[QStringLiteral("scheduled_at")] },
                { "status", record[QStringLiteral("status")] } }));
        }
    }
    // Read whether or not the friend shares, as these events belong to the pair. They are not
    // limited to the two days; only the status decides.
    AccountJSON::Array common;
    for (const SqlRow& row :
        database.query("SELECT title, scheduled_at, status FROM shared_events WHERE friendship_id = ?1 "
                       "AND status IN ('pending_acceptance', 'scheduled') ORDER BY scheduled_at",
            { friendship->id }))
        common.append(Json::object({ { "title", Json::qt(row.text(0)) },
            { "scheduled_at", Json::qt(row.text(1)) }, { "status", Json::qt(row.text(2)) } }));
    // `shared` lets the client tell a friend with nothing planned from one who does not share,
    // since `items` is empty in both cases.
    HttpResponse response
        = Json::reply(200, Json::object({ { "shared", shared }, { "items", items }, { "common", common } }));
    response.route = m_settings.basePath + "friends/{friendship}/schedule";
    return response;
}

HttpResponse ProfileApi::setVisibility(RequestContext& context, std::string_view eventId)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::optional<bool> isPrivate = body[QStringLiteral("is_private")].boolValue();
    if (!isPrivate)
        Json::invalidInput();
    return database.transaction([&] {
        // Looked up under the caller's own user id and data generation, so the id of someone
        // else's event gives the same 404 as one that does not exist.
        const std::optional<SqlRow> event = database.queryOne(
            std::string(
                "SELECT privacy_version FROM events WHERE user_id = ?1 AND generation = ?2 AND id = ?3")
                + database.forUpdate(),
            { session.userId, session.dataGeneration, std::string(eventId) });
        if (!event)
            throw Refusal { 404, "EVENT_NOT_FOUND" };
        checkBase(body[QStringLiteral("base_version")], event->integer(0));
        // Privacy has a version of its own, and the record column is not touched. Once this
        // commits, friendSchedule() leaves out an event marked private.
        const std::int64_t version = event->integer(0) + 1;
        database.execute("UPDATE events SET is_private = ?1, privacy_version = ?2 WHERE user_id = ?3 AND "
                         "generation = ?4 AND id = ?5",
            { std::int64_t(*isPrivate), version, session.userId, session.dataGeneration,
                std::string(eventId) });
        HttpResponse response = Json::reply(200,
            Json::object({ { "event_id", Json::qt(eventId) }, { "privacy_version", QString::number(version) },
                { "is_private", *isPrivate } }));
        response.route = m_settings.basePath + "events/{event}/visibility";
        return response;
    });
}

// One's own answer to an accepted shared event; the event's version does not move.
HttpResponse ProfileApi::respondToSharedEvent(RequestContext& context, std::string_view eventId)
{
    requireProfileServices(m_settings);
    SqlConnection& database = context.database;
    const AuthorizedSession session = Sessions::authorize(context);
    const AccountJSON body = Json::body(context.request);
    const std::optional<QString> status = body[QStringLiteral("status")].stringValue();
    // Only these two answers are accepted; other texts, and a status that is missing, get a 422.
    if (!status || (*status != u"completed" && *status != u"skipped"))
        Json::invalidInput();
    return database.transaction([&] {
        // The join admits only the two members of the friendship, so anyone else gets the 404 of
        // an event that does not exist. forUpdate() is there so that the status and version
        // checked below still hold when the answer is written.
        const std::optional<SqlRow> event
            = database.queryOne(std::string("SELECT e.status, e.version FROM shared_events e JOIN "
                                            "friendships f ON f.id = e.friendship_id "
                                            "WHERE e.id = ?1 AND (f.user_low = ?2 OR f.user_high = ?2)")
                    + database.forUpdate(),
                { std::string(eventId), session.userId });
        if (!event)
            throw Refusal { 404, "SHARED_EVENT_NOT_FOUND" };
        // Tested before the version, so an event still awaiting acceptance gives
        // RESPONSE_NOT_ALLOWED even when the base version is outdated too.
        if (event->text(0) != "scheduled")
            throw Refusal { 409, "RESPONSE_NOT_ALLOWED" };
        // Compared as text, not through checkBase(): for version 7 only "7" matches. A missing
        // version is a conflict as well.
        if (body[QStringLiteral("base_version")].stringValue()
            != std::optional<QString>(QString::number(event->integer(1))))
            throw Refusal { 409, "VERSION_CONFLICT" };
        // One row for each event and user, so the two members answer independently and a later
        // answer replaces the earlier one. As the event's version stays put, changing "completed"
        // to "skipped" works with the same base_version.
        database.execute(
            "INSERT INTO shared_responses (event_id, user_id, personal_status) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (event_id, user_id) DO UPDATE SET personal_status = ?3",
            { std::string(eventId), session.userId, status->toStdString() });
        HttpResponse response = Json::reply(200, Json::object({}));
        response.route = m_settings.basePath + "shared-events/{event}/my-response";
        return response;
    });
}

}
