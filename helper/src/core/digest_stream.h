#pragma once
// The hashing loop of the core integrity check, apart from the file API so that the
// benchmark and the native tests run the very same code.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "support/hex.h"
#include "support/sha256.h"

namespace orvik {

inline constexpr std::size_t kDigestChunk = 65536;

// `read(span)` yields std::expected<std::size_t, E>: the bytes read, 0 at the end.
// Streams through one 64 KiB buffer allocated once; yields the lower-case hex digest
// or the first read error.
template <class Read>
auto sha256_hex_of_reads(Read&& read)
    -> std::expected<std::string, typename decltype(read(std::span<std::uint8_t>{}))::error_type> {
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestChunk);
    Sha256 hash;
    for (;;) {
        const auto got = read(std::span<std::uint8_t>(buffer.get(), kDigestChunk));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.get(), *got));
    }
    const Sha256Digest digest = hash.finish();
    return to_hex(digest);
}

}  // namespace orvik
