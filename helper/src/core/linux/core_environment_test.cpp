#include "core/linux/core_environment.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

struct EnvironmentCase {
    const char* name;
    std::vector<const char*> current;
    std::optional<std::string> safe_paths;
    std::vector<std::string> expected;
};

TEST(LinuxCoreEnvironment, DropsTheKeyAndSetsSafePaths) {
    const std::vector<EnvironmentCase> cases = {
        {"key in every letter case",
         {"PATH=/bin", "HELPER_AUTH_KEY=a", "helper_auth_key=b", "Helper_Auth_Key=c", "HOME=/root"},
         std::nullopt,
         {"PATH=/bin", "HOME=/root"}},
        {"a longer or shorter name is not the key",
         {"HELPER_AUTH_KEYS=1", "HELPER_AUTH_KE=2", "HELPER_AUTH_KEY"},
         std::nullopt,
         {"HELPER_AUTH_KEYS=1", "HELPER_AUTH_KE=2"}},
        {"inherited SAFE_PATHS passes without a directory",
         {"safe_paths=/old", "A=1"},
         std::nullopt,
         {"safe_paths=/old", "A=1"}},
        {"a directory replaces SAFE_PATHS in any letter case",
         {"SAFE_PATHS=/old", "safe_paths=/older", "A=1"},
         "/home/user",
         {"A=1", "SAFE_PATHS=/home/user"}},
        {"an empty directory is set as empty", {}, "", {"SAFE_PATHS="}},
        {"a value may hold '='", {"B=x=y"}, std::nullopt, {"B=x=y"}},
    };
    for (const EnvironmentCase& c : cases) {
        std::vector<const char*> current = c.current;
        current.push_back(nullptr);
        EXPECT_EQ(core_environment(current.data(), c.safe_paths), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvik
