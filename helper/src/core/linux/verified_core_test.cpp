#include "core/linux/verified_core.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "core/linux/linux_test_support.h"
#include "support/errno_text.h"

namespace orvik {
namespace {

using test::kNobody;
using test::kNogroup;

constexpr int kBaseSeals = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
constexpr int kSealFutureWrite = 0x0010, kSealExec = 0x0020;

std::string fd_target(int fd) {
    char target[4096] = {};
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Whether this kernel knows MFD_EXEC (6.3 and later), and so F_SEAL_EXEC.
bool kernel_knows_memfd_exec() {
    const int fd = memfd_create("probe", MFD_CLOEXEC | 0x0010U);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A root-owned 0755 core in a root-owned 0755 folder below /var/lib.
class LinuxCoreVerify : public ::testing::Test {
protected:
    void SetUp() override {
        core_ = dir_ / "core";
        test::write_file(core_, test::sample_core_bytes(), 0755);
    }
    test::TempDir dir_;
    std::string core_;
};

TEST_F(LinuxCoreVerify, TheCopyIsSealedReadOnlyAndKeepsTheHashedBytes) {
    auto verified = verify_core(core_);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->path, core_);
    const int fd = verified->exec.get();
    EXPECT_TRUE(fd_target(fd).starts_with("/memfd:orvik-core")) << fd_target(fd);
    int seals = kBaseSeals | kSealFutureWrite;
    if (kernel_knows_memfd_exec()) seals |= kSealExec;
    EXPECT_EQ(fcntl(fd, F_GET_SEALS) & seals, seals);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_LT(pwrite(fd, "x", 1, 0), 0);
    EXPECT_NE(fcntl(fd, F_ADD_SEALS, 0), 0);  // sealed against further changes to the seals
    // Rewritten after the check (by root: nobody else may): the copy holds what was hashed.
    test::write_file(core_, test::marker_core_bytes(), 0755);
    EXPECT_EQ(test::read_file("/proc/self/fd/" + std::to_string(fd)), test::sample_core_bytes());
}

// What a stand-in memfd_create answers: the errno of each call in turn (0: the real one).
thread_local std::vector<int> forced_errnos;
thread_local std::vector<unsigned> flags_seen;

int forced_memfd_create(const char* name, unsigned flags) {
    flags_seen.push_back(flags);
    const int error = forced_errnos.size() >= flags_seen.size() ? forced_errnos[flags_seen.size() - 1] : 0;
    if (error == 0) return memfd_create(name, flags);
    errno = error;
    return -1;
}

TEST_F(LinuxCoreVerify, TheCopyFallsBackAsTheKernelsErrnoSays) {
    struct Case {
        const char* name;
        std::vector<int> errnos;
        std::vector<unsigned> flags;  // the calls expected
        const char* copy;             // what the copy's descriptor names; nullptr: refused
        std::string refusal;
    };
    constexpr unsigned kPlain = MFD_CLOEXEC | MFD_ALLOW_SEALING, kExec = kPlain | 0x0010U;
    const std::string fallback = dir_ / "copies";
    const std::vector<Case> cases = {
        {"MFD_EXEC known", {0}, {kExec}, "/memfd:orvik-core", ""},
        {"EINVAL: a kernel before MFD_EXEC", {EINVAL, 0}, {kExec, kPlain}, "/memfd:orvik-core", ""},
        {"EACCES: vm.memfd_noexec=2", {EACCES}, {kExec}, "copies/", ""},
        {"EINVAL, then EACCES", {EINVAL, EACCES}, {kExec, kPlain}, "copies/", ""},
        {"EINVAL twice", {EINVAL, EINVAL}, {kExec, kPlain}, nullptr, texts::hash_failed(errno_text(EINVAL))},
        {"EMFILE", {EMFILE}, {kExec}, nullptr, texts::hash_failed(errno_text(EMFILE))},
        {"ENOMEM", {ENOMEM}, {kExec}, nullptr, texts::hash_failed(errno_text(ENOMEM))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forced_errnos = c.errnos;
        flags_seen.clear();
        auto verified = verify_core(core_, CopyPlace{&forced_memfd_create, fallback});
        EXPECT_EQ(flags_seen, c.flags);
        if (c.copy == nullptr) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error(), c.refusal);
            continue;
        }
        ASSERT_TRUE(verified) << verified.error();
        const int fd = verified->exec.get();
        EXPECT_NE(fd_target(fd).find(c.copy), std::string::npos) << fd_target(fd);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        EXPECT_EQ(test::read_file("/proc/self/fd/" + std::to_string(fd)), test::sample_core_bytes());
    }
    // The fallback's copies: unnamed, in a folder root's alone.
    struct stat st {};
    ASSERT_EQ(stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0U);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    EXPECT_TRUE(std::filesystem::is_empty(fallback));
}

TEST_F(LinuxCoreVerify, TheFallbackFolderMustBeAFolderOfItsOwn) {
    const std::string link = dir_ / "link";
    ASSERT_EQ(symlink("/var/tmp", link.c_str()), 0);
    forced_errnos = {EACCES};
    flags_seen.clear();
    const auto verified = verify_core(core_, CopyPlace{&forced_memfd_create, link});
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), texts::hash_failed(errno_text(ENOTDIR)));
}

struct RefusalCase {
    const char* name;
    std::string path;
    std::string expected;
};

TEST_F(LinuxCoreVerify, RefusesWhatIsNotThePinnedExecutableInARootOnlyPlace) {
    const test::TempDir& dir = dir_;
    test::write_file(dir / "script", "#!/bin/sh\nexec sleep 100\n", 0755);
    test::write_file(dir / "marker", test::marker_core_bytes(), 0755);
    test::write_file(dir / "pinned_of_nobody", test::sample_core_bytes(), 0755, kNobody, kNogroup);
    test::write_file(dir / "empty", "", 0755);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Larger than any copy: refused before a byte is copied (sparse, so cheap).
    test::write_file(dir / "huge",
                     "\x7f"
                     "ELF",
                     0755);
    ASSERT_EQ(truncate((dir / "huge").c_str(), static_cast<off_t>(kMaxCoreBytes + 1)), 0);
    const std::string marker_digest = test::sha256_hex_of(test::marker_core_bytes());
    const std::vector<RefusalCase> cases = {
        {"a directory", dir.path(), texts::open_failed(errno_text(EISDIR))},
        {"a missing file", dir / "missing", texts::open_failed(errno_text(ENOENT))},
        {"a path through a file", dir / "script/x", texts::open_failed(errno_text(ENOTDIR))},
        {"a FIFO", dir / "fifo", texts::open_failed(errno_text(EACCES))},
        {"a device", "/dev/null", texts::open_failed(errno_text(EACCES))},
        {"a NUL in the path", dir / std::string("marker\0x", 8), texts::open_failed(errno_text(EINVAL))},
        {"a script", dir / "script", not_elf_text()},
        {"an empty file", dir / "empty", not_elf_text()},
        {"more than a core may be", dir / "huge", texts::hash_failed(errno_text(EFBIG))},
        {"another program", dir / "marker", texts::digest_mismatch(marker_digest, EXPECTED_CORE_SHA256)},
        {"the pinned core, owned by another user", dir / "pinned_of_nobody",
         texts::core_unprotected(dir / "pinned_of_nobody",
                                 dir / "pinned_of_nobody" + " is owned by uid 65534, not root", texts::kCoreRuleLinux)},
    };
    for (const RefusalCase& c : cases) {
        const auto verified = verify_core(c.path);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.expected) << c.name;
    }
}

bool always_private(std::string_view) { return true; }
bool never_private(std::string_view) { return false; }
bool var_tmp_private(std::string_view folder) { return folder == "/var/tmp"; }

// A file that exists below /tmp: made in the test's own folder there.
class LinuxCoreVerifyTmp : public LinuxCoreVerify {
protected:
    void SetUp() override {
        LinuxCoreVerify::SetUp();
        std::string pattern = "/tmp/orvik-verify-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        tmp_ = pattern;
        test::write_file(tmp_ + "/core", test::sample_core_bytes(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!tmp_.empty()) std::filesystem::remove_all(tmp_, ignored);
    }
    std::string tmp_;
};

TEST_F(LinuxCoreVerifyTmp, AMissingFileBelowAPrivateTmpSaysTheServiceCannotSeeIt) {
    EXPECT_EQ(private_area_text("/tmp"),
              "Failed to open file: No such file or directory (os error 2): the service has a private /tmp and "
              "cannot see the user's files there");
    struct Case {
        const char* name;
        std::string path;
        bool (*sees_private)(std::string_view);
        std::string expected;
    };
    const std::string missing = texts::open_failed(errno_text(ENOENT));
    const std::string existing = tmp_ + "/core";
    const std::vector<Case> cases = {
        {"missing below a private /tmp", tmp_ + "/missing", &always_private, private_area_text("/tmp")},
        {"missing below a private /var/tmp", "/var/tmp/orvik-missing/core", &always_private,
         private_area_text("/var/tmp")},
        {"through .. into /var/tmp", "/tmp/../var/tmp/orvik-missing", &always_private, private_area_text("/var/tmp")},
        {"only /var/tmp private: /tmp", tmp_ + "/missing", &var_tmp_private, missing},
        {"only /var/tmp private: /var/tmp", "/var/tmp/orvik-missing", &var_tmp_private, private_area_text("/var/tmp")},
        {"a /tmp shared with the user", tmp_ + "/missing", &never_private, missing},
        {"missing elsewhere", dir_ / "missing", &always_private, missing},
        {"through .. out of /tmp", "/tmp/../var/lib/orvik-missing", &always_private, missing},
        {"a name that only begins with /tmp", "/tmpx/orvik-missing", &always_private, missing},
        {"a relative path", "tmp/orvik-missing", &always_private, missing},
        {"a path through a file below /tmp", existing + "/x", &always_private, texts::open_failed(errno_text(ENOTDIR))},
        {"a file that is there: the place rule", existing, &always_private,
         texts::core_unprotected(existing,
                                 existing + " lies below /tmp, which is emptied at boot or holds users' mounts",
                                 texts::kCoreRuleLinux)},
    };
    for (const Case& c : cases) {
        CopyPlace place;
        place.sees_private = c.sees_private;
        const auto verified = verify_core(c.path, place);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvik
