#include "core/line_forwarder.h"

#include <string>
#include <string_view>

#include "support/utf8.h"

namespace orvik {
namespace {

constexpr std::size_t kReadBuffer = 8192;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Pushes a finished line; false when it is not UTF-8 and forwarding must end.
bool emit(std::string& line, bool had_line_feed, LogRing& log) {
    if (had_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return false;
    log.push(std::move(line));
    line.clear();
    return true;
}

// Adds bytes to the unfinished line. Whenever more than kLinePiece bytes would be held,
// the first piece is pushed as a line of its own, cut before a UTF-8 sequence that
// would straddle the cut. False when a piece is not UTF-8 and forwarding must end.
bool append_bounded(std::string& line, std::string_view bytes, LogRing& log) {
    while (line.size() + bytes.size() > kLinePiece) {
        const std::size_t room = kLinePiece - line.size();
        line.append(bytes.substr(0, room));
        bytes.remove_prefix(room);
        const auto byte_at = [&](std::size_t i) { return i < line.size() ? line[i] : bytes.front(); };
        std::size_t cut = kLinePiece;
        for (int back = 0; back < 3 && is_continuation(byte_at(cut)); ++back) --cut;
        // Still inside a run of continuation bytes: not UTF-8, and the check ends it.
        if (is_continuation(byte_at(cut))) cut = kLinePiece;
        std::string rest = line.substr(cut);
        line.resize(cut);
        if (!emit(line, false, log)) return false;
        line = std::move(rest);
    }
    line.append(bytes);
    return true;
}

}  // namespace

void forward_lines(ByteReader& reader, LogRing& log) {
    char buffer[kReadBuffer];
    std::string line;
    for (;;) {
        const ReadResult r = reader.read(buffer);
        if (r.status == ReadResult::Status::interrupted) continue;
        if (r.status == ReadResult::Status::failed) return;
        if (r.status == ReadResult::Status::end) {
            if (!line.empty()) emit(line, false, log);
            return;
        }
        std::string_view chunk(buffer, r.bytes);
        for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
            if (!append_bounded(line, chunk.substr(0, nl), log)) return;
            if (!emit(line, true, log)) return;
            chunk.remove_prefix(nl + 1);
        }
        if (!append_bounded(line, chunk, log)) return;
    }
}

}  // namespace orvik
