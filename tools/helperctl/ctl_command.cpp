#include "ctl_command.h"

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/hex.h"
#include "support/hmac_sha256.h"

namespace orvik::ctl {
namespace {

// The service's time window: a larger clock difference refuses every signed request.
constexpr std::int64_t kWindowSeconds = 5;

constexpr std::string_view kKeyOptionGone =
    "--key is gone: a key on the command line can be read by other users; give --key-file FILE, "
    "--key-file - (standard input) or HELPER_AUTH_KEY";

std::string read_all(std::istream& in) {
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool takes_value(std::string_view option) {
    return option == "--key-file" || option == "--host" || option == "--port" || option == "--home";
}

void set_option(Options& o, std::string_view name, std::string value) {
    if (name == "--key-file") o.key_file = std::move(value);
    else if (name == "--host") o.host = std::move(value);
    else if (name == "--port") o.port = std::move(value);
    else o.home = std::move(value);
}

bool valid_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "80x" stops at the x and fails. "-1" and an empty
    // text fail in from_chars itself, as does a number too large for unsigned.
    return ec == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

std::expected<void, std::string> check_options(const Options& o) {
    if (!valid_port(o.port)) return std::unexpected("--port must be a number from 1 to 65535, not \"" + o.port + "\"");
    return {};
}

// "start needs PATH and ARG", "stop takes no operand; extra word \"now\"", ...: `command`
// is the command word and its operands.
std::string operand_error(const std::vector<std::string>& command, std::initializer_list<const char*> names) {
    const std::string& word = command[0];
    // `command` must hold at least the command word; on an empty vector command[0] would be
    // invalid and this subtraction would wrap.
    const std::size_t wanted = names.size(), given = command.size() - 1;
    if (given > wanted) {
        const std::string allowed =
            wanted == 0 ? "no operand" : "only " + std::to_string(wanted) + (wanted == 1 ? " operand" : " operands");
        std::string extra = given - wanted == 1 ? "extra word" : "extra words";
        // Quoting each word keeps empty words and words with spaces visible: start a b c "d e"
        // ends in: extra words "c" "d e".
        for (std::size_t i = 1 + wanted; i < command.size(); ++i) extra += " " + json_string(command[i]);
        return word + " takes " + allowed + "; " + extra;
    }
    std::string missing;
    std::size_t i = 0;
    for (const char* name : names) {
        // Skips the operands already given, so that only the missing ones are named: "start
        // core.exe" passes over PATH and reports "start needs ARG".
        if (i++ < given) continue;
        if (!missing.empty()) missing += " and ";
        missing += name;
    }
    return std::string(word) + " needs " + missing;
}

}  // namespace

std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
    Options o;
    bool operands_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (operands_only || a.empty() || a[0] != '-' || a == "-") {
            o.command.push_back(a);
        } else if (a == "--") {
            operands_only = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--key" || a.starts_with("--key=")) {
            return std::unexpected(std::string(kKeyOptionGone));
        } else if (a == "--http2") {
            o.http2 = true;
        } else if (takes_value(a)) {
            if (i + 1 == args.size()) return std::unexpected(a + " needs a value");
            set_option(o, a, args[++i]);
        } else {
            return std::unexpected("unknown option " + a + " (an operand that starts with - goes after --)");
        }
    }
    if (!o.command.empty() && o.command[0] == "help") o.help = true;
    if (o.help || o.version) return o;
    if (auto checked = check_options(o); !checked) return std::unexpected(checked.error());
    if (o.command.empty()) return std::unexpected(std::string("no command given"));
    if (o.home && o.command[0] != "start") return std::unexpected(std::string("--home is for start only"));
    return o;
}

