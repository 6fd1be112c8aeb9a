// hub_server --port P --key HEX [--threads N] [--idle-ms N] [--head-ms N] [--body-ms N]
//            [--max-connections N] [--body-budget BYTES] [--backlog N]   (--help: every flag)
// Serves the control API on 127.0.0.1:P with stand-in core operations, so that clients
// can test their signing code and their handling of the service's answers, and the
// benchmarks have a server to drive. The limits default to the service's own; tests set
// them lower.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/output_log.h"
#include "service/hub/auth.h"
#include "service/hub/control_server.h"
#include "service/hub/descriptor_limit.h"
#include "standin_core.h"
#include "support/hex.h"

namespace {

// Exit statuses: a usage error (a bad, unknown or incomplete argument) is 2, as with
// helperctl; a failure while starting or serving is 1.
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

struct Options {
    unsigned port = 0;
    std::string key;
    unsigned threads = 0;
    int backlog = boost::asio::socket_base::max_listen_connections;
    orvik::ServerLimits limits;
};

// Accepts plain decimal digits that fill the whole text. "12x" fails because parsing stops before
// the end, "-1" and "+1" because from_chars takes no sign here, and 4294967296 because it
// overflows a 32-bit unsigned.
std::optional<unsigned> parse_unsigned(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

constexpr unsigned kMaxThreads = 1024;
constexpr unsigned kMaxMilliseconds = 24 * 3600 * 1000;
constexpr unsigned kMaxBacklog = 65535;

// What is wrong with an argument, naming it: "--port 70000: ...".
std::string bad_value(std::string_view name, std::string_view value, std::string_view wanted) {
    return std::string(name) + " " + std::string(value) + ": " + std::string(wanted);
}

// The options, or the usage error that names the argument at fault.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options o;
    bool have_port = false, have_key = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view name = argv[i];
        const bool known = name == "--port" || name == "--key" || name == "--threads" || name == "--idle-ms" ||
                           name == "--head-ms" || name == "--body-ms" || name == "--max-connections" ||
                           name == "--body-budget" || name == "--backlog";
        if (!known) return std::unexpected("unknown argument \"" + std::string(name) + "\"");
        if (i + 1 >= argc) return std::unexpected(std::string(name) + " needs a value");
        const std::string_view value = argv[i + 1];
        if (name == "--port") {
            auto p = parse_unsigned(value, 65535);
            if (!p) return std::unexpected(bad_value(name, value, "must be a number from 0 to 65535"));
            o.port = *p;
            have_port = true;
        } else if (name == "--key") {
            // The key's value is not repeated in the message.
            if (!orvik::from_hex(value)) return std::unexpected("--key must be hexadecimal text of even length");
            o.key = value;
            have_key = true;
        } else if (name == "--idle-ms" || name == "--head-ms" || name == "--body-ms") {
            auto ms = parse_unsigned(value, kMaxMilliseconds);
            if (!ms || *ms == 0) {
                return std::unexpected(
                    bad_value(name, value, "must be a number from 1 to " + std::to_string(kMaxMilliseconds)));
            }
            auto& field = name == "--idle-ms"   ? o.limits.idle_time
                          : name == "--head-ms" ? o.limits.head_time
                                                : o.limits.body_time;
            field = std::chrono::milliseconds(*ms);
        } else if (name == "--max-connections" || name == "--body-budget") {
            const unsigned max = std::numeric_limits<unsigned>::max();
            auto n = parse_unsigned(value, max);
            if (!n || *n == 0)
                return std::unexpected(bad_value(name, value, "must be a number from 1 to " + std::to_string(max)));
            (name == "--max-connections" ? o.limits.max_connections : o.limits.body_budget) = *n;
        } else if (name == "--backlog") {
            auto n = parse_unsigned(value, kMaxBacklog);
            if (!n || *n == 0)
                return std::unexpected(
                    bad_value(name, value, "must be a number from 1 to " + std::to_string(kMaxBacklog)));
            o.backlog = static_cast<int>(*n);
        } else {
            auto t = parse_unsigned(value, kMaxThreads);
            if (!t || *t == 0) {
                return std::unexpected(
                    bad_value(name, value, "must be a number from 1 to " + std::to_string(kMaxThreads)));
            }
            o.threads = *t;
        }
    }
    if (!have_port && !have_key) return std::unexpected(std::string("--port and --key are required"));
    if (!have_port) return std::unexpected(std::string("--port is required"));
    if (!have_key) return std::unexpected(std::string("--key is required"));
    return o;
}

