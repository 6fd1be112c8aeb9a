/*
 * Pins the complete text for three errno values, so both the message wording and the numbers must
 * match Linux's.
 */
#include "support/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvik {
namespace {

TEST(ErrnoText, IsTheSystemsMessageThenTheNumber) {
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(errno_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(errno_text(ETXTBSY), "Text file busy (os error 26)");
}

}  // namespace
}  // namespace orvik
