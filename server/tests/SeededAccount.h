#pragma once

#include "server/Database.h"
#include "server/Secrets.h"

#include <string>

namespace prane::server::tests {

// Accounts and sessions written straight into the service's database, for what needs a signed-in
// device without the browser sign-in: the in-process tests, the benchmarks, the fuzzer.
inline void seedUser(SqlConnection& database, const std::string& userId, const std::string& name,
    const std::string& generation, const std::string& passwordHash = {})
{
    database.execute("INSERT INTO users (id, name, password_hash, data_generation, created_at) "
                     "VALUES (?1, ?2, ?3, ?4, 0)",
        { userId, name, passwordHash, generation });
}

// A device of the user with a session whose access token is `token`, valid until 2096; the
// device's id.
inline std::string seedSession(
    SqlConnection& database, const std::string& userId, const std::string& installation, const std::string& token)
{
    const std::string device = Secrets::newUuid();
    database.execute("INSERT INTO devices (id, user_id, installation, created_at) VALUES (?1, ?2, ?3, 0)",
        { device, userId, installation });
    database.execute("INSERT INTO sessions (id, user_id, device_id, access_hash, access_expires_at, refresh_hash, "
                     "created_at, renewed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, 0)",
        { Secrets::newUuid(), userId, device, SqlBlob { Secrets::tokenHash(token) }, std::int64_t(4'000'000'000),
            SqlBlob { Secrets::tokenHash(Secrets::randomToken()) } });
    return device;
}

}
