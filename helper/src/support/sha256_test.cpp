/*
 * Checks the hash against published examples, against digests computed by OpenSSL, and against
 * itself when the input is split or the block function is swapped. The one-shot path uses
 * whichever block function the processor gets, so the portable one is also pinned explicitly.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/hex.h"

namespace orvik {
namespace {

// Lengths around the block (64) and buffer (65,536) boundaries, with OpenSSL's digests
// of the bytes that pattern_bytes() makes; generated at build time by sha256_vectors.py.
struct OpensslVector {
    std::size_t length;
    const char* digest;
};
constexpr OpensslVector kOpensslVectors[] = {
#include "sha256_openssl_vectors.inc"
};

// The i / 251 term breaks the 256-byte repeat of i * 7: byte 0 is 0 but byte 256 is 1, so blocks
// hashed in the wrong order or twice would show.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return s;
}

std::string hex_digest(std::string_view data) { return to_hex(sha256(data)); }

TEST(Sha256, Fips180Examples) {
    EXPECT_EQ(hex_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room for the length after the 0x80, so finish has to hash a second
    // block.
    EXPECT_EQ(hex_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(hex_digest(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, MatchesOpensslAroundBoundaries) {
    for (const auto& v : kOpensslVectors) {
        const std::string data = pattern_bytes(v.length);
        EXPECT_EQ(hex_digest(data), v.digest) << "length " << v.length;
        Sha256 portable(&sha256_blocks_portable);
        portable.update(data);
        EXPECT_EQ(to_hex(portable.finish()), v.digest) << "portable, length " << v.length;
    }
}

TEST(Sha256, StreamingInAnyPiecesEqualsOneShot) {
    const std::string data = pattern_bytes(70000);
    const std::string whole = hex_digest(data);
    // Pieces of 63 and 65 shift the buffer's fill level from call to call, 64 keeps it empty until
    // the tail, and 65537 leaves a remainder of 4463 bytes, which substr clips to the data's end.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u, 65537u}) {
        Sha256 h;
        for (std::size_t at = 0; at < data.size(); at += piece) h.update(std::string_view(data).substr(at, piece));
        EXPECT_EQ(to_hex(h.finish()), whole) << "pieces of " << piece;
    }
}

TEST(Sha256, ShaExtensionsAgreeWithPortable) {
    Sha256BlockFn fast = sha256_blocks_shani();
    if (fast == nullptr) GTEST_SKIP() << "processor has no SHA extensions";
    // The fixed seed makes a failure repeatable. Lengths run from 0 to 4999, so one call may pass
    // up to 78 blocks and the loop inside the block function is exercised too.
    std::mt19937_64 rng(42);
    for (int round = 0; round < 200; ++round) {
        std::string data(rng() % 5000, '\0');
        for (char& c : data) c = static_cast<char>(rng());
        Sha256 a(fast), b(&sha256_blocks_portable);
        a.update(data);
        b.update(data);
        ASSERT_EQ(a.finish(), b.finish()) << "length " << data.size();
    }
}

}  // namespace
}  // namespace orvik
