#include "service/hub/wire_response.h"

#include "service/hub/http_date.h"

namespace orvik {

std::string_view reason_phrase(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Unknown";
    }
}

std::string http1_head(const Response& response, std::string_view connection) {
    std::string head;
    head.reserve(160);
    head.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    head.append(reason_phrase(response.status));
    head.append("\r\ncontent-type: ").append(response.content_type);
    head.append("\r\ncontent-length: ").append(std::to_string(response.body.size()));
    if (!connection.empty()) head.append("\r\nconnection: ").append(connection);
    head.append("\r\ndate: ").append(http_date_now()).append("\r\n\r\n");
    return head;
}

}  // namespace orvik
