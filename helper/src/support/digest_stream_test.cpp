/*
 * Drives sha256_hex_of_reads from an in-memory source that logs the length of each successful
 * read. The log shows how the input was cut into blocks and where reading stopped, while the
 * digest is compared with the one-shot sha256 of the same bytes.
 */
#include "support/digest_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace orvik {
namespace {

struct ReadError {
    int code;
};

// Serves `data` through reads of at most the buffer's size and records each read's length.
struct RecordingSource {
    explicit RecordingSource(std::string bytes) : data(std::move(bytes)) {}
    std::string data;
    std::size_t offset = 0;
    std::vector<std::size_t> reads;
    // Zero-based index of the read that fails; -1 matches no count, so nothing fails by default.
    int fail_at_read = -1;

    std::expected<std::size_t, ReadError> operator()(std::span<std::uint8_t> buffer) {
        // A failing read is not recorded, so reads.size() is the index of the current read.
        if (static_cast<int>(reads.size()) == fail_at_read) return std::unexpected(ReadError{5});
        const std::size_t n = std::min(buffer.size(), data.size() - offset);
        std::memcpy(buffer.data(), data.data() + offset, n);
        offset += n;
        reads.push_back(n);
        return n;
    }
};

// Byte i is (131 * i + 7) mod 256, giving 7, 138, 13 and so on, so neighbouring bytes differ.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return s;
}

TEST(DigestStream, ChunkBoundariesAndDigests) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> reads;
    };
    // The closing 0 is the read that reports the end. Thus 65537 bytes take a full block, 1 byte
    // and 0, and an empty source takes a single read. The lengths depend on kDigestChunk being
    // 65536.
    const Case cases[] = {
        {0, {0}},
        {1, {1, 0}},
        {65536, {65536, 0}},
        {65537, {65536, 1, 0}},
        {3 * 65536 + 5, {65536, 65536, 65536, 5, 0}},
    };
    for (const Case& c : cases) {
        RecordingSource source(pattern(c.size));
        const auto hex = sha256_hex_of_reads(source);
        ASSERT_TRUE(hex) << c.size;
        EXPECT_EQ(*hex, to_hex(sha256(source.data))) << c.size;
        EXPECT_EQ(source.reads, c.reads) << c.size;
    }
}

TEST(DigestStream, EmptyInputGivesTheDigestOfNothing) {
    RecordingSource source("");
    EXPECT_EQ(*sha256_hex_of_reads(source), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DigestStream, ReadErrorEndsTheHashing) {
    RecordingSource source(pattern(200000));
    source.fail_at_read = 1;
    const auto hex = sha256_hex_of_reads(source);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error().code, 5);
    // Only the first read succeeded; a further read after the error would have added an entry.
    EXPECT_EQ(source.reads.size(), 1u);
}

}  // namespace
}  // namespace orvik
