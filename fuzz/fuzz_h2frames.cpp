// HTTP/2 at the frame level: after the connection preface, the frames the input
// describes go to one server connection over loopback, in as many writes as it says;
// then the client ends its side and reads. The server must end the connection too,
// and leave nothing behind: no connection registered, no body budget held or waited
// for. nghttp2 is built with the fuzzer's instrumentation in this preset, so that its
// frame and header parsing guides the input too.
//
// Input, per frame: [control][type][flags][stream][length: 2 bytes][payload]
//   control bit 0: write what has gathered after this frame, and let the server read it
//   control bit 1: the payload is "name:value" lines, sent as a literal HPACK block
//   control bit 2: the payload goes out as it is, with no frame header
//   control bit 3: the stream identifier's reserved bit is set
//   control bit 4 (of the last frame): the client's end goes out right behind the last
//     write, rather than once the server has had the time to read that write
// stream: 0 to 247 as they are, the rest the highest identifiers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/expected_core_sha256.h"
#include "fuzz_support.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

using namespace orvik::fuzz;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::uint32_t stream_of(std::uint8_t b, bool reserved) {
    const std::uint32_t id = b < 0xF8 ? b : 0x7fffffffu - (0xffu - b);
    return reserved ? id | 0x80000000u : id;
}

// "name:value" lines (the name may begin with ':'), each a literal field.
std::string header_block(std::string_view lines) {
    std::string block;
    while (!lines.empty()) {
        const std::size_t end = std::min(lines.find('\n'), lines.size());
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(std::min(end + 1, lines.size()));
        const std::size_t colon = line.find(':', 1);
        if (colon == std::string_view::npos) {
            append_hpack_literal(block, line, {});
        } else {
            append_hpack_literal(block, line.substr(0, colon), line.substr(colon + 1));
        }
    }
    return block;
}

struct Script {
    std::vector<std::string> writes;
    bool end_with_last = false;
};

// The writes the input makes, the preface at the front of the first.
Script script_of(Reader& in) {
    Script script{{std::string(orvik::kHttp2Preface)}};
    std::vector<std::string>& writes = script.writes;
    while (!in.empty()) {
        const std::uint8_t control = in.byte(), type = in.byte(), flags = in.byte(), stream = in.byte();
        script.end_with_last = control & 0x10;
        const std::string_view payload = in.take(in.u16());
        std::string& out = writes.back();
        if (control & 0x4) {
            out.append(payload);
        } else if (control & 0x2) {
            append_frame(out, type, flags, stream_of(stream, control & 0x8), header_block(payload));
        } else {
            append_frame(out, type, flags, stream_of(stream, control & 0x8), payload);
        }
        if (control & 0x1) writes.emplace_back();
    }
    return script;
}

std::shared_ptr<const orvik::RouteContext> route_context() {
    static auto context = route_context_over(instant_operations("no"));
    return context;
}

asio::awaitable<void> pause(tcp::socket& socket, milliseconds time) {
    asio::steady_timer timer(socket.get_executor(), time);
    co_await timer.async_wait(kNoThrow);
}

asio::awaitable<void> run_client(tcp::socket& client, const Script& script, bool& ended) {
    for (std::size_t i = 0; i < script.writes.size(); ++i) {
        const bool last = i + 1 == script.writes.size();
        if (last && script.end_with_last) {
            // No suspension between the two: they reach the server as one.
            boost::system::error_code ec;
            asio::write(client, asio::buffer(script.writes[i]), ec);
            break;
        }
        auto [ec, n] = co_await asio::async_write(client, asio::buffer(script.writes[i]), kNoThrow);
        if (ec) break;
        co_await pause(client, milliseconds(last ? 1 : 0));
    }
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
    char sink[16384];
    for (;;) {
        auto [ec, n] = co_await client.async_read_some(asio::buffer(sink), kNoThrow);
        if (ec) break;
    }
    client.close(ignored);
    ended = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const Script script = script_of(in);

    asio::io_context io{1};
    orvik::ServerLimits limits;
    // A small budget, so that two bodies on one connection can wait for each other.
    limits.body_budget = 64 * 1024;
    LoopbackServer server(io, limits, route_context());
    std::optional<tcp::socket> client = connect_client(io, server);
    if (!client) return 0;
    bool ended = false;
    asio::co_spawn(io, run_client(*client, script, ended), asio::detached);
    // The limits are the production ones: only the client's end can end the connection.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!ended && Clock::now() < deadline && !io.stopped()) io.run_one_until(deadline);
    if (!ended) fail("the server did not end the connection after the client ended its side");
    require_all_released(io, server, std::chrono::seconds(2));
    return 0;
}
