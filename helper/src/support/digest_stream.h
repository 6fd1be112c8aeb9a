#pragma once
// The one hashing loop of files: the core integrity check, the digest command of the
// client and the benchmark all stream through it. The next block is read while the
// current one is hashed.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "support/hex.h"
#include "support/sha256.h"

namespace orvik {

inline constexpr std::size_t kDigestChunk = 65536;

// `reader.start(span)` begins reading the next bytes into the span; `reader.finish()`
// waits for that read and yields std::expected<std::size_t, E>: the bytes read, 0 at
// the end. At most one read is outstanding, and none once this returns. Two 64 KiB
// buffers, allocated once; yields the lower-case hex digest or the first read error.
template <class Reader>
auto sha256_hex_of_overlapped_reads(Reader& reader)
    -> std::expected<std::string, typename decltype(reader.finish())::error_type> {
    const auto buffers = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kDigestChunk);
    std::span<std::uint8_t> current(buffers.get(), kDigestChunk), next(buffers.get() + kDigestChunk, kDigestChunk);
    Sha256 hash;
    reader.start(current);
    for (;;) {
        const auto got = reader.finish();
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        reader.start(next);
        hash.update(current.first(*got));
        std::swap(current, next);
    }
    return to_hex(hash.finish());
}

// A blocking `read(span)` (std::expected<std::size_t, E>, 0 at the end) as a reader that
// reads when it is finished, for sources without a read of their own that overlaps.
template <class Read>
class ReadWhenFinished {
public:
    explicit ReadWhenFinished(Read& read) : read_(read) {}
    void start(std::span<std::uint8_t> buffer) { buffer_ = buffer; }
    auto finish() { return read_(buffer_); }

private:
    Read& read_;
    std::span<std::uint8_t> buffer_;
};

// The loop over a blocking read, one block after the other.
template <class Read>
auto sha256_hex_of_reads(Read&& read) {
    ReadWhenFinished<std::remove_reference_t<Read>> reader(read);
    return sha256_hex_of_overlapped_reads(reader);
}

}  // namespace orvik
