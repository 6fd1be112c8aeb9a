#include "support/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
    std::atomic<int> reads = 0;
    int fail_at_read = -1;
    int slow_reads = 0;  // the first ones sleep, so that the caller waits for them
    bool read_off_the_caller = true;
    std::thread::id caller = std::this_thread::get_id();

    std::expected<std::size_t, ReadError> operator()(std::span<std::uint8_t> buffer) {
        read_off_the_caller = read_off_the_caller && std::this_thread::get_id() != caller;
        if (reads < slow_reads) std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

// Sizes past the ring wrap it several times: a buffer overwritten before it was hashed
// changes the digest.
TEST(ReadAhead, DigestsEqualTheOneBlockAfterTheOtherLoop) {
    const std::size_t ring = kAheadBlocks * kDigestChunk;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, kDigestChunk, kDigestChunk + 1, 5 * kDigestChunk + 17, ring, 3 * ring + 5}) {
        for (const int slow_reads : {0, 12}) {
            Source ahead{pattern(size)}, plain{pattern(size)};
            ahead.slow_reads = slow_reads;
            const auto a = sha256_hex_of_reads_ahead(ahead);
            const auto b = sha256_hex_of_reads(plain);
            ASSERT_TRUE(a && b) << size;
            EXPECT_EQ(*a, *b) << size << " " << slow_reads;
            EXPECT_EQ(ahead.reads.load(), plain.reads.load()) << size << " " << slow_reads;
            EXPECT_TRUE(ahead.read_off_the_caller) << size;
        }
    }
}

// While the caller holds its first block, the reader fills the rest of the ring and no
// more; leaving then stops the waiting reader.
TEST(ReadAhead, ReadsAtMostTheRingAheadAndStopsWhenLeft) {
    Source source{pattern(4 * kAheadBlocks * kDigestChunk)};
    {
        ReadAhead reader(source);
        const auto first = reader.next();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->size(), kDigestChunk);
        for (int i = 0; i < 500 && source.reads < static_cast<int>(kAheadBlocks); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(source.reads.load(), static_cast<int>(kAheadBlocks));
        EXPECT_EQ(std::memcmp(first->data(), source.data.data(), first->size()), 0);
    }
    EXPECT_EQ(source.reads.load(), static_cast<int>(kAheadBlocks));
}

TEST(ReadAhead, AReadErrorEndsTheHashingAndTheThread) {
    Source source{pattern(10 * kDigestChunk)};
    source.fail_at_read = 3;
    const auto hex = sha256_hex_of_reads_ahead(source);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error().code, 9);
    EXPECT_EQ(source.reads.load(), 4);
}

}  // namespace
}  // namespace orvik
