#include "support/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace orvik {
namespace {

struct ReadError {
    int code;
};

// Serves `data` in reads of at most the buffer's size; notes which threads read.
struct Source {
    std::string data;
    std::size_t offset = 0;
    int reads = 0;
    int fail_at_read = -1;
    bool read_off_the_caller = true;
    std::thread::id caller = std::this_thread::get_id();

    std::expected<std::size_t, ReadError> operator()(std::span<std::uint8_t> buffer) {
        read_off_the_caller = read_off_the_caller && std::this_thread::get_id() != caller;
        if (reads++ == fail_at_read) return std::unexpected(ReadError{9});
        const std::size_t n = std::min(buffer.size(), data.size() - offset);
        std::memcpy(buffer.data(), data.data() + offset, n);
        offset += n;
        return n;
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 977 + 3) & 0xFF);
    return s;
}

TEST(ReadAhead, DigestsEqualTheOneBlockAfterTheOtherLoop) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kDigestChunk, kDigestChunk + 1, 5 * kDigestChunk + 17}) {
        Source ahead{pattern(size)}, plain{pattern(size)};
        const auto a = sha256_hex_of_reads_ahead(ahead);
        const auto b = sha256_hex_of_reads(plain);
        ASSERT_TRUE(a && b) << size;
        EXPECT_EQ(*a, *b) << size;
        EXPECT_EQ(ahead.reads, plain.reads) << size;
        EXPECT_TRUE(ahead.read_off_the_caller) << size;
    }
}

TEST(ReadAhead, AReadErrorEndsTheHashingAndTheThread) {
    Source source{pattern(10 * kDigestChunk)};
    source.fail_at_read = 3;
    const auto hex = sha256_hex_of_reads_ahead(source);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error().code, 9);
    EXPECT_EQ(source.reads, 4);
}

}  // namespace
}  // namespace orvik
