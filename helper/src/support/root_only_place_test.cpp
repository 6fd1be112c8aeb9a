#include "support/root_only_place.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orvik {
namespace {

namespace fs = std::filesystem;

// A root-owned 0755 folder below `parent`, removed with all it holds (mounts undone).
class Scratch {
public:
    explicit Scratch(const std::string& parent) {
        std::string pattern = parent + "/orvik-place-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
        if (!path_.empty()) ::chmod(path_.c_str(), 0755);
    }
    ~Scratch() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }
    void mounted(const std::string& point) { mounts_.push_back(point); }

private:
    std::string path_;
    std::vector<std::string> mounts_;
};

void folder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void program(const std::string& path, uid_t owner = 0) {
    std::ofstream(path) << "\x7f"
                           "ELF";
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
}

// The kernel's form of an access list that lets uid 65534 write (mode bits unchanged).
std::string acl_granting_nobody() {
    const unsigned char raw[] = {2, 0,    0,    0,    1,    0,    7,    0, 0xff, 0xff, 0xff, 0xff, 2,    0,    7,
                                 0, 0xfe, 0xff, 0,    0,    4,    0,    5, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
                                 5, 0,    0xff, 0xff, 0xff, 0xff, 0x20, 0, 5,    0,    0xff, 0xff, 0xff, 0xff};
    return std::string(reinterpret_cast<const char*>(raw), sizeof raw);
}

struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> reason;  // what the refusal contains; nothing: accepted
};

TEST(RootOnlyPlace, OnlyPlacesThatStayRootsPass) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the files must be root's";
    Scratch opt("/opt"), var("/var/lib"), tmp("/tmp"), shm("/dev/shm");
    ASSERT_FALSE(opt.path().empty() || var.path().empty() || tmp.path().empty() || shm.path().empty());
    const std::string v = var.path();

    folder(opt.path() + "/vendor", 0755);
    program(opt.path() + "/vendor/core");
    program(tmp.path() + "/core");
    program(shm.path() + "/core");
    folder(v + "/sticky", 01777);
    program(v + "/sticky/core");
    folder(v + "/group/bin", 0755);
    ::chmod((v + "/group").c_str(), 0775);
    program(v + "/group/bin/core");
    folder(v + "/owned", 0755);
    program(v + "/owned/core", 65534);
    folder(v + "/acl", 0755);
    ASSERT_EQ(::setxattr((v + "/acl").c_str(), "system.posix_acl_access", acl_granting_nobody().data(),
                         acl_granting_nobody().size(), 0),
              0);
    program(v + "/acl/core");
    fs::create_symlink(tmp.path() + "/core", v + "/link-to-tmp");

    folder(v + "/tmpfs", 0755);
    ASSERT_EQ(::mount("orvik-place", (v + "/tmpfs").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    var.mounted(v + "/tmpfs");
    program(v + "/tmpfs/core");

    // An ext4 image of its own, loop-mounted (autoclear: the loop device goes with the
    // mount); inside, a root-owned 0755 core in a root-owned 0755 folder.
    const std::string image = v + "/image.ext4", loop = v + "/loop";
    folder(loop, 0755);
    const std::string make = "truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1 && " +
                             "mount -o loop,nosuid,nodev " + image + " " + loop;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    var.mounted(loop);
    folder(loop + "/bin", 0755);
    ::chmod(loop.c_str(), 0755);
    program(loop + "/bin/core");

    const std::vector<Case> cases = {
        {"/opt/vendor", opt.path() + "/vendor/core", std::nullopt},
        {"/tmp", tmp.path() + "/core", "lies below /tmp, which is emptied at boot"},
        {"/dev/shm", shm.path() + "/core", "lies below /dev/shm, which is emptied at boot"},
        {"a sticky 1777 folder", v + "/sticky/core", v + "/sticky is writable by group or others (sticky"},
        {"a group-writable ancestor", v + "/group/bin/core", v + "/group is writable by group or others"},
        {"another owner", v + "/owned/core", v + "/owned/core is owned by uid 65534"},
        {"an access list on a folder", v + "/acl/core", v + "/acl has an access-list entry"},
        {"a link into /tmp", v + "/link-to-tmp", "lies below /tmp"},
        {"a tmpfs elsewhere", v + "/tmpfs/core", "lies on a tmpfs, which is emptied at boot"},
        {"a loop mount", loop + "/bin/core", "lies on a loop device"},
        {"a relative path", "vendor/core", "is not an absolute path"},
    };
    for (const Case& c : cases) {
        const auto problem = root_only_place_problem(c.path);
        if (!c.reason) {
            EXPECT_EQ(problem, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(problem.has_value()) << c.name;
            EXPECT_NE(problem->find(*c.reason), std::string::npos) << c.name << ": " << *problem;
        }
    }
}

TEST(RootOnlyPlace, RefusedAreasAreWholeFolderNames) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/tmp", "/tmp"},
        {"/tmp/x/core", "/tmp"},
        {"/tmpx/core", std::nullopt},
        {"/var/tmp/core", "/var/tmp"},
        {"/dev/shm/core", "/dev/shm"},
        {"/run/user/1000/core", "/run/user"},
        {"/run/users/core", std::nullopt},
        {"/media/usb/core", "/media"},
        {"/run/media/u/core", "/run/media"},
        {"/run/bed/opt/core", std::nullopt},
        {"/usr/local/sbin/helper", std::nullopt},
    };
    for (const auto& [path, area] : cases) {
        const auto found = refused_area(path);
        EXPECT_EQ(found ? std::optional<std::string>(*found) : std::nullopt, area) << path;
    }
}

}  // namespace
}  // namespace orvik
