#pragma once
// One request of the control API as helperctl sends it, and what comes back.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::ctl {

struct HttpRequest {
    std::string method;
    std::string path;
    std::string body;
    std::optional<std::string> timestamp;  // X-Timestamp
    std::optional<std::string> signature;  // X-Signature
};

struct HttpResponse {
    int status = 0;
    std::string body;
    std::optional<std::string> date;  // the Date header: the service's clock
};

// Connection: close; the answer is read by Content-Length, chunks, or to the end.
std::expected<HttpResponse, std::string> send_http1(const std::string& host, const std::string& port,
                                                    const HttpRequest& request);
// Cleartext HTTP/2 with prior knowledge: the connection preface straight away.
std::expected<HttpResponse, std::string> send_http2(const std::string& host, const std::string& port,
                                                    const HttpRequest& request);

// For tests: parses one complete HTTP/1.1 response.
std::expected<HttpResponse, std::string> parse_http1_response(std::string_view bytes);

}  // namespace orvik::ctl
