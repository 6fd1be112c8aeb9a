#pragma once
// The one hashing loop of files: the core integrity check, the digest command of the
// client and the benchmark all stream through it, block after block.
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

// `blocks.next()` yields std::expected<std::span<const std::uint8_t>, E>: the next bytes
// of the source, empty at the end, valid until the next call. Yields the lower-case hex
// digest or the first error; next() is not called again after either.
template <class Blocks>
auto sha256_hex_of_blocks(Blocks& blocks) -> std::expected<std::string, typename decltype(blocks.next())::error_type> {
    Sha256 hash;
    for (;;) {
        const auto block = blocks.next();
        if (!block) return std::unexpected(block.error());
        if (block->empty()) return to_hex(hash.finish());
        hash.update(*block);
    }
}

// A blocking `read(span)` (std::expected<std::size_t, E>, 0 at the end) as blocks, read
// one after the other into one kDigestChunk buffer, allocated once.
template <class Read>
class BlocksRead {
public:
    explicit BlocksRead(Read& read)
        : read_(read), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kDigestChunk)) {}
    auto next() {
        using Error = typename decltype(read_(std::span<std::uint8_t>{}))::error_type;
        const auto got = read_(std::span<std::uint8_t>(buffer_.get(), kDigestChunk));
        if (!got) return std::expected<std::span<const std::uint8_t>, Error>(std::unexpect, got.error());
        return std::expected<std::span<const std::uint8_t>, Error>(std::span<const std::uint8_t>(buffer_.get(), *got));
    }

private:
    Read& read_;
    const std::unique_ptr<std::uint8_t[]> buffer_;
};

// The loop over a blocking read, one block after the other.
template <class Read>
auto sha256_hex_of_reads(Read&& read) {
    BlocksRead<std::remove_reference_t<Read>> blocks(read);
    return sha256_hex_of_blocks(blocks);
}

}  // namespace orvik
