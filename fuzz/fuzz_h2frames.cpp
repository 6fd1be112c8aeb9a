// HTTP/2 at the frame level: after the connection preface (split where the input
// says), the frames the input describes go to one in-memory server connection, in as
// many writes as it says, with the clock moved and the client's reading stopped and
// resumed between them; then the client ends its side and reads all. The server must
// end the connection then, without any time passing, and leave nothing behind: no
// connection registered, no body budget held or waited for. nghttp2 is built with the
// fuzzer's instrumentation in this preset, so that its frame and header parsing guides
// the input too.
//
// Input: [opening] then per frame: [control][type][flags][stream][length: 2 bytes][payload]
//   opening bits 0-4: the preface's first write ends after that many of its bytes (0
//     or 24 and more: the whole preface goes with the first frames)
//   opening bits 5-6: the client's window: 64, 1024, 16384 or 1 MiB unread bytes
//   opening bit 7: "logs" answers 300 KB rather than three bytes
//   control bit 0: write what has gathered after this frame, and let the server read it
//   control bit 1: the payload is "name:value" lines, sent as a literal HPACK block
//   control bit 2: the payload goes out as it is, with no frame header
//   control bit 3: the stream identifier's reserved bit is set
//   control bit 4 (of the last frame): the client's end goes out with the last write,
//     before the server has read it
//   control bit 5: no frame: the clock moves `type` seconds on; `flags` bit 0 stops the
//     client's reading, bit 1 resumes it
//   control bit 6: `type` times 8 KiB of DATA on `stream`, in frames of 16 KiB, the last
//     with `flags` (beyond 1 MiB from 129 on)
// stream: 0 to 247 as they are, the rest the highest identifiers.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/expected_core_sha256.h"
#include "fuzz_support.h"

namespace orvik {
const std::string_view EXPECTED_CORE_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
}

namespace {

using namespace orvik::fuzz;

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

struct Step {
    std::string bytes;            // written first
    std::uint8_t seconds = 0;     // then the clock moves on
    std::optional<bool> reading;  // then the client stops or resumes reading
};

struct Script {
    std::vector<Step> steps;
    bool end_with_last = false;
};

// `count` bytes of DATA on `stream` in frames of the largest default size.
void append_bulk(std::string& out, std::uint32_t stream, std::uint8_t last_flags, std::size_t count) {
    static const std::string filler(kMaxFramePayload, 'x');
    do {
        const std::size_t n = std::min(count, kMaxFramePayload);
        count -= n;
        append_frame(out, kData, count == 0 ? last_flags : 0, stream, std::string_view(filler).substr(0, n));
    } while (count > 0);
}

// The steps the input makes, the preface at the front of the first write.
Script script_of(Reader& in, unsigned preface_cut) {
    Script script;
    std::vector<Step>& steps = script.steps;
    if (preface_cut > 0 && preface_cut < orvik::kHttp2Preface.size()) {
        steps.push_back({std::string(orvik::kHttp2Preface.substr(0, preface_cut))});
        steps.push_back({std::string(orvik::kHttp2Preface.substr(preface_cut))});
    } else {
        steps.push_back({std::string(orvik::kHttp2Preface)});
    }
    while (!in.empty()) {
        const std::uint8_t control = in.byte(), type = in.byte(), flags = in.byte(), stream = in.byte();
        script.end_with_last = control & 0x10;
        const std::string_view payload = in.take(in.u16());
        std::string& out = steps.back().bytes;
        const std::uint32_t id = stream_of(stream, control & 0x8);
        if (control & 0x20) {
            steps.back().seconds = type;
            if (flags & 3) steps.back().reading = (flags & 2) != 0;
            steps.emplace_back();
            continue;
        }
        if (control & 0x40) {
            append_bulk(out, id, flags, std::size_t{type} * 8192);
        } else if (control & 0x4) {
            out.append(payload);
        } else if (control & 0x2) {
            append_frame(out, type, flags, id, header_block(payload));
        } else {
            append_frame(out, type, flags, id, payload);
        }
        if (control & 0x1) steps.emplace_back();
    }
    return script;
}

std::shared_ptr<const orvik::RequestHandler> route_context() {
    static auto context = route_context_over(instant_operations("no"));
    return context;
}

constexpr std::array<std::size_t, 4> kWindows{64, 1024, 16384, 1 << 20};

// Reads what the server sends, while the client reads, until it sends nothing more.
void take_answers(MemoryServer& server, orvik::MemoryClient& client, bool reading) {
    for (;;) {
        server.settle();
        if (!reading || client.read() == 0) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const std::uint8_t opening = in.byte();
    const Script script = script_of(in, opening & 0x1f);
    use_log_size(opening & 0x80 ? 2 : 0);

    orvik::ServerLimits limits;
    // A small budget, so that two bodies on one connection can wait for each other.
    limits.body_budget = 64 * 1024;
    MemoryServer server(limits, route_context());
    orvik::MemoryClient client = server.connect(kWindows[(opening >> 5) & 3]);
    bool reading = true;
    for (std::size_t i = 0; i < script.steps.size(); ++i) {
        const Step& step = script.steps[i];
        if (!step.bytes.empty()) client.write(step.bytes);
        if (i + 1 == script.steps.size() && script.end_with_last) break;
        take_answers(server, client, reading);
        if (step.seconds > 0) server.advance(std::chrono::seconds(step.seconds));
        if (step.reading) reading = *step.reading;
        take_answers(server, client, reading);
    }
    client.end();
    take_answers(server, client, true);
    if (!client.server_closed()) fail("the server did not end the connection after the client ended its side");
    client.close(false);
    server.require_all_released(milliseconds(1000));
    return 0;
}
