#include "service/linux/systemctl.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// The real program, with arguments that ask nothing of a service manager.
TEST(SystemSystemctl, YieldsTheProgramsExitStatus) {
    EXPECT_EQ(run_system_systemctl({"--version"}), 0);
    const auto refused = run_system_systemctl({"--no-such-option-for-orvik"});
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(*refused, 0);
}

TEST(SystemSystemctl, NamesTheCommandAsReportsPrintIt) {
    EXPECT_EQ(systemctl_command_text({"--quiet", "enable", "--now", "orvik-helper.socket"}),
              "systemctl --quiet enable --now orvik-helper.socket");
    EXPECT_EQ(systemctl_command_text({}), "systemctl");
}

}  // namespace
}  // namespace orvik
