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
    std::size_t end = 0;          // its bytes, the script's from the previous step's end, are written first
    std::uint8_t seconds = 0;     // then the clock moves on
    std::optional<bool> reading;  // then the client stops or resumes reading
};

// The steps' bytes are one string, kept from run to run so that large writes find
// their room already there.
struct Script {
    std::string& bytes;
    std::vector<Step> steps;
    bool end_with_last = false;
    std::string_view of(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : steps[i - 1].end;
        return std::string_view(bytes).substr(begin, steps[i].end - begin);
    }
    // A new last step, holding what has gathered since the one before it ended; the
    // frames that follow extend it.
    void next() {
        Step step;
        step.end = bytes.size();
        steps.push_back(step);
    }
};

std::string& script_bytes() {
    static std::string bytes;
    bytes.clear();
    return bytes;
}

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
    Script script{script_bytes(), {}, false};
    std::vector<Step>& steps = script.steps;
    std::string& out = script.bytes;
    if (preface_cut > 0 && preface_cut < orvik::kHttp2Preface.size()) {
        out.append(orvik::kHttp2Preface.substr(0, preface_cut));
        script.next();
    }
    out.append(orvik::kHttp2Preface.substr(std::min<std::size_t>(out.size(), orvik::kHttp2Preface.size())));
    script.next();
    while (!in.empty()) {
        const std::uint8_t control = in.byte(), type = in.byte(), flags = in.byte(), stream = in.byte();
        script.end_with_last = control & 0x10;
        const std::string_view payload = in.take(in.u16());
        const std::uint32_t id = stream_of(stream, control & 0x8);
        if (control & 0x20) {
            steps.back().seconds = type;
            if (flags & 3) steps.back().reading = (flags & 2) != 0;
            script.next();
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
        steps.back().end = out.size();
        if (control & 0x1) script.next();
    }
    return script;
}

std::shared_ptr<const orvik::RequestHandler> route_context() {
    static auto context = route_context_over(instant_operations("no"));
    return context;
}

constexpr std::array<std::size_t, 4> kWindows{64, 1024, 16384, 1 << 20};

// The most written at once: the server reads in between, so that the connection's
// buffer stays within what the sanitizer's allocator serves without a mapping of its
// own (bulk DATA beyond 1 MiB costs a run mostly in such mappings). The last piece is
// left unread.
constexpr std::size_t kMaxWrite = 64 * 1024;
void write_out(MemoryServer& server, orvik::MemoryClient& client, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kMaxWrite) {
        if (at > 0) server.settle();
        client.write(bytes.substr(at, kMaxWrite));
    }
}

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
        write_out(server, client, script.of(i));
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
