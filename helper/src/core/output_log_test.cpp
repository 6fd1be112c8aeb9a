/*
 * Checks the ring from a single thread: the joined text and its order, the dropping of old lines,
 * and when a cached or private text is replaced. The sharing tests compare shared_ptr values, so
 * they tell the same object from an equal text. Apart from the last test, each uses local rings
 * and starts empty.
 */
#include "core/output_log.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(LogRing, EmptySnapshotIsEmptyText) {
    LogRing log;
    EXPECT_EQ(log.snapshot(), "");
}

TEST(LogRing, JoinsWithLineFeedsAndDoesNotClear) {
    LogRing log;
    log.push("one");
    // An empty line still counts as a line, so it shows as two line feeds in a row.
    log.push("");
    log.push("three");
    EXPECT_EQ(log.snapshot(), "one\n\nthree");
    EXPECT_EQ(log.snapshot(), "one\n\nthree");
}

TEST(LogRing, KeepsTheLatestHundred) {
    LogRing log;
    // The 101st push overwrites "1", the smallest case in which a line is dropped.
    for (int i = 1; i <= 101; ++i) log.push(std::to_string(i));
    std::string expected;
    for (int i = 2; i <= 101; ++i) expected += (i > 2 ? "\n" : "") + std::to_string(i);
    EXPECT_EQ(log.snapshot(), expected);

    // Goes on with the same ring, now wrapped several times: after 350 pushes the oldest line,
    // "251", sits in slot 50, so the join has to run past the end of the array and on from slot 0.
    for (int i = 102; i <= 350; ++i) log.push(std::to_string(i));
    expected.clear();
    for (int i = 251; i <= 350; ++i) expected += (i > 251 ? "\n" : "") + std::to_string(i);
    EXPECT_EQ(log.snapshot(), expected);
}

TEST(LogRing, TheSharedTextIsReusedUntilTheNextPush) {
    LogRing log;
    log.push("a");
    const auto first = log.shared_snapshot();
    EXPECT_EQ(*first, "a");
    EXPECT_EQ(log.shared_snapshot(), first) << "no push in between: the same text";
    log.push("b");
    const auto second = log.shared_snapshot();
    EXPECT_EQ(*second, "a\nb");
    // `first` keeps its own reference, so the push only makes the ring let go of the text.
    EXPECT_EQ(*first, "a") << "a reader's text never changes under it";
    EXPECT_EQ(log.snapshot(), "a\nb");
}

TEST(LogRing, AReadersCopyServesUntilTheNextPushOfItsOwnRing) {
    LogRing log;
    LogCopy copy;
    EXPECT_EQ(*log.shared_snapshot(copy), "") << "an empty ring, the first read";
    log.push("a");
    const auto first = log.shared_snapshot(copy);
    EXPECT_EQ(*first, "a") << "a push since the copy was taken";
    EXPECT_EQ(log.shared_snapshot(copy), first) << "no push in between: the reader's copy";
    // Both texts read "a"; only the pointers differ.
    EXPECT_NE(first, log.shared_snapshot()) << "the copy is the reader's own, not the text other readers share";
    log.push("b");
    EXPECT_EQ(*log.shared_snapshot(copy), "a\nb");
    EXPECT_EQ(*first, "a") << "an answer still holding the old copy keeps it unchanged";

    // A copy taken from another ring at the same count of pushes is not this ring's.
    LogRing other;
    other.push("x");
    // Both rings have now had two pushes and stand at version 3, so only the ring pointer in the
    // copy can reveal the change.
    other.push("y");
    EXPECT_EQ(*other.shared_snapshot(copy), "x\ny");
    EXPECT_EQ(*log.shared_snapshot(copy), "a\nb");
}

TEST(LogBuffer, ProcessWideFunctionsShareOneBuffer) {
    push_log("from push_log");
    const std::string snap = log_snapshot();
    // The buffer may hold lines from elsewhere in the process, so only the last is checked. With a
    // single line rfind gives npos, and npos + 1 wraps to 0, which takes the whole text.
    EXPECT_EQ(snap.substr(snap.rfind('\n') + 1), "from push_log");
}

}  // namespace
}  // namespace orvik
