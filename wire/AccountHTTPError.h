#pragma once

#include "wire/Error.h"

#include <cstdint>
#include <exception>

namespace prane {

class AccountJSON;

// A service response whose HTTP status is not a success. Callers map `code` (and where needed
// `status`) to their own sentence; description() is only a neutral fallback.
class AccountHTTPError : public Error {
public:
    AccountHTTPError(std::int64_t status, QString code);
    // The error of a failed response: `code` is the string at "error" then "code" of the body,
    // else "HTTP_ERROR".
    static AccountHTTPError fromResponse(std::int64_t status, const AccountJSON& body);

    std::int64_t status;
    QString code;

    QString description() const override;
    bool operator==(const AccountHTTPError& other) const
    {
        return status == other.status && code == other.code;
    }
};

// The service could not be reached (a transport failure, URLError) or could not answer for now (a
// status of 500 or more): nothing, then, says that what was last read from it has changed.
bool isServiceOutage(const std::exception_ptr& failure);
}
