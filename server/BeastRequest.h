#pragma once

#include "HttpMessage.h"

#include <boost/beast/http.hpp>

namespace prane::server {

// A request as Beast read it, as the endpoints see it: the target split into path and query, header
// names in lower case. The peer's address and whether TLS carried it are the caller's to set.
HttpRequest requestFrom(boost::beast::http::request<boost::beast::http::string_body>&& message);
// The same of a header alone, without a body.
HttpRequest headOf(const boost::beast::http::request_header<>& header);

}
