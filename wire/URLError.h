#pragma once

#include "wire/Error.h"

namespace prane {

// A request that got no HTTP response: the transport failed. One type for every such failure, so
// callers can tell "the service could not be reached" from a refusal by the service.
class URLError : public Error {
public:
    enum class Code {
        unknown,
        cancelled,
        timedOut,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        secureConnectionFailed,
        // The reply grew past the size the client accepts.
        dataLengthExceedsMaximum,
    };

    explicit URLError(Code code);

    Code code() const { return m_code; }
    QString description() const override;
    bool operator==(const URLError& other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

}
