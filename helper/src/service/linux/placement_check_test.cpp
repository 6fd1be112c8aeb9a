#include "service/linux/placement_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace orvik {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    mode_t folder_mode, file_mode;
    uid_t file_owner;
    const char* problem;  // what the reason ends with; nullptr: accepted
};

const Case kCases[] = {
    {"root only", 0755, 0755, 0, nullptr},
    {"group may write the file", 0755, 0775, 0, "/helper is writable by group or others"},
    {"others may write the file", 0755, 0757, 0, "/helper is writable by group or others"},
    {"others may write the folder", 0757, 0755, 0, "/bin is writable by group or others"},
    {"a sticky folder everyone may write", 01777, 0755, 0, nullptr},
    {"another owner", 0755, 0755, 65534, "/helper is owned by uid 65534"},
};

class Placement : public ::testing::TestWithParam<Case> {};

TEST_P(Placement, OnlyRootMayChangeTheFileOrItsFolders) {
    const Case& c = GetParam();
    const fs::path top = fs::temp_directory_path() / ("orvik-placement-" + std::to_string(::getpid()));
    fs::remove_all(top);
    fs::create_directories(top / "bin");
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const fs::path file = top / "bin" / "helper";
    std::ofstream(file) << "x";
    ASSERT_EQ(::chmod((top / "bin").c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chown(file.c_str(), c.file_owner, 0), 0);

    // The temporary folder itself is sticky and world-writable, which the rule admits.
    const auto problem = placement_problem(file.string());
    fs::remove_all(top);
    if (c.problem == nullptr) {
        EXPECT_EQ(problem, std::nullopt);
    } else {
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->ends_with(c.problem)) << *problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

TEST(PlacementPath, ARelativePathIsRefused) { EXPECT_TRUE(placement_problem("bin/helper").has_value()); }

}  // namespace
}  // namespace orvik
