#include "service/linux/key_file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "entry/install_key.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff\n";
constexpr uid_t kOther = 65534;  // nobody

class KeyFileRead : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orvik-keyfile-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& content, mode_t mode) {
        const fs::path path = dir / name;
        std::ofstream(path, std::ios::binary) << content;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path.string();
    }
    fs::path dir;
};

TEST_F(KeyFileRead, APrivateFileIsReadWhole) {
    EXPECT_EQ(read_private_key_file(file("k", kKey, 0600), ::geteuid()), kKey);
    EXPECT_EQ(read_private_key_file(file("r", kKey, 0400), ::geteuid()), kKey);
    const std::string full(kMaxKeyFileBytes, 'a');
    EXPECT_EQ(read_private_key_file(file("full", full, 0600), ::geteuid()), full);
}

TEST_F(KeyFileRead, RefusesWhatOthersCouldReadOrReplace) {
    struct Case {
        const char* name;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"group-read", 0640, "others may read or change the file (mode 640)"},
        {"world-read", 0604, "(mode 604)"},
        {"group-write", 0620, "(mode 620)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_private_key_file(file(c.name, kKey, c.mode), ::geteuid());
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find(c.says), std::string::npos) << read.error();
        EXPECT_EQ(read.error().find("0011"), std::string::npos);
    }
    const std::string big = file("big", std::string(kMaxKeyFileBytes + 1, 'a'), 0600);
    EXPECT_EQ(read_private_key_file(big, ::geteuid()).error(), "it holds more than 65536 bytes");
}

TEST_F(KeyFileRead, RefusesWhatIsNoPlainFileOfItsOwn) {
    const std::string target = file("target", kKey, 0600);
    fs::create_symlink(target, dir / "link");
    EXPECT_EQ(read_private_key_file((dir / "link").string(), ::geteuid()).error(),
              "the file is a symbolic link; name the file itself");
    EXPECT_EQ(read_private_key_file(dir.string(), ::geteuid()).error(), "the file is not a regular file");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_private_key_file((dir / "fifo").string(), ::geteuid()).error(), "the file is not a regular file");
    auto missing = read_private_key_file((dir / "none").string(), ::geteuid());
    EXPECT_EQ(missing.error(), "the file cannot be opened: No such file or directory (os error 2)");
    EXPECT_EQ(missing.error().find(dir.string()), std::string::npos) << "the path is not repeated";

    // Another user's file: refused for this user, taken by that one.
    const std::string others = file("others", kKey, 0600);
    if (::geteuid() == 0 && ::chown(others.c_str(), kOther, kOther) == 0) {
        EXPECT_EQ(read_private_key_file(others, 1000).error(),
                  "the file is owned by uid 65534, neither by this user nor by root");
        EXPECT_EQ(read_private_key_file(others, kOther), kKey);
        // root's own file is taken by anyone it is given to (pkexec runs install as root).
        ASSERT_EQ(::chown(others.c_str(), 0, 0), 0);
        EXPECT_EQ(read_private_key_file(others, 1000), kKey);
    }
}

TEST_F(KeyFileRead, StandardInputIsReadToItsEnd) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::write(pipe_fds[1], kKey.data(), kKey.size()), static_cast<ssize_t>(kKey.size()));
    ::close(pipe_fds[1]);
    EXPECT_EQ(read_key_stream(pipe_fds[0]), kKey);
    ::close(pipe_fds[0]);
    EXPECT_FALSE(read_key_stream(-1));
}

}  // namespace
}  // namespace orvik
