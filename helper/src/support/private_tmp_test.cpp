#include "support/private_tmp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik {
namespace {

// What systemd's PID 1 and a unit with PrivateTmp= list, on a root file system and with
// /tmp a tmpfs of its own.
constexpr const char* kHostRoot = "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
constexpr const char* kHostTmpfs =
    "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "35 29 0:32 / /tmp rw,nosuid,nodev shared:17 - tmpfs tmpfs rw\n";
constexpr const char* kUnitOnRoot =
    "512 480 8:1 / / rw,relatime master:1 - ext4 /dev/sda1 rw\n"
    "513 512 8:1 /tmp/systemd-private-ab12-orvik-helper.service-Xy/tmp /tmp rw,relatime - ext4 /dev/sda1 rw\n"
    "514 512 8:1 /var/tmp/systemd-private-ab12-orvik-helper.service-Qq/tmp /var/tmp rw - ext4 /dev/sda1 rw\n";
// A namespace of its own (ProtectSystem=), the host's /tmp below, then the private one.
constexpr const char* kUnitOverTmpfs =
    "600 590 8:1 / / rw,relatime master:1 - ext4 /dev/sda1 rw\n"
    "601 600 0:32 / /tmp rw,nosuid,nodev master:17 - tmpfs tmpfs rw\n"
    "602 601 0:32 /systemd-private-ab12-orvik-helper.service-Xy/tmp /tmp rw - tmpfs tmpfs rw\n";
constexpr const char* kOwnNamespaceSameTmp =
    "700 690 8:1 / / ro,relatime master:1 - ext4 /dev/sda1 rw\n"
    "701 700 0:32 / /tmp rw,nosuid,nodev master:17 - tmpfs tmpfs rw\n"
    "702 700 0:40 / /tmpdata rw - tmpfs tmpfs rw\n";

TEST(PrivateTmp, AFolderIsPrivateWhenItsTopmostMountDiffersFromInits) {
    struct Case {
        const char* name;
        const char* folder;
        const char* own;
        const char* init;
        bool differs;
    };
    const std::vector<Case> cases = {
        {"one namespace, /tmp on /", "/tmp", kHostRoot, kHostRoot, false},
        {"one namespace, /tmp a tmpfs", "/tmp", kHostTmpfs, kHostTmpfs, false},
        {"private /tmp on /", "/tmp", kUnitOnRoot, kHostRoot, true},
        {"private /var/tmp on /", "/var/tmp", kUnitOnRoot, kHostRoot, true},
        {"private /tmp over a tmpfs /tmp", "/tmp", kUnitOverTmpfs, kHostTmpfs, true},
        {"its /var/tmp is the host's", "/var/tmp", kUnitOverTmpfs, kHostTmpfs, false},
        {"a namespace of its own, the same /tmp", "/tmp", kOwnNamespaceSameTmp, kHostTmpfs, false},
        {"a mount on another point of the same prefix", "/tmp", kOwnNamespaceSameTmp, kHostTmpfs, false},
        {"the host's /tmp hidden from it", "/tmp", kHostRoot, kHostTmpfs, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mounted_differently(c.folder, c.own, c.init), c.differs) << c.name;
    }
}

TEST(PrivateTmp, OnlyWhatLiesBelowTmpOrVarTmpIsInATemporaryArea) {
    struct Case {
        const char* path;
        std::optional<std::string> area;
    };
    const std::vector<Case> cases = {
        {"/tmp/core", "/tmp"},
        {"/tmp/a/b/core", "/tmp"},
        {"/var/tmp/core", "/var/tmp"},
        {"//tmp//core", "/tmp"},
        {"/tmp/../var/tmp/core", "/var/tmp"},
        {"/var/lib/../tmp/core", "/var/tmp"},
        {"/var/../tmp/core", "/tmp"},
        {"/tmp/../etc/core", std::nullopt},
        {"/tmp", std::nullopt},
        {"/tmp/", std::nullopt},
        {"/tmpx/core", std::nullopt},
        {"/var/tmpx/core", std::nullopt},
        {"/dev/shm/core", std::nullopt},
        {"tmp/core", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto area = temporary_area(c.path);
        EXPECT_EQ(area ? std::optional<std::string>(*area) : std::nullopt, c.area) << c.path;
    }
}

}  // namespace
}  // namespace orvik
