#include "service/linux/placement_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvik {
namespace {

namespace fs = std::filesystem;

// The rule itself is tested with its table in support/root_only_place_test.cpp; here,
// that install applies it and says why it refuses.
TEST(Placement, InstallTakesOnlyAPlaceThatStaysRoots) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files must be root's";
    std::string pattern = "/var/lib/orvik-placement-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path top = pattern;
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const fs::path helper = top / "helper";
    std::ofstream(helper) << "x";
    ASSERT_EQ(::chmod(helper.c_str(), 0755), 0);
    const auto accepted = placement_problem(helper.string());
    ASSERT_EQ(::chmod(top.c_str(), 01777), 0);
    const auto sticky = placement_problem(helper.string());
    fs::remove_all(top);

    EXPECT_EQ(accepted, std::nullopt);
    ASSERT_TRUE(sticky.has_value());
    EXPECT_EQ(*sticky, top.string() + " is writable by group or others (sticky: anyone may add a name there)");
    EXPECT_EQ(placement_refusal(*sticky),
              "helper must be installed where only root can change it, now and after a reboot (such as "
              "/usr/local/sbin): " +
                  *sticky);
}

TEST(Placement, ARelativePathIsRefused) { EXPECT_TRUE(placement_problem("bin/helper").has_value()); }

}  // namespace
}  // namespace orvik
