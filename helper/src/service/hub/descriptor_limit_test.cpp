/*
 * Checks the cap arithmetic with a table of plain numbers, and the raising of the real limit in a
 * forked child. The child reports through its exit status, since a failed expectation there would
 * not reach the parent's test result.
 */
#include "service/hub/descriptor_limit.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orvik {
namespace {

TEST(ConnectionCap, StaysBelowTheLimitByTheReserve) {
    struct Case {
        const char* name;
        std::size_t configured;
        std::optional<std::uint64_t> limit;
        std::size_t reserve;
        std::size_t cap;
    };
    // The rows around 4166 pin the boundary: 4166 - 70 is exactly 4096, and one descriptor less
    // costs one connection. At or under the reserve the room is 0 and the floor of one applies.
    const Case cases[] = {
        {"no limit (Windows): the configured cap", 4096, std::nullopt, 70, 4096},
        {"a limit far above the cap", 4096, 1'048'576, 70, 4096},
        {"Debian's soft default", 4096, 1024, 70, 954},
        {"a limit the reserve just leaves the cap", 4096, 4166, 70, 4096},
        {"one under that", 4096, 4165, 70, 4095},
        {"256 descriptors", 4096, 256, 70, 186},
        {"a limit at the reserve: one connection all the same", 4096, 70, 70, 1},
        {"a limit under the reserve", 4096, 10, 70, 1},
        {"a configured cap of one", 1, 1024, 70, 1},
        {"a limit beyond 32 bits", 4096, std::uint64_t{1} << 40, 70, 4096},
    };
    for (const Case& c : cases) EXPECT_EQ(connection_cap(c.configured, c.limit, c.reserve), c.cap) << c.name;
}

TEST(ConnectionCap, ReserveGrowsWithTheEventLoops) {
    EXPECT_EQ(descriptor_reserve(1), kDescriptorReserve + kDescriptorsPerIoContext);
    // Taking the difference cancels the fixed part: eight more loops add 8 * 3 = 24.
    EXPECT_EQ(descriptor_reserve(9) - descriptor_reserve(1), 8 * kDescriptorsPerIoContext);
}

#ifndef _WIN32
// In a child, whose limits are its own: a soft limit of 100 under a higher hard one is
// raised to the hard one, and reported.
TEST(DescriptorLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // The child sets a soft limit of 100, which may not exceed the hard one, and needs a hard one
    // above it to see a raise.
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 100) GTEST_SKIP() << "hard limit too low to lower";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit lowered = before;
        lowered.rlim_cur = 100;
        // An empty optional also compares unequal to 100, so a limit that cannot be read ends here
        // too.
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0 || descriptor_limit() != 100u) _exit(2);
        const auto raised = raise_descriptor_limit();
        rlimit after{};
        if (!raised || getrlimit(RLIMIT_NOFILE, &after) != 0) _exit(3);
        if (after.rlim_cur != before.rlim_max) _exit(4);
        // An unlimited hard limit has to be reported as nullopt inside a successful result, not as
        // a number.
        const bool reported = before.rlim_max == RLIM_INFINITY ? !*raised : *raised == before.rlim_max;
        // _exit skips the exit handlers and stream flushing inherited from the parent, which would
        // otherwise run twice.
        _exit(reported ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not lowered, 3: not read, 4: not raised, 5: misreported";
}
#endif

}  // namespace
}  // namespace orvik
