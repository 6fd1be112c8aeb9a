#include "ctl_command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/hex.h"
#include "support/hmac_sha256.h"

namespace orvik::ctl {

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        const std::string& a = args[i];
        if (a == "--http2") {
            o.http2 = true;
            continue;
        }
        if (i + 1 == args.size()) return std::unexpected(a + " needs a value");
        std::string value = args[++i];
        if (a == "--key") o.key_hex = value;
        else if (a == "--key-file") o.key_file = value;
        else if (a == "--host") o.host = value;
        else if (a == "--port") o.port = value;
        else return std::unexpected("unknown option " + a);
    }
    o.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (o.command.empty()) return std::unexpected(std::string("no command given"));
    return o;
}

std::expected<std::string, std::string> resolve_key(const Options& o, const std::optional<std::string>& env_key) {
    std::string text;
    if (o.key_hex) {
        text = *o.key_hex;
    } else if (o.key_file) {
        std::ifstream in(*o.key_file, std::ios::binary);
        if (!in) return std::unexpected("cannot read key file " + *o.key_file);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    } else if (env_key) {
        text = *env_key;
    } else {
        return std::unexpected(std::string("no key: give --key, --key-file or HELPER_AUTH_KEY"));
    }
    auto key = from_hex(text);
    if (!key) return std::unexpected("the key is not hexadecimal: " + key.error().describe());
    return *key;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string sign_request(std::string_view key, std::uint64_t timestamp, std::string_view body) {
    std::string message = std::to_string(timestamp);
    message.push_back(':');
    message.append(body);
    return to_hex(hmac_sha256(key, message));
}

bool needs_key(const std::vector<std::string>& command) { return !command.empty() && command[0] != "ping"; }

namespace {

std::expected<HttpRequest, std::string> unsigned_request(const std::vector<std::string>& c) {
    const std::string& word = c[0];
    const std::size_t n = c.size();
    if (word == "ping" && n == 1) return HttpRequest{"GET", "/ping", "", {}, {}};
    if (word == "stop" && n == 1) return HttpRequest{"POST", "/stop", "", {}, {}};
    if (word == "logs" && n == 1) return HttpRequest{"GET", "/logs", "", {}, {}};
    if (word == "start" && (n == 3 || (n == 5 && c[3] == "--home"))) {
        std::string body = "{\"path\":" + json_string(c[1]) + ",\"arg\":" + json_string(c[2]);
        if (n == 5) body += ",\"home_dir\":" + json_string(c[4]);
        body += "}";
        return HttpRequest{"POST", "/start", body, {}, {}};
    }
    if (word == "priority" && n == 3 && (c[2] == "on" || c[2] == "off")) {
        const std::string body = "{\"process_name\":" + json_string(c[1]) +
                                 ",\"enable\":" + (c[2] == "on" ? "true" : "false") + "}";
        return HttpRequest{"POST", "/set_priority", body, {}, {}};
    }
    return std::unexpected("bad command: " + word);
}

}  // namespace

std::expected<HttpRequest, std::string> build_request(const std::vector<std::string>& command,
                                                      const std::optional<std::string>& key, std::uint64_t timestamp) {
    if (command.empty()) return std::unexpected(std::string("no command given"));
    auto request = unsigned_request(command);
    if (!request || !needs_key(command)) return request;
    if (!key) return std::unexpected(std::string("no key"));
    request->timestamp = std::to_string(timestamp);
    request->signature = sign_request(*key, timestamp, request->body);
    return request;
}

}  // namespace orvik::ctl
