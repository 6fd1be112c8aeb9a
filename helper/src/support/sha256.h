#pragma once
// SHA-256 (FIPS 180-4), streaming. The block function is chosen once at run time:
// the x86-64 SHA extensions where the processor has them, portable code otherwise.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvik {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Block function: folds `blocks` consecutive 64-byte blocks into `state`.
using Sha256BlockFn = void (*)(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);

class Sha256 {
public:
    Sha256();
    explicit Sha256(Sha256BlockFn blocks);  // for tests that pin one implementation

    void update(std::span<const std::uint8_t> data);
    void update(std::string_view data);
    Sha256Digest finish();  // the object is spent afterwards

private:
    Sha256BlockFn blocks_;
    std::uint32_t state_[8];
    std::uint8_t buffer_[64];
    std::size_t buffered_ = 0;
    std::uint64_t total_ = 0;
};

Sha256Digest sha256(std::string_view data);

// The implementations, for tests and benchmarks.
void sha256_blocks_portable(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
// Null where the processor (or the build) has no SHA extensions.
Sha256BlockFn sha256_blocks_shani();
Sha256BlockFn sha256_blocks_best();

}  // namespace orvik
