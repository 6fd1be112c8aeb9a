#pragma once
// Status lines and header fields shared by both protocols.
#include <string>
#include <string_view>

#include "service/hub/response.h"

namespace orvik {

// The header block of an HTTP/1.1 answer, ending in the blank line. `connection` is
// "", "keep-alive" or "close".
std::string http1_head(const Response& response, std::string_view connection);

std::string_view reason_phrase(unsigned status);

}  // namespace orvik
