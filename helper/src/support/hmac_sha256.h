#pragma once
// HMAC-SHA-256 (RFC 2104). Any key length, the empty key included; a key longer than
// the 64-byte block is first replaced by its digest.
#include <array>
#include <cstdint>
#include <string_view>

#include "support/sha256.h"

namespace orvik {

Sha256Digest hmac_sha256(std::string_view key, std::string_view message);

// The key as HMAC uses it: zero-padded to the block, a longer one replaced by its
// digest first. Keys with the same block sign alike.
std::array<std::uint8_t, 64> hmac_key_block(std::string_view key);

// A key made ready once: the hash states after its inner and outer pad blocks. Each
// message then costs two block computations fewer than hmac_sha256, with the same MAC.
// Plain data, copied without allocating.
class HmacSha256Key {
public:
    explicit HmacSha256Key(std::string_view key);
    Sha256Digest sign(std::string_view message) const;

private:
    Sha256 inner_;
    Sha256 outer_;
};

}  // namespace orvik
