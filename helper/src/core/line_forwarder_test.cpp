#include "core/line_forwarder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvik {
namespace {

using Status = ReadResult::Status;

// Serves scripted reads: each step is a chunk of bytes or one of the other outcomes.
class ScriptedReader : public ByteReader {
public:
    struct Step {
        Status status;
        std::string bytes;
    };
    explicit ScriptedReader(std::vector<Step> steps, std::size_t max_chunk = SIZE_MAX)
        : steps_(std::move(steps)), max_chunk_(max_chunk) {}

    ReadResult read(std::span<char> buffer) override {
        ++reads;
        if (next_ == steps_.size()) return {Status::end};
        Step& s = steps_[next_];
        if (s.status != Status::data) {
            ++next_;
            return {s.status};
        }
        const std::size_t n = std::min({s.bytes.size(), buffer.size(), max_chunk_});
        std::copy_n(s.bytes.data(), n, buffer.data());
        s.bytes.erase(0, n);
        if (s.bytes.empty()) ++next_;
        return {Status::data, n};
    }
    std::size_t unread_steps() const { return steps_.size() - next_; }
    int reads = 0;

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::size_t max_chunk_;
};

std::string forward(const std::string& bytes, std::size_t max_chunk = SIZE_MAX) {
    ScriptedReader reader({{Status::data, bytes}}, max_chunk);
    LogRing log;
    forward_lines(reader, log);
    return log.snapshot();
}

TEST(ForwardLines, LineEndings) {
    // clang-format off
    struct Case {
        std::string bytes;
        std::string lines;  // as the snapshot joins them
    } cases[] = {
        {"a\r\nb\n\nc", "a\nb\n\nc"},
        {"x\r\r\n", "x\r"},
        {"y\r", "y\r"},
        {"one\ntwo\n", "one\ntwo"},
        {"\n", ""},
        {"", ""},
        {"caf\xC3\xA9\n", "caf\xC3\xA9"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(forward(c.bytes), c.lines) << "whole";
        EXPECT_EQ(forward(c.bytes, 1), c.lines) << "byte by byte";
    }
}

TEST(ForwardLines, EmptyLinesArePushed) {
    ScriptedReader reader({{Status::data, "\n\n\n"}});
    LogRing log;
    log.push("before");
    forward_lines(reader, log);
    EXPECT_EQ(log.snapshot(), "before\n\n\n");
}

TEST(ForwardLines, LinesLongerThanTheReadBuffer) {
    const std::string big(20000, 'z');
    EXPECT_EQ(forward(big + "\n" + big), big + "\n" + big);
}

// Splits a snapshot back into its lines.
std::vector<std::string> lines_of(const std::string& snapshot) {
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const std::size_t nl = snapshot.find('\n', start);
        lines.push_back(snapshot.substr(start, nl - start));
        if (nl == std::string::npos) return lines;
        start = nl + 1;
    }
}

TEST(ForwardLines, LongLinesGoOutInPiecesThatKeepUtf8Whole) {
    const std::string piece(kLinePiece, 'a');
    const std::string euro = "\xE2\x82\xAC";       // three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"exactly one piece", piece + "\nnext\n", {piece, "next"}},
        {"exactly one piece, no line feed", piece, {piece}},
        {"one byte more", piece + "b\n", {piece, "b"}},
        {"two pieces and a rest", piece + piece + "tail\n", {piece, piece, "tail"}},
        {"euro across the cut",
         std::string(kLinePiece - 1, 'a') + euro + "z\n",
         {std::string(kLinePiece - 1, 'a'), euro + "z"}},
        {"emoji ending at the cut",
         std::string(kLinePiece - 4, 'a') + emoji + "z\n",
         {std::string(kLinePiece - 4, 'a') + emoji, "z"}},
        {"emoji one byte over",
         std::string(kLinePiece - 3, 'a') + emoji + "\n",
         {std::string(kLinePiece - 3, 'a'), emoji}},
        {"carriage return of the last piece", piece + "b\r\n", {piece, "b"}},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{4093}, SIZE_MAX}) {
            if (chunk == 1 && c.bytes.size() > 3 * kLinePiece) continue;
            EXPECT_EQ(lines_of(forward(c.bytes, chunk)), c.lines) << c.name << ", reads of " << chunk;
        }
    }
}

