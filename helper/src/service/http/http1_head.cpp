/*
 * Turns a Response into the status line and fields that precede its body, appending piece by piece
 * to the caller's string.
 */
#include "service/http/http1_head.h"

#include <charconv>

#include "service/http/http_date.h"

namespace orvik {

std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

namespace {

void append_number(std::string& out, std::size_t n) {
    // A 64-bit size has at most 20 digits, so to_chars has room and its error goes unchecked.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

}  // namespace

void append_http1_head(std::string& out, const Response& response, std::string_view connection) {
    out.append("HTTP/1.1 ");
    append_number(out, response.status);
    out.append(" ").append(reason_phrase(response.status));
    // Each field starts with the CRLF ending the previous line, so an optional one can be skipped
    // cleanly.
    out.append("\r\ncontent-type: ").append(response.content_type);
    out.append("\r\ncontent-length: ");
    // The full body size, also for HEAD, where the caller sends no body.
    append_number(out, response.body.size());
    if (!connection.empty()) out.append("\r\nconnection: ").append(connection);
    out.append("\r\ndate: ").append(http_date_now()).append("\r\n\r\n");
}

}  // namespace orvik
