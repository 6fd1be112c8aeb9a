#pragma once
// One answer of the control API: status, content type and a plain-text body. The HTTP
// layer adds the length and date headers.
#include <string>
#include <string_view>

namespace orvik {

inline constexpr std::string_view kTextUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextPlain = "text/plain";

struct Response {
    unsigned status = 200;
    std::string_view content_type = kTextUtf8;  // always one of the literals above
    std::string body;
};

inline Response text_response(unsigned status, std::string body) { return Response{status, kTextUtf8, std::move(body)}; }

}  // namespace orvik