// What the lines are, whole and split into two reads at every point near the piece's
// end: the CR of a CR LF ending never fills a piece nor starts one; a CR that no LF
// follows is data, and counts toward its piece like any other byte.
TEST(ForwardLines, ALineEndingIsNeverAPieceOfItsOwn) {
    const auto a = [](std::size_t n) { return std::string(n, 'a'); };
    const std::size_t P = kLinePiece;
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {a(P - 1) + "\n", {a(P - 1)}},
        {a(P - 1) + "\r\n", {a(P - 1)}},
        {a(P) + "\n", {a(P)}},
        {a(P) + "\r\n", {a(P)}},
        {a(P + 1) + "\n", {a(P), "a"}},
        {a(P + 1) + "\r\n", {a(P), "a"}},
        {a(P - 1) + "\n" + "next\n", {a(P - 1), "next"}},
        {a(P) + "\r\n" + "next\r\n", {a(P), "next"}},
        {a(P + 1) + "\r\n" + "next", {a(P), "a", "next"}},
        {a(2 * P) + "\r\n", {a(P), a(P)}},
        // A CR that is data: it fills or starts a piece, and stays.
        {a(P - 1) + "\rb\n", {a(P - 1) + "\r", "b"}},
        {a(P) + "\rb\n", {a(P), "\rb"}},
        {a(P) + "\r", {a(P), "\r"}},
        {a(P - 1) + "\r", {a(P - 1) + "\r"}},
        {a(P - 1) + "\r\r\n", {a(P - 1) + "\r"}},
        {a(P) + "\r\r\n", {a(P), "\r"}},
        {a(P - 2) + "\r\r\r\n", {a(P - 2) + "\r\r"}},
    };
    for (const Case& c : cases) {
        const std::string name = "line of " + std::to_string(c.bytes.size()) + " bytes ending " +
                                 ::testing::PrintToString(c.bytes.substr(P - 2));
        EXPECT_EQ(lines_of(forward(c.bytes)), c.lines) << name << ", whole";
        for (std::size_t split = P - 3; split <= std::min(c.bytes.size(), P + 4); ++split) {
            std::vector<ScriptedReader::Step> steps{{Status::data, c.bytes.substr(0, split)}};
            if (split < c.bytes.size()) steps.push_back({Status::data, c.bytes.substr(split)});
            ScriptedReader reader(std::move(steps));
            LogRing log;
            forward_lines(reader, log);
            EXPECT_EQ(lines_of(log.snapshot()), c.lines) << name << ", split at " << split;
        }
    }
}

TEST(ForwardLines, TenMebibytesWithoutALineFeedStayBounded) {
    // The ring keeps the last 100 pieces; the line after the flood arrives whole.
    const std::size_t total = 10 * 1024 * 1024;
    ScriptedReader reader({{Status::data, std::string(total, 'q') + "\nafter\n"}});
    LogRing log;
    forward_lines(reader, log);
    const std::vector<std::string> lines = lines_of(log.snapshot());
    ASSERT_EQ(lines.size(), 100u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(kLinePiece, 'q')) << i;
    EXPECT_EQ(lines.back(), "after");
}

TEST(ForwardLines, AnInvalidPieceEndsForwarding) {
    const std::string piece(kLinePiece, 'a');
    EXPECT_EQ(lines_of(forward(piece + "\xFF" + piece + "\nlater\n")), std::vector<std::string>{piece});
}

TEST(ForwardLines, InvalidUtf8EndsForwardingAndStopsReading) {
    ScriptedReader reader({{Status::data, "good\nbad\xFF line\n"}, {Status::data, "later\n"}});
    LogRing log;
    forward_lines(reader, log);
    EXPECT_EQ(log.snapshot(), "good");
    EXPECT_EQ(reader.unread_steps(), 1u);
}

TEST(ForwardLines, InterruptedReadsAreRetried) {
    ScriptedReader reader({{Status::data, "par"}, {Status::interrupted, ""}, {Status::data, "tial\nnext\n"}});
    LogRing log;
    forward_lines(reader, log);
    EXPECT_EQ(log.snapshot(), "partial\nnext");
}

TEST(ForwardLines, ReadFailureStopsWithoutTheUnfinishedLine) {
    ScriptedReader reader({{Status::data, "done\nhalf"}, {Status::failed, ""}, {Status::data, "never\n"}});
    LogRing log;
    forward_lines(reader, log);
    EXPECT_EQ(log.snapshot(), "done");
    EXPECT_EQ(reader.unread_steps(), 1u);
}

}  // namespace
}  // namespace orvik
