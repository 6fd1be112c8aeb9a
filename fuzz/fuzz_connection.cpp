// Arbitrary bytes into one in-memory server connection, as HTTP/1.1 or after the HTTP/2
// connection preface, in writes of the size the input chooses (the preface split over
// reads too), to a client that may leave the answers unread until it has ended its
// side, or that never ends it. A client that ends its side and then reads must see
// the server end the connection without any time passing; one that never ends it,
// once the idle limit has passed. Then the server must have let go of everything.
//
// Input: [opening][bytes...]
//   opening bit 0: the HTTP/2 preface goes first
//   bits 1-3: 0 one write, else writes of 2^(n-1) bytes
//   bits 4-5: the client's window: 64, 1024, 16384 or 1 MiB unread bytes
//   bit 6: the client reads nothing until it has ended its side
//   bit 7: the client never ends its side: the limits must end the connection
#include <array>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

using namespace orvik::fuzz;

constexpr std::array<std::size_t, 4> kWindows{64, 1024, 16384, 1 << 20};

std::shared_ptr<const orvik::RequestHandler> route_context() {
    static auto context = route_context_over(instant_operations("no"));
    return context;
}

// Reads what the server sends until it sends nothing more.
void read_all(MemoryServer& server, orvik::MemoryClient& client) {
    for (;;) {
        server.settle();
        if (client.read() == 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t opening = in.byte();
    std::string input;
    if (opening & 1) input.assign(orvik::kHttp2Preface);
    input.append(in.rest());
    const unsigned split = (opening >> 1) & 7;
    const std::size_t piece = split == 0 ? input.size() + 1 : std::size_t{1} << (split - 1);
    const bool reads_late = opening & 0x40;
    const bool never_ends = opening & 0x80;

    use_log_size(0);
    const orvik::ServerLimits limits;
    MemoryServer server(limits, route_context());
    orvik::MemoryClient client = server.connect(kWindows[(opening >> 4) & 3]);
    for (std::size_t at = 0; at < input.size(); at += piece) {
        client.write(std::string_view(input).substr(at, piece));
        if (reads_late) {
            server.settle();
        } else {
            read_all(server, client);
        }
    }
    if (never_ends) {
        read_all(server, client);
        server.advance(limits.idle_time + limits.head_time + limits.body_time);
        read_all(server, client);
        if (!client.server_closed()) fail("no limit ended a connection whose client never ended its side");
    } else {
        client.end();
        read_all(server, client);
        if (!client.server_closed()) fail("the server did not end the connection after the client ended its side");
    }
    client.close(false);
    server.require_all_released(milliseconds(1000));
    return 0;
}
