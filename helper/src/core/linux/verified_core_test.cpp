#include "core/linux/verified_core.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
};

// A POSIX access list in the kernel's form (entries in tag order): owner rwx, `extra`,
// group r-x, mask r-x, other r-x. The mask is what the mode's group bits show, so the
// mode stays 0755 and only the list itself names the writer.
std::string access_list(AclEntry extra) {
    constexpr std::uint32_t kNoId = 0xffffffff;
    std::vector<AclEntry> entries{{0x01, 7, kNoId}, extra, {0x04, 5, kNoId}, {0x10, 5, kNoId}, {0x20, 5, kNoId}};
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) { return a.tag < b.tag; });
    std::string raw;
    const auto u16 = [&](std::uint16_t v) {
        raw += static_cast<char>(v & 0xff);
        raw += static_cast<char>(v >> 8);
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    };
    u32(2);
    for (const AclEntry& e : entries) {
        u16(e.tag);
        u16(e.perm);
        u32(e.id);
    }
    return raw;
}

struct RouteCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string acl;  // empty: none
    CoreRoute expected;
};

TEST(LinuxCoreVerify, OnlyAFileThatOnlyRootCanChangeRunsDirectly) {
    const std::vector<RouteCase> cases = {
        {"root, 0755", 0, 0755, "", CoreRoute::direct},
        {"root, 0555", 0, 0555, "", CoreRoute::direct},
        {"owned by nobody", kNobody, 0755, "", CoreRoute::sealed},
        {"group may write", 0, 0775, "", CoreRoute::sealed},
        {"others may write", 0, 0757, "", CoreRoute::sealed},
        // Masked today, but the entry is there: judged as a writer.
        {"an access list lets nobody write", 0, 0755, access_list({0x02, 6, kNobody}), CoreRoute::sealed},
        {"an access list lets a group write", 0, 0755, access_list({0x08, 6, kNogroup}), CoreRoute::sealed},
        {"an access list lets nobody read only", 0, 0755, access_list({0x02, 5, kNobody}), CoreRoute::direct},
    };
    const test::TempDir dir;
    const std::string pinned = test::sample_core_bytes();
    for (const RouteCase& c : cases) {
        const std::string path = dir / "core";
        test::write_file(path, pinned, c.mode, c.owner, c.owner == 0 ? 0 : kNogroup);
        if (!c.acl.empty()) {
            ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", c.acl.data(), c.acl.size(), 0), 0)
                << c.name << ": " << errno_text(errno);
        }
        auto verified = verify_core(path);
        ASSERT_TRUE(verified) << c.name << ": " << verified.error();
        EXPECT_EQ(verified->route, c.expected) << c.name;
        EXPECT_EQ(verified->path, path) << c.name;
        unlink(path.c_str());
    }
}

TEST(LinuxCoreVerify, ARootOwnedFileSomeoneHoldsOpenForWritingRunsFromASealedCopy) {
    const test::TempDir dir;
    const std::string path = dir / "core";
    test::write_file(path, test::sample_core_bytes(), 0755);
    // As a descriptor opened before the file became root's would.
    const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    auto verified = verify_core(path);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->route, CoreRoute::sealed);
    close(writer);
    verified = verify_core(path);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_EQ(verified->route, CoreRoute::direct);
}

TEST(LinuxCoreVerify, WhileADirectCoreIsHeldNobodyOpensItForWriting) {
    const test::TempDir dir;
    const std::string path = dir / "core";
    test::write_file(path, test::sample_core_bytes(), 0755);
    auto verified = verify_core(path);
    ASSERT_TRUE(verified) << verified.error();
    ASSERT_EQ(verified->route, CoreRoute::direct);
    // Root's open for writing breaks the lease; it would wait, without O_NONBLOCK. This
    // process, the lease's holder, is not signalled (SIGIO would end it).
    const pid_t opener = fork();
    if (opener == 0) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        _exit(fd < 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(opener, &status, 0), opener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    verified = std::unexpected(std::string());  // closed: the lease goes with it
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << errno_text(errno);
    close(fd);
}

TEST(LinuxCoreVerify, OnlyALocalDiskFileSystemCounts) {
    struct Case {
        const char* name;
        std::string path;
        bool expected;
    };
    const test::TempDir dir;
    test::write_file(dir / "core", "x", 0755);
    // procfs and sysfs stand in for FUSE, NFS, CIFS and 9P: root's files, 0444, whose
    // contents the file system itself answers.
    const std::vector<Case> cases = {
        {"a root-owned file in /tmp's file system", dir / "core", true},
        {"procfs", "/proc/self/status", false},
        {"sysfs", "/sys/kernel/uevent_seqnum", false},
    };
    for (const Case& c : cases) {
        const int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << c.name;
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0) << c.name;
        EXPECT_EQ(st.st_uid, 0U) << c.name;
        EXPECT_EQ(only_root_can_change(fd, st), c.expected) << c.name;
        close(fd);
    }
}

TEST(LinuxCoreVerify, TheSealedCopyHoldsTheHashedBytesAndCannotChange) {
    const test::TempDir dir;
    const std::string path = dir / "core";
    test::write_file(path, test::sample_core_bytes(), 0755, kNobody, kNogroup);
    auto verified = verify_core(path);
    ASSERT_TRUE(verified) << verified.error();
    ASSERT_EQ(verified->route, CoreRoute::sealed);
    const int fd = verified->exec.get();
    constexpr int all = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL;
    EXPECT_EQ(fcntl(fd, F_GET_SEALS) & all, all);
    EXPECT_EQ(test::read_file("/proc/self/fd/" + std::to_string(fd)), test::sample_core_bytes());
    EXPECT_LT(pwrite(fd, "x", 1, 0), 0);
    EXPECT_NE(fcntl(fd, F_ADD_SEALS, 0), 0);  // sealed against further changes to the seals
}

struct RefusalCase {
    const char* name;
    std::string path;
    std::string expected;
};

TEST(LinuxCoreVerify, RefusesWhatIsNotThePinnedExecutable) {
    const test::TempDir dir;
    test::write_file(dir / "script", "#!/bin/sh\nexec sleep 100\n", 0755);
    test::write_file(dir / "marker", test::marker_core_bytes(), 0755);
    test::write_file(dir / "marker_of_nobody", test::marker_core_bytes(), 0755, kNobody, kNogroup);
    test::write_file(dir / "empty", "", 0755);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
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
        {"another program, direct", dir / "marker", texts::digest_mismatch(marker_digest, EXPECTED_CORE_SHA256)},
        {"another program, copied", dir / "marker_of_nobody",
         texts::digest_mismatch(marker_digest, EXPECTED_CORE_SHA256)},
    };
    for (const RefusalCase& c : cases) {
        const auto verified = verify_core(c.path);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace orvik
