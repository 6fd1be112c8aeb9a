/*
 * Computes HMAC by hashing each padded key block once in the constructor and resuming from those
 * two saved states in sign. The one-shot function goes through the same class, so there is a
 * single path to a MAC.
 */
#include "support/hmac_sha256.h"

#include <cstring>

namespace orvik {

// A key of exactly 64 bytes is kept as it is; one of 65 becomes its 32-byte digest followed by 32
// zeros.
std::array<std::uint8_t, 64> hmac_key_block(std::string_view key) {
    std::array<std::uint8_t, 64> block{};
    if (key.size() > block.size()) {
        const Sha256Digest k = sha256(key);
        std::memcpy(block.data(), k.data(), k.size());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    return block;
}

HmacSha256Key::HmacSha256Key(std::string_view key) {
    const std::array<std::uint8_t, 64> block = hmac_key_block(key);
    std::uint8_t pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    inner_.update(pad);
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    outer_.update(pad);
}

Sha256Digest HmacSha256Key::sign(std::string_view message) const {
    // Works on copies, since update and finish change the state and the key must serve further
    // messages.
    Sha256 inner = inner_;
    inner.update(message);
    const Sha256Digest inner_digest = inner.finish();
    Sha256 outer = outer_;
    outer.update(inner_digest);
    return outer.finish();
}

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) { return HmacSha256Key(key).sign(message); }

}  // namespace orvik
