#include "core/line_forwarder.h"

#include <string>
#include <string_view>

#include "support/utf8.h"

namespace orvik {
namespace {

constexpr std::size_t kReadBuffer = 8192;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Pushes a finished line; false when it is not UTF-8 and forwarding must end.
bool emit(std::string& line, LogRing& log) {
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
        if (!emit(line, log)) return false;
        line = std::move(rest);
    }
    line.append(bytes);
    return true;
}

// The unfinished line, and a carriage return at its end that is held out of it until
// the next byte tells whether it ends the line (CR LF) or is data. Held out, the CR of a
// CR LF ending never counts toward a piece: it can neither fill one nor start the next.
class LineAssembler {
public:
    explicit LineAssembler(LogRing& log) : log_(log) {}

    // The bytes of a chunk up to its next line feed (`ends_line`), or after its last.
    // False when forwarding must end.
    bool add(std::string_view bytes, bool ends_line) {
        if (held_cr_ && !bytes.empty()) {
            held_cr_ = false;  // followed by more of the line: data
            if (!append_bounded(line_, "\r", log_)) return false;
        }
        const bool cr_at_end = !bytes.empty() && bytes.back() == '\r';
        if (cr_at_end) bytes.remove_suffix(1);
        if (!append_bounded(line_, bytes, log_)) return false;
        if (!ends_line) {
            held_cr_ = held_cr_ || cr_at_end;
            return true;
        }
        held_cr_ = false;  // the CR of CR LF, whether it came in this read or before
        return emit(line_, log_);
    }

    // At the end of the stream a held CR is data; an unfinished line is pushed.
    void finish() {
        if (held_cr_ && !append_bounded(line_, "\r", log_)) return;
        if (!line_.empty()) emit(line_, log_);
    }

private:
    LogRing& log_;
    std::string line_;
    bool held_cr_ = false;
};

}  // namespace

void forward_lines(ByteReader& reader, LogRing& log) {
    char buffer[kReadBuffer];
    LineAssembler line(log);
    for (;;) {
        const ReadResult r = reader.read(buffer);
        if (r.status == ReadResult::Status::interrupted) continue;
        if (r.status == ReadResult::Status::failed) return;
        if (r.status == ReadResult::Status::end) {
            line.finish();
            return;
        }
        std::string_view chunk(buffer, r.bytes);
        for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
            if (!line.add(chunk.substr(0, nl), true)) return;
            chunk.remove_prefix(nl + 1);
        }
        if (!line.add(chunk, false)) return;
    }
}

}  // namespace orvik