std::expected<std::string, std::string> resolve_key(const Options& o, const std::optional<std::string>& env_key,
                                                    std::istream& input) {
    std::string text;
    if (o.key_file && *o.key_file == "-") {
        text = read_all(input);
    } else if (o.key_file) {
        std::ifstream in(*o.key_file, std::ios::binary);
        if (!in) return std::unexpected("cannot read key file " + *o.key_file);
        text = read_all(in);
    } else if (env_key && !env_key->empty()) {  // set but empty: no key either
        text = *env_key;
    } else {
        return std::unexpected(std::string("no key: give --key-file FILE, --key-file - or HELPER_AUTH_KEY"));
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    if (text.empty()) return std::unexpected(std::string("the key is empty"));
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
                // Where char is signed, bytes from 0x80 up are negative and would pass this test
                // without the cast. With it they are copied unchanged, so UTF-8 text stays as it
                // is.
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

// The number is written in plain decimal, so time stamp 1700000000 with an empty body signs
// "1700000000:". `body` must be byte for byte what is sent, or the signature will not match it.
std::string sign_request(std::string_view key, std::uint64_t timestamp, std::string_view body) {
    std::string message = std::to_string(timestamp);
    message.push_back(':');
    message.append(body);
    return to_hex(hmac_sha256(key, message));
}

// An unknown word counts as needing a key, and an empty command does not; build_request rules out
// both through command_request before it asks.
bool needs_key(const std::vector<std::string>& command) {
    return !command.empty() && command[0] != "ping" && command[0] != "digest";
}

std::expected<HttpRequest, std::string> command_request(const std::vector<std::string>& c,
                                                        const std::optional<std::string>& home) {
    if (c.empty()) return std::unexpected(std::string("no command given"));
    const std::string& word = c[0];
    const std::size_t operands = c.size() - 1;
    if (word == "ping" || word == "stop" || word == "logs") {
        if (operands != 0) return std::unexpected(operand_error(c, {}));
        if (word == "ping") return HttpRequest{"GET", "/ping", "", {}, {}};
        if (word == "stop") return HttpRequest{"POST", "/stop", "", {}, {}};
        return HttpRequest{"GET", "/logs", "", {}, {}};
    }
    if (word == "start") {
        if (operands != 2) return std::unexpected(operand_error(c, {"PATH", "ARG"}));
        // Operands go through json_string, so quotes and backslashes in a Windows path stay inside
        // their literal: C:\a is written as "C:\\a". Without --home the home_dir member is left
        // out, not sent empty.
        std::string body = "{\"path\":" + json_string(c[1]) + ",\"arg\":" + json_string(c[2]);
        if (home) body += ",\"home_dir\":" + json_string(*home);
        body += "}";
        return HttpRequest{"POST", "/start", body, {}, {}};
    }
    if (word == "priority") {
        if (operands != 2) return std::unexpected(operand_error(c, {"NAME", "on|off"}));
        // The match is exact, so "On" is refused; past this check anything that is not "on" must
        // be "off".
        if (c[2] != "on" && c[2] != "off") return std::unexpected("priority takes on or off, not \"" + c[2] + "\"");
        const std::string body =
            "{\"process_name\":" + json_string(c[1]) + ",\"enable\":" + (c[2] == "on" ? "true" : "false") + "}";
        return HttpRequest{"POST", "/set_priority", body, {}, {}};
    }
    // digest has its operand checked by digest_operand and sends nothing, so it gets its own
    // message instead of "unknown command".
    if (word == "digest") return std::unexpected(std::string("digest is no request"));
    return std::unexpected("unknown command \"" + word + "\"");
}

std::expected<HttpRequest, std::string> build_request(const Options& options, const std::optional<std::string>& key,
                                                      std::uint64_t timestamp) {
    auto request = command_request(options.command, options.home);
    // A usage error is returned before the key is looked at, so a mistyped command is reported
    // even when no key is set. ping leaves here unsigned, even if a key was given.
    if (!request || !needs_key(options.command)) return request;
    if (!key) return std::unexpected(std::string("no key"));
    // The time stamp sent and the one signed come from the same number. The body must not change
    // after the signature is made.
    request->timestamp = std::to_string(timestamp);
    request->signature = sign_request(*key, timestamp, request->body);
    return request;
}

std::expected<std::string, std::string> digest_operand(const std::vector<std::string>& command) {
    if (command.size() != 2) return std::unexpected(operand_error(command, {"FILE"}));
    return command[1];
}

Outcome outcome_of(const std::string& command_word, const HttpResponse& response) {
    Outcome o;
    const bool success = response.status >= 200 && response.status <= 299;
    // A start can fail with a success status and the reason in the body, so this case is tested
    // before the general one. An empty body means that the start succeeded.
    if (success && command_word == "start" && !response.body.empty()) {
        o.err = response.body + "\n";
        o.status = EXIT_REFUSED;
        return o;
    }
    o.out = response.body;
    // Adds a line feed only where one is missing, and prints nothing at all for an empty body.
    if (!o.out.empty() && o.out.back() != '\n') o.out.push_back('\n');
    // The body stays on standard output even on failure; only the status number goes to standard
    // error.
    if (!success) {
        o.err = "HTTP status " + std::to_string(response.status) + "\n";
        o.status = EXIT_REFUSED;
    }
    return o;
}

std::optional<std::int64_t> parse_http_date(std::string_view t) {
    // "Sun, 06 Nov 1994 08:49:37 GMT": fixed positions.
    static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The size is tested first because the fixed positions read below rely on all 29 characters
    // being there. The weekday's letters are not compared with the date.
    if (t.size() != 29 || t.substr(3, 2) != ", " || t.substr(25) != " GMT" || t[7] != ' ' || t[11] != ' ' ||
        t[16] != ' ' || t[19] != ':' || t[22] != ':') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        const auto [end, ec] = std::from_chars(t.data() + at, t.data() + at + n, v);
        // The number must fill all n characters, so "6 " is refused where "06" is read as 6.
        if (ec != std::errc() || end != t.data() + at + n) return std::nullopt;
        return v;
    };
    // Counts from 0 and ends at 12 when no name matches, which is refused below; chrono counts
    // months from 1, hence the + 1.
    unsigned month = 0;
    while (month < months.size() && months[month] != t.substr(8, 3)) ++month;
    const auto day = number(5, 2), year = number(12, 4), h = number(17, 2), m = number(20, 2), s = number(23, 2);
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (month == months.size() || !day || !year || !h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(month + 1),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Refuses days that the month lacks. Without this, sys_days would carry 31 Feb 1994 over to 3
    // March.
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // For 14 Nov 2023 22:13:20: 19675 days * 86400 = 1699920000, plus 79200 + 780 + 20 gives
    // 1700000000. The cast comes before the multiplication because a 32-bit product would overflow
    // for dates from 2038 on.
    return static_cast<std::int64_t>(days) * 86400 + *h * 3600 + *m * 60 + *s;
}

std::string format_http_date(std::int64_t seconds) {
    static constexpr std::array<const char*, 7> weekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(seconds)};
    // floor rounds down also for times before 1970, so the time of day stays positive: -1 is
    // 23:59:59 on 31 Dec 1969.
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss time{t - day};
    char out[40];
    // c_encoding gives 0 for Sunday, which fixes the order of the weekday table, while months
    // count from 1. A four-digit year makes 29 characters, which fit in `out`.
    std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT", weekdays[weekday(day).c_encoding()],
                  static_cast<unsigned>(date.day()), months[static_cast<unsigned>(date.month()) - 1],
                  static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return out;
}

std::string unauthorized_hint(const std::optional<std::string>& service_date, std::int64_t now) {
    const auto service_time = service_date ? parse_http_date(*service_date) : std::nullopt;
    if (!service_time) {
        return "hint: the key is wrong, or the clocks differ (the service's clock, the Date header of its "
               "answer, was not readable)";
    }
    const std::int64_t ahead = *service_time - now;
    if (ahead > kWindowSeconds || ahead < -kWindowSeconds) {
        return "hint: the service's clock (the Date header of its answer: " + *service_date + ") is " +
               std::to_string(ahead < 0 ? -ahead : ahead) + " s " + (ahead < 0 ? "behind" : "ahead of") +
               " this machine's clock (" + format_http_date(now) +
               "); a signed request must be within 5 s of the service's clock: set the clocks right";
    }
    return "hint: the service's clock (the Date header of its answer) and this machine's clock agree within 5 s, "
           "so the key is wrong: use the one given to helper install (helper.exe on Windows); a service "
           "installed without a key, or whose key file is missing, refuses every key: install it again with one "
           "(install --auth-key-file)";
}

}  // namespace orvik::ctl
