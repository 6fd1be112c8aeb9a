#pragma once
// Turns the core's standard-error byte stream into log lines. Written against a small
// reader so that the splitting is tested natively; the Windows pipe reader wraps it.
#include <cstddef>
#include <span>

#include "core/output_log.h"

namespace orvik {

struct ReadResult {
    enum class Status { data, end, interrupted, failed };
    Status status;
    std::size_t bytes = 0;  // for data: how many bytes were read, at least one
};

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads at most buffer.size() bytes. A broken pipe is reported as end.
    virtual ReadResult read(std::span<char> buffer) = 0;
};

// The most of one unfinished line that is held: a longer line is pushed in pieces.
inline constexpr std::size_t kLinePiece = 65536;

// Pushes each line (line feed removed, then one carriage return before it) until end of
// stream, a read failure or a line that is not UTF-8. A line longer than kLinePiece goes
// out as pieces of at most that size, none ending inside a UTF-8 sequence; the CR of a
// CR LF ending is no part of any piece, however the reads split the two (a CR not
// followed by LF is data, and counts). Reports nothing.
void forward_lines(ByteReader& reader, LogRing& log);

}  // namespace orvik
