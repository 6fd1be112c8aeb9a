#pragma once
// The Date header value (IMF-fixdate), e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
#include <chrono>
#include <string>

namespace orvik {

std::string http_date(std::chrono::system_clock::time_point when);
// The current date, formatted at most once per second on each thread.
const std::string& http_date_now();

}  // namespace orvik
