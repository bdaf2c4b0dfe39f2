/*
 * Turns a failed response into a throwable error, taking its code from the body, and tells
 * failures that mean the service is down from the rest.
 */
#include "wire/AccountHTTPError.h"

#include "wire/AccountJSON.h"
#include "wire/URLError.h"

namespace prane {

AccountHTTPError::AccountHTTPError(std::int64_t status, QString code)
    : status(status)
    , code(std::move(code))
{
}

AccountHTTPError AccountHTTPError::fromResponse(std::int64_t status, const AccountJSON& body)
{
    return AccountHTTPError(status,
        body.value(QStringLiteral("error"))
            .value(QStringLiteral("code"))
            .stringValue()
            .value_or(QStringLiteral("HTTP_ERROR")));
}

bool isServiceOutage(const std::exception_ptr& failure)
{
    // An exception_ptr can only be inspected by rethrowing it, so `failure` must not be null. A
    // 503 gives true, a 404 false.
    try {
        std::rethrow_exception(failure);
    } catch (const URLError&) {
        return true;
    } catch (const AccountHTTPError& error) {
        return error.status >= 500;
    } catch (...) {
        return false;
    }
}

QString AccountHTTPError::description() const
{
    return QStringLiteral("服務回應錯誤（HTTP %1，%2）。").arg(status).arg(code);
}

}
