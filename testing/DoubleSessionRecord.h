#pragma once

#include "account/AccountSessionRecord.h"
#include "testing/CloudServiceDouble.h"

namespace prane::testing {

// A session the double issued, as the client's session vault holds it.
inline AccountSessionRecord sessionRecord(const CloudServiceDouble::Session& session)
{
    AccountSessionRecord record;
    record.user.id = session.userId;
    record.device = AccountIdentity { session.deviceId };
    record.data_generation = session.dataGeneration;
    record.access_token = session.accessToken;
    record.refresh_token = session.refreshToken;
    return record;
}

}
