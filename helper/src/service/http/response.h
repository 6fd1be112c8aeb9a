#pragma once
// One answer of the control API: status, content type and a plain-text body. The HTTP
// layer adds the length and date headers.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvik {

inline constexpr std::string_view kTextUtf8 = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextPlain = "text/plain";
inline constexpr std::string_view kJson = "application/json";

// An answer's body: text of its own, a view of text that outlives every answer (the
// built-in digest), or a shared immutable text kept alive with it (the output log's
// snapshot). Neither of the last two is copied on its way to the socket.
class ResponseBody {
public:
    ResponseBody() = default;
    ResponseBody(std::string text) : text_(std::move(text)) {}
    ResponseBody(const char* text) : text_(std::string(text)) {}
    static ResponseBody lasting(std::string_view text) { return ResponseBody(Text(text)); }
    static ResponseBody shared(std::shared_ptr<const std::string> text) { return ResponseBody(Text(std::move(text))); }

    std::string_view view() const {
        if (const auto* own = std::get_if<std::string>(&text_)) return *own;
        if (const auto* lasting = std::get_if<std::string_view>(&text_)) return *lasting;
        const auto& shared = std::get<std::shared_ptr<const std::string>>(text_);
        return shared ? std::string_view(*shared) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::size_t size() const { return view().size(); }
    bool empty() const { return view().empty(); }
    friend bool operator==(const ResponseBody& body, std::string_view text) { return body.view() == text; }

private:
    using Text = std::variant<std::string, std::string_view, std::shared_ptr<const std::string>>;
    explicit ResponseBody(Text text) : text_(std::move(text)) {}
    Text text_;
};

struct Response {
    unsigned status = 200;
    std::string_view content_type = kTextUtf8;  // always one of the literals above
    ResponseBody body;
};

inline Response text_response(unsigned status, std::string body) {
    return Response{status, kTextUtf8, std::move(body)};
}

}  // namespace orvik
