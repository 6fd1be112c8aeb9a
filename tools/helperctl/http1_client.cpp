/*
 * Sends one HTTP/1.1 request over a new TCP connection and parses the answer once all of it has
 * arrived. send_http1 asks the server to close the connection, collects bytes until the stream
 * ends and passes them to parse_http1_response. The parser reads the status and headers first,
 * because they decide how the body is delimited: by chunks, by Content-Length, or by the end of
 * the data.
 */
#include <algorithm>
#include <cctype>
#include <charconv>

#include "http_request.h"
#include "tcp_stream.h"

namespace orvik::ctl {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Each round takes one size line and its data. "4\r\nabcd\r\n0\r\n\r\n" gives size 4, appends
// "abcd", drops 6 bytes with the trailing CRLF, then stops at size 0. Whatever follows the zero
// chunk, such as trailers, is ignored.
std::expected<std::string, std::string> dechunk(std::string_view data) {
    std::string out;
    for (;;) {
        const auto eol = data.find("\r\n");
        if (eol == std::string_view::npos) return std::unexpected(std::string("truncated chunked body"));
        std::size_t size = 0;
        const auto hex = data.substr(0, eol);
        // Parsing stops at the first character that is not a hex digit, so an extension is
        // skipped: "1a;x=y" gives 26.
        auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
        if (ec != std::errc() || p == hex.data()) return std::unexpected(std::string("bad chunk size"));
        data.remove_prefix(eol + 2);
        if (size == 0) return out;
        if (data.size() < size + 2) return std::unexpected(std::string("truncated chunked body"));
        out.append(data.substr(0, size));
        data.remove_prefix(size + 2);
    }
}

}  // namespace

std::expected<HttpResponse, std::string> parse_http1_response(std::string_view bytes) {
    const auto end = bytes.find("\r\n\r\n");
    if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.")) {
        return std::unexpected(std::string("malformed HTTP response"));
    }
    HttpResponse response;
    const auto space = bytes.find(' ');
    // The three status digits must lie before the blank line. In "HTTP/1.1 200 OK" the space is at
    // 8 and the digits occupy 9 to 11.
    if (space == std::string_view::npos || space + 4 > end)
        return std::unexpected(std::string("malformed status line"));
    auto [p, ec] = std::from_chars(bytes.data() + space + 1, bytes.data() + space + 4, response.status);
    if (ec != std::errc()) return std::unexpected(std::string("malformed status line"));

    std::optional<std::size_t> length;
    bool chunked = false;
    // Keeping the CRLF that ends the last header line means each find in the loop succeeds, and
    // the view is empty exactly after that line. The next statement drops the status line.
    std::string_view headers = bytes.substr(0, end + 2);
    headers.remove_prefix(headers.find("\r\n") + 2);
    while (!headers.empty()) {
        const auto eol = headers.find("\r\n");
        const std::string_view line = headers.substr(0, eol);
        headers.remove_prefix(eol + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (name == "content-length") {
            std::size_t n = 0;
            std::from_chars(value.data(), value.data() + value.size(), n);
            length = n;
        } else if (name == "date") {
            response.date = std::string(value);
        } else if (name == "transfer-encoding" && lower(value).find("chunked") != std::string::npos) {
            chunked = true;
        }
    }
    std::string_view body = bytes.substr(end + 4);
    // Chunked coding takes precedence over a Content-Length, whose count would not describe the
    // decoded body.
    if (chunked) {
        auto decoded = dechunk(body);
        if (!decoded) return std::unexpected(decoded.error());
        response.body = std::move(*decoded);
    } else if (length) {
        if (body.size() < *length) return std::unexpected(std::string("truncated body"));
        // Bytes beyond the declared length are dropped.
        response.body = std::string(body.substr(0, *length));
    } else {
        response.body = std::string(body);
    }
    return response;
}

std::expected<HttpResponse, std::string> send_http1(const std::string& host, const std::string& port,
                                                    const HttpRequest& request) {
    auto stream = TcpStream::connect(host, port);
    if (!stream) return std::unexpected(stream.error());
    std::string wire = request.method + " " + request.path + " HTTP/1.1\r\nHost: " + host + ":" + port +
                       "\r\nConnection: close\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n";
    if (!request.body.empty()) wire += "Content-Type: application/json\r\n";
    if (request.timestamp) wire += "X-Timestamp: " + *request.timestamp + "\r\n";
    if (request.signature) wire += "X-Signature: " + *request.signature + "\r\n";
    wire += "\r\n" + request.body;
    if (auto sent = stream->write_all(wire); !sent) return std::unexpected(sent.error());

    std::string received;
    char buffer[16384];
    for (;;) {
        auto n = stream->read_some(buffer, sizeof buffer);
        if (!n) return std::unexpected(n.error());
        // The end of the stream marks the end of the answer, which is why the request carries
        // Connection: close.
        if (*n == 0) break;
        received.append(buffer, *n);
    }
    return parse_http1_response(received);
}

}  // namespace orvik::ctl