constexpr char USAGE[] =
    "usage: hub_server --port P --key HEX [--threads N] [--idle-ms N] [--head-ms N] [--body-ms N]\n"
    "                  [--max-connections N] [--body-budget BYTES] [--backlog N]\n";
constexpr char ABOUT[] =
    "Serves the helper control API on 127.0.0.1:P (routes, HTTP/1.1 and HTTP/2, signing\n"
    "with the key HEX) as the service does.\n";

// Every flag with its default; the limits' defaults are the service's own.
std::string flags_text() {
    const orvik::ServerLimits d;
    const auto ms = [](std::chrono::milliseconds t) { return std::to_string(t.count()); };
    return "flags:\n"
           "  --port P                 0..65535, 0 for any free port (required; the first line\n"
           "                           of standard output names the port)\n"
           "  --key HEX                the key, hexadecimal text of even length (required)\n"
           "  --threads N              worker threads, 1.." +
           std::to_string(kMaxThreads) +
           " (default: one per logical processor)\n"
           "  --idle-ms N              an idle connection's limit (default " +
           ms(d.idle_time) +
           ")\n"
           "  --head-ms N              a request head's limit (default " +
           ms(d.head_time) +
           ")\n"
           "  --body-ms N              between two pieces of a body (default " +
           ms(d.body_time) +
           ")\n"
           "  --max-connections N      open connections (default " +
           std::to_string(d.max_connections) + "), at most the descriptor limit less " +
           std::to_string(orvik::kDescriptorReserve) +
           "\n"
           "                           and " +
           std::to_string(orvik::kDescriptorsPerIoContext) +
           " per thread (the listener's included),\n"
           "                           on Linux one more per worker (its listening socket)\n"
           "  --body-budget BYTES      request bodies buffered at once (default " +
           std::to_string(d.body_budget) +
           ")\n"
           "  --backlog N              connections queued before accept, 1.." +
           std::to_string(kMaxBacklog) + " (default " +
           std::to_string(boost::asio::socket_base::max_listen_connections) +
           ",\n"
           "                           SOMAXCONN; the kernel caps it)\n"
           "  --help, -h               this text\n"
           "exit status: 1 when it cannot start or serving ends; 2 a usage error (it names the argument)\n";
}

// Looks at every argument, including those in a value's place, before any are validated. Help is
// therefore shown even when required flags are missing or others are wrong.
bool wants_help(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Returns the status it was given, so callers can report and leave main in one statement. The
// default suits failures after the arguments were accepted.
int fail(const std::string& message, int status = EXIT_FAILED) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_help(argc, argv)) {
        std::printf("%s%s%s%.*s", USAGE, ABOUT, flags_text().c_str(), static_cast<int>(orvik::STANDIN_RULES.size()),
                    orvik::STANDIN_RULES.data());
        return 0;
    }
    auto options = parse_options(argc, argv);
    if (!options) {
        const int status = fail(options.error() + " (--help lists every flag with its default)", EXIT_USAGE);
        std::fputs(USAGE, stderr);
        return status;
    }
    orvik::load_auth_key_from(options->key, orvik::AUTH_KEY, orvik::LOG_BUFFER);
    // Before the runtime, whose connection cap follows the limit in force.
    if (auto raised = orvik::raise_descriptor_limit(); !raised) return fail(raised.error());
    auto runtime = orvik::Runtime::create(options->threads, options->limits);
    if (!runtime) return fail(runtime.error());
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(),
                                                  static_cast<unsigned short>(options->port));
    auto acceptor = orvik::open_listener((*runtime)->io(), endpoint, options->backlog);
    if (!acceptor) return fail(acceptor.error());
    std::printf("hub_server listening on 127.0.0.1:%u with %u worker threads\n", acceptor->local_endpoint().port(),
                (*runtime)->worker_count());
    std::fflush(stdout);
    const std::error_code ended = orvik::serve_control_api(**runtime, *acceptor, orvik::standin_core_operations());
    return fail("serving ended: " + ended.message());
}
