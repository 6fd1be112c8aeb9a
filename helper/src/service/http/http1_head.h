#pragma once
// The head of an HTTP/1.1 answer: status line and header fields. (HTTP/2 sends the
// same fields through nghttp2, without a status line.)
#include <string>
#include <string_view>

#include "service/http/response.h"

namespace orvik {

// Appends the header block of an HTTP/1.1 answer, ending in the blank line, to `out`
// (a buffer the connection keeps, so that its capacity is reused). `connection` is
// "", "keep-alive" or "close".
void append_http1_head(std::string& out, const Response& response, std::string_view connection);

// The reason phrase of a status the server sends; "Unknown" for any other.
std::string_view reason_phrase(unsigned status);

}  // namespace orvik
