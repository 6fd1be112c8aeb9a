#include "support/hmac_sha256.h"

#include <cstring>

namespace orvik {

Sha256Digest hmac_sha256(std::string_view key, std::string_view message) {
    std::uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        const Sha256Digest k = sha256(key);
        std::memcpy(block, k.data(), k.size());
    } else {
        std::memcpy(block, key.data(), key.size());
    }

    std::uint8_t pad[64];
    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
    Sha256 inner;
    inner.update(pad);
    inner.update(message);
    const Sha256Digest inner_digest = inner.finish();

    for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
    Sha256 outer;
    outer.update(pad);
    outer.update(inner_digest);
    return outer.finish();
}

}  // namespace orvik
