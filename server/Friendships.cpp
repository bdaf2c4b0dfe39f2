/*
 * Stores a friendship as one row with its two members in sorted order, plus one shares row for
 * each member. The sorted order lets a pair be looked up with a single comparison, whichever
 * member is named first.
 */
#include "Friendships.h"

#include "Secrets.h"

#include <algorithm>

namespace prane::server {

std::optional<Friendship> Friendships::find(
    SqlConnection& database, const std::string& friendshipId, const std::string& userId)
{
    // Membership is part of the query, so an outsider gets the same empty result as an unknown id.
    const std::optional<SqlRow> row
        = database.queryOne("SELECT user_low, user_high, version FROM friendships WHERE id = ?1 AND "
                            "(user_low = ?2 OR user_high = ?2)",
            { friendshipId, userId });
    if (!row)
        return std::nullopt;
    return Friendship { friendshipId, row->text(0) == userId ? row->text(1) : row->text(0), row->integer(2) };
}

bool Friendships::areFriends(SqlConnection& database, const std::string& first, const std::string& second)
{
    // Must sort as make does: "b" and "a" are looked up as low "a", high "b" either way round.
    const std::string& low = std::min(first, second);
    const std::string& high = std::max(first, second);
    return database
        .queryOne("SELECT 1 FROM friendships WHERE user_low = ?1 AND user_high = ?2", { low, high })
        .has_value();
}

std::string Friendships::make(SqlConnection& database, const std::string& inviter, bool inviterShares,
    const std::string& invitee, bool inviteeShares, std::int64_t now)
{
    // No transaction is opened here, so the two inserts stand or fall together only inside one the
    // caller holds.
    const std::string id = Secrets::newUuid();
    database.execute(
        "INSERT INTO friendships (id, user_low, user_high, version, created_at) VALUES (?1, ?2, ?3, 1, ?4)",
        { id, std::min(inviter, invitee), std::max(inviter, invitee), now });
    database.execute("INSERT INTO shares (friendship_id, owner_id, enabled, version) VALUES (?1, ?2, ?3, 1), "
                     "(?1, ?4, ?5, 1)",
        { id, inviter, std::int64_t(inviterShares), invitee, std::int64_t(inviteeShares) });
    return id;
}

std::string Friendships::displayName(SqlConnection& database, const std::string& userId)
{
    // The left join keeps a user without a profile, whose display name is then NULL; an unknown
    // user gives an empty name.
    const std::optional<SqlRow> row = database.queryOne(
        "SELECT u.name, p.display_name FROM users u LEFT JOIN profiles p ON p.user_id = u.id WHERE u.id = ?1",
        { userId });
    if (!row)
        return {};
    return !row->isNull(1) && !row->text(1).empty() ? row->text(1) : row->text(0);
}

}
