#pragma once

// Friendships: who is whose friend, and the name friends see.

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace prane::server {

// A friendship as one of its two members sees it.
struct Friendship {
    std::string id;
    std::string peerId;
    std::int64_t version = 0;
};

namespace Friendships {

    // The friendship when `userId` is one of its members.
    std::optional<Friendship> find(
        SqlConnection& database, const std::string& friendshipId, const std::string& userId);
    bool areFriends(SqlConnection& database, const std::string& first, const std::string& second);
    // Makes the two friends, with whether each shares their schedule; the friendship's id.
    std::string make(SqlConnection& database, const std::string& inviter, bool inviterShares,
        const std::string& invitee, bool inviteeShares, std::int64_t now);
    // The name friends see: the profile's display name, else the account name.
    std::string displayName(SqlConnection& database, const std::string& userId);

}

}
