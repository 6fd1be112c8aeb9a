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
