#include "service/linux/caller_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace orvik {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

TEST(PkexecCaller, ReadsTheUidAndFindsItsGroup) {
    EXPECT_EQ(pkexec_caller(std::nullopt), std::nullopt);
    const auto root = pkexec_caller("0");
    ASSERT_TRUE(root.has_value() && root->has_value());
    EXPECT_EQ((*root)->uid, 0u);
    EXPECT_EQ((*root)->gid, 0u);
    for (const char* bad : {"", "abc", "12x", "-1", " 0", "0 ", "99999999999999"})
        EXPECT_FALSE(pkexec_caller(std::string(bad)).has_value()) << '"' << bad << '"';
    const auto unknown = pkexec_caller("4000000000");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().find("unknown"), std::string::npos);
}

// As root: the caller's rights decide where the file may be made, and whose it is; this
// thread's own rights come back after.
class OpenAsCaller : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to take another user's rights";
        dir = fs::temp_directory_path() / ("orvik-caller-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "private");
        fs::create_directories(dir / "open");
        ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
        ASSERT_EQ(::chmod((dir / "private").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    void expect_own_ids_back() {
        EXPECT_EQ(static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))), ::geteuid());
        EXPECT_EQ(static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))), ::getegid());
        const auto own = open_as_caller((dir / "private" / "root").string(), kNewFile, 0644, std::nullopt);
        ASSERT_TRUE(own.has_value()) << own.error();
    }
    fs::path dir;
    const CallerIds nobody{kNobody, kNobody};
};

TEST_F(OpenAsCaller, WhereTheCallerMayNotWriteNothingIsMade) {
    const fs::path path = dir / "private" / "result";
    const auto fd = open_as_caller(path.string(), kNewFile, 0644, nobody);
    ASSERT_FALSE(fd.has_value());
    EXPECT_EQ(fd.error(), EACCES);
    EXPECT_FALSE(fs::exists(path));
    expect_own_ids_back();
}

TEST_F(OpenAsCaller, WhereTheCallerMayWriteTheFileIsTheirs) {
    const fs::path path = dir / "open" / "result";
    const auto fd = open_as_caller(path.string(), kNewFile, 0644, nobody);
    ASSERT_TRUE(fd.has_value()) << fd.error();
    struct stat st {};
    EXPECT_EQ(::fstat(fd->get(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    expect_own_ids_back();
    // Made new only: a second open of the same path fails, with the caller's rights too.
    const auto again = open_as_caller(path.string(), kNewFile, 0644, nobody);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), EEXIST);
}

}  // namespace
}  // namespace orvik
