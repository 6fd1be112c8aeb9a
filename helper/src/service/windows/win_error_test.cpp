#include "service/windows/win_error.h"

#include <gtest/gtest.h>

#include "support/win_error_text.h"

namespace orvik {
namespace {

TEST(WinError, NamesTheCallThenTheSystemsMessageAndTheCodeOnOneLine) {
    const std::string line = describe(WinError{"OpenSCManagerW", ERROR_ACCESS_DENIED});
    EXPECT_EQ(line, "OpenSCManagerW failed: " + io_error_text(ERROR_ACCESS_DENIED));
    EXPECT_NE(line.find("(os error 5)"), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(WinError, UnknownCodeStillNamesTheCode) {
    EXPECT_EQ(describe(WinError{"X", 0x2FFFFFFF}), "X failed: Unknown error (os error 805306367)");
}

}  // namespace
}  // namespace orvik
