#include "core/line_forwarder.h"

#include <string>
#include <string_view>

#include "support/utf8.h"

namespace orvik {
namespace {

constexpr std::size_t kReadBuffer = 8192;

// Pushes a finished line; false when it is not UTF-8 and forwarding must end.
bool emit(std::string& line, bool had_line_feed, LogRing& log) {
    if (had_line_feed && !line.empty() && line.back() == '\r') line.pop_back();
    if (!is_valid_utf8(line)) return false;
    log.push(std::move(line));
    line.clear();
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
            line.append(chunk.substr(0, nl));
            if (!emit(line, true, log)) return;
            chunk.remove_prefix(nl + 1);
        }
        line.append(chunk);
    }
}

}  // namespace orvik
