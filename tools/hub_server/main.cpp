// hub_server --port P --key HEX [--threads N] [--idle-ms N] [--head-ms N] [--body-ms N]
//            [--max-connections N] [--body-budget BYTES]
// Serves the control API on 127.0.0.1:P with stand-in core operations, so that clients
// can test their signing code and their handling of the service's answers, and the
// benchmarks have a server to drive. The limits default to the service's own; tests set
// them lower.
#include <charconv>
#include <chrono>
#include <limits>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/output_log.h"
#include "service/hub/auth.h"
#include "service/hub/control_server.h"
#include "standin_core.h"

namespace {

struct Options {
    unsigned port = 0;
    std::string key;
    unsigned threads = 0;
    orvik::ServerLimits limits;
};

std::optional<unsigned> parse_unsigned(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options o;
    bool have_port = false, have_key = false;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view name = argv[i], value = argv[i + 1];
        if (name == "--port") {
            auto p = parse_unsigned(value, 65535);
            if (!p) return std::nullopt;
            o.port = *p;
            have_port = true;
        } else if (name == "--key") {
            o.key = value;
            have_key = true;
        } else if (name == "--idle-ms" || name == "--head-ms" || name == "--body-ms") {
            auto ms = parse_unsigned(value, 24 * 3600 * 1000);
            if (!ms || *ms == 0) return std::nullopt;
            auto& field = name == "--idle-ms"   ? o.limits.idle_time
                          : name == "--head-ms" ? o.limits.head_time
                                                : o.limits.body_time;
            field = std::chrono::milliseconds(*ms);
        } else if (name == "--max-connections" || name == "--body-budget") {
            auto n = parse_unsigned(value, std::numeric_limits<unsigned>::max());
            if (!n || *n == 0) return std::nullopt;
            (name == "--max-connections" ? o.limits.max_connections : o.limits.body_budget) = *n;
        } else if (name == "--threads") {
            auto t = parse_unsigned(value, 1024);
            if (!t || *t == 0) return std::nullopt;
            o.threads = *t;
        } else {
            return std::nullopt;
        }
    }
    if (!have_port || !have_key) return std::nullopt;
    return o;
}

constexpr char USAGE[] =
    "usage: hub_server --port P --key HEX [--threads N] [--idle-ms N] [--head-ms N] [--body-ms N]\n"
    "                  [--max-connections N] [--body-budget BYTES]\n";
constexpr char ABOUT[] =
    "Serves the helper control API on 127.0.0.1:P (routes, HTTP/1.1 and HTTP/2, signing\n"
    "with the key HEX) as the service does.\n";

bool wants_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::printf("%s%s%.*s", USAGE, ABOUT, static_cast<int>(orvik::STANDIN_RULES.size()),
                    orvik::STANDIN_RULES.data());
        return 0;
    }
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fputs(USAGE, stderr);
        return fail("--port and --key are required (--help tells the stand-in's rules)");
    }
    orvik::load_auth_key_from(options->key, orvik::AUTH_KEY, orvik::LOG_BUFFER);
    {
        std::lock_guard lock(orvik::AUTH_KEY.mutex);
        if (!orvik::AUTH_KEY.key) return fail("--key must be hexadecimal text of even length");
    }
    auto runtime = orvik::Runtime::create(options->threads, options->limits);
    if (!runtime) return fail(runtime.error());
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(),
                                                  static_cast<unsigned short>(options->port));
    auto acceptor = orvik::open_listener((*runtime)->io(), endpoint);
    if (!acceptor) return fail(acceptor.error());
    std::printf("hub_server listening on 127.0.0.1:%u with %u worker threads\n", acceptor->local_endpoint().port(),
                (*runtime)->worker_count());
    std::fflush(stdout);
    const std::error_code ended = orvik::serve_control_api(**runtime, *acceptor, orvik::standin_core_operations());
    return fail("serving ended: " + ended.message());
}
