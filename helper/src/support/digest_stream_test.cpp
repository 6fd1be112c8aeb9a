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
    int fail_at_read = -1;

    std::expected<std::size_t, ReadError> operator()(std::span<std::uint8_t> buffer) {
        if (static_cast<int>(reads.size()) == fail_at_read) return std::unexpected(ReadError{5});
        const std::size_t n = std::min(buffer.size(), data.size() - offset);
        std::memcpy(buffer.data(), data.data() + offset, n);
        offset += n;
        reads.push_back(n);
        return n;
    }
};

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
    EXPECT_EQ(source.reads.size(), 1u);
}

// A reader that serves `data` and records the order of its calls.
struct OverlappingSource {
    explicit OverlappingSource(std::string bytes) : data(std::move(bytes)) {}
    std::string data;
    std::size_t offset = 0;
    std::vector<std::string> calls;
    std::span<std::uint8_t> pending;
    bool outstanding = false;
    int fail_at_finish = -1;
    int finishes = 0;

    void start(std::span<std::uint8_t> buffer) {
        EXPECT_FALSE(outstanding) << "two reads at once";
        calls.push_back("start");
        pending = buffer;
        outstanding = true;
    }
    std::expected<std::size_t, ReadError> finish() {
        EXPECT_TRUE(outstanding) << "finish without a read";
        outstanding = false;
        calls.push_back("finish");
        if (finishes++ == fail_at_finish) return std::unexpected(ReadError{7});
        const std::size_t n = std::min(pending.size(), data.size() - offset);
        std::memcpy(pending.data(), data.data() + offset, n);
        offset += n;
        return n;
    }
};

TEST(DigestStream, TheNextReadIsStartedBeforeTheCurrentBlockIsHashed) {
    OverlappingSource source(pattern(2 * 65536 + 3));
    const auto hex = sha256_hex_of_overlapped_reads(source);
    ASSERT_TRUE(hex);
    EXPECT_EQ(*hex, to_hex(sha256(source.data)));
    // Every finish that brought bytes is followed by the next start at once.
    EXPECT_EQ(source.calls,
              (std::vector<std::string>{"start", "finish", "start", "finish", "start", "finish", "start", "finish"}));
    EXPECT_FALSE(source.outstanding);
}

TEST(DigestStream, AnOverlappedReadErrorLeavesNoReadOutstanding) {
    OverlappingSource source(pattern(200000));
    source.fail_at_finish = 2;
    const auto hex = sha256_hex_of_overlapped_reads(source);
    ASSERT_FALSE(hex);
    EXPECT_EQ(hex.error().code, 7);
    EXPECT_FALSE(source.outstanding);
}

}  // namespace
}  // namespace orvik
