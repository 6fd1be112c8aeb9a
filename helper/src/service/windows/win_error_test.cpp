#include "service/windows/win_error.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(WinError, NamesTheCallTheCodeAndTheSystemsMessage) {
    const std::string message = system_message(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_EQ(describe(WinError{"OpenSCManagerW", ERROR_ACCESS_DENIED}),
              "OpenSCManagerW failed with Windows error 5: " + message);
}

TEST(WinError, UnknownCodeHasNoMessage) {
    EXPECT_EQ(describe(WinError{"X", 0x2FFFFFFF}), "X failed with Windows error 805306367");
}

}  // namespace
}  // namespace orvik
