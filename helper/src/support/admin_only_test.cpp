// The administrators-only rule against what Windows reports for real folders (SDDL
// from icacls/Get-Acl on Windows 10 and 11), and against the forms an attacker would use.
#include "support/admin_only.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

using Kind = AccessEntry::Kind;

const std::string TI(SID_TRUSTED_INSTALLER);
const std::string SY(SID_SYSTEM);
const std::string BA(SID_ADMINISTRATORS);
const std::string WD(SID_EVERYONE);
const std::string BU = "S-1-5-32-545";            // Users
const std::string AU = "S-1-5-11";                // Authenticated Users
const std::string CO = "S-1-3-0";                 // CREATOR OWNER
const std::string AC = "S-1-15-2-1";              // ALL APPLICATION PACKAGES
const std::string ALICE = "S-1-5-21-1-2-3-1001";  // an ordinary user
const std::string SERVICE_USER = "S-1-5-21-0-0-0-1000";

constexpr std::uint32_t FA = 0x1F01FF;      // full control
constexpr std::uint32_t RX = 0x1200A9;      // read and execute
constexpr std::uint32_t MODIFY = 0x1301BF;  // full control but delete child, WRITE_DAC, WRITE_OWNER
constexpr std::uint32_t GA = 0x10000000;
constexpr std::uint32_t GW = 0x40000000;
constexpr std::uint32_t GXGR = 0xA0000000;
constexpr std::uint32_t ADD_SUBFOLDER = 0x4;
constexpr std::uint32_t WRITE_DAC = 0x40000;

AccessEntry allow(const std::string& sid, std::uint32_t mask, bool inherit_only = false) {
    return {Kind::allow, inherit_only, mask, sid};
}
AccessEntry deny(const std::string& sid, std::uint32_t mask) { return {Kind::deny, false, mask, sid}; }

// C:\ : owned by TrustedInstaller; every signed-in user may add a folder to the root itself.
const ObjectSecurity kDriveRoot{TI, std::vector{allow(BA, FA), allow(SY, FA), allow(BU, RX),
                                                allow(AU, 0xE0010000, true), allow(AU, ADD_SUBFOLDER)}};
// C:\Program Files
const ObjectSecurity kProgramFiles{
    TI, std::vector{allow(TI, FA), allow(TI, GA, true), allow(SY, MODIFY), allow(SY, GA, true), allow(BA, MODIFY),
                    allow(BA, GA, true), allow(BU, RX), allow(BU, GXGR, true), allow(CO, GA, true), allow(AC, RX),
                    allow(AC, GXGR, true)}};
// C:\Program Files\Orvik, made by an elevated installer (owner Administrators), inherited.
const ObjectSecurity kAppFolder{
    BA, std::vector{allow(TI, GA), allow(SY, MODIFY), allow(SY, GA, true), allow(BA, MODIFY), allow(BA, GA, true),
                    allow(BU, RX), allow(BU, GXGR, true), allow(CO, GA, true), allow(AC, RX)}};
// C:\Program Files\Orvik\core.exe
const ObjectSecurity kAppFile{BA, std::vector{allow(SY, FA), allow(BA, FA), allow(BU, RX), allow(AC, RX)}};
// C:\Users\alice\Downloads
const ObjectSecurity kUserFolder{ALICE, std::vector{allow(SY, FA), allow(BA, FA), allow(ALICE, FA)}};

TEST(AdminOnly, WhatWindowsReportsAndWhatAnAttackerWouldUse) {
    const std::vector<std::string> trusted{SY, BA, TI, SERVICE_USER};
    struct Case {
        const char* name;
        ObjectSecurity security;
        PathLevel level;
        std::optional<std::string> reason;  // none: accepted
    } cases[] = {
        {"the drive's root above Program Files", kDriveRoot, PathLevel::ancestor, std::nullopt},
        {"Program Files", kProgramFiles, PathLevel::ancestor, std::nullopt},
        {"the installer's folder", kAppFolder, PathLevel::folder, std::nullopt},
        {"the installed file", kAppFile, PathLevel::file, std::nullopt},
        {"the drive's root as the program's own folder", kDriveRoot, PathLevel::folder,
         "X grants S-1-5-11 the right to change it (0x00000004)"},
        {"a user's folder", kUserFolder, PathLevel::folder, "X is owned by " + ALICE},
        {"a user's folder owned by Administrators",
         {BA, kUserFolder.dacl},
         PathLevel::ancestor,
         "X grants " + ALICE + " the right to change it (0x000d0040)"},
        {"Everyone may write",
         {BA, std::vector{allow(SY, FA), allow(WD, 0x1301FF)}},
         PathLevel::file,
         "X grants S-1-1-0 the right to change it (0x00010046)"},
        {"generic write",
         {BA, std::vector{allow(BU, GW)}},
         PathLevel::folder,
         "X grants " + BU + " the right to change it (0x00000006)"},
        {"generic write above the folder adds entries only",
         {BA, std::vector{allow(BU, GW)}},
         PathLevel::ancestor,
         std::nullopt},
        {"generic all above the folder",
         {BA, std::vector{allow(BU, GA)}},
         PathLevel::ancestor,
         "X grants " + BU + " the right to change it (0x000d0040)"},
        {"inherit-only CREATOR OWNER",
         {BA, std::vector{allow(BA, FA), allow(CO, GA, true)}},
         PathLevel::folder,
         std::nullopt},
        {"no access list", {BA, std::nullopt}, PathLevel::file, "X has no access list, so everyone may change it"},
        {"an empty access list grants nothing", {BA, std::vector<AccessEntry>{}}, PathLevel::file, std::nullopt},
        {"a write-DAC grant",
         {BA, std::vector{allow(BU, RX | WRITE_DAC)}},
         PathLevel::ancestor,
         "X grants " + BU + " the right to change it (0x00040000)"},
        {"a deny before the allow",
         {BA, std::vector{deny(BU, 0x000D0046), allow(BU, MODIFY | WRITE_DAC)}},
         PathLevel::folder,
         std::nullopt},
        {"Everyone denied before a group's allow",
         {BA, std::vector{deny(WD, GA), allow(BU, FA)}},
         PathLevel::file,
         std::nullopt},
        {"a deny after the allow comes too late",
         {BA, std::vector{allow(BU, MODIFY), deny(BU, 0x000D0046)}},
         PathLevel::folder,
         "X grants " + BU + " the right to change it (0x00010006)"},
        {"a deny of some rights leaves the others",
         {BA, std::vector{deny(BU, 0x6), allow(BU, MODIFY)}},
         PathLevel::file,
         "X grants " + BU + " the right to change it (0x00010000)"},
        {"the service's own user", {SERVICE_USER, std::vector{allow(SERVICE_USER, FA)}}, PathLevel::file, std::nullopt},
        {"an unknown entry kind grants nothing",
         {BA, std::vector{AccessEntry{Kind::other, false, FA, BU}}},
         PathLevel::file,
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unprotected_reason(c.security, c.level, "X", trusted), c.reason) << c.name;
    }
}

// A key file: only its owner (the installing user), SYSTEM and Administrators may read it.
TEST(AdminOnly, KeyFileReadableByItsRightfulReadersOnly) {
    const std::vector<std::string> readers = {SY, BA, ALICE};
    struct Case {
        const char* name;
        ObjectSecurity security;
        std::optional<std::string> reason;
    } cases[] = {
        {"the user's own profile file", kUserFolder, std::nullopt},
        {"generic read for Everyone",
         {ALICE, std::vector{allow(ALICE, FA), allow(WD, GXGR)}},
         "K lets " + WD + " read or change it (0x00000001)"},
        {"another user may rewrite its access list",
         {ALICE, std::vector{allow(AU, WRITE_DAC)}},
         "K lets " + AU + " read or change it (0x00040000)"},
        {"owned by someone else", {SERVICE_USER, std::vector{allow(ALICE, FA)}}, "K is owned by " + SERVICE_USER},
        {"no access list", {ALICE, std::nullopt}, "K has no access list, so everyone may read it"},
        {"Everyone denied first", {ALICE, std::vector{deny(WD, GXGR), allow(BU, RX)}}, std::nullopt},
        {"others may replace it",
         {ALICE, std::vector{allow(BU, 0x2)}},
         "K lets " + BU + " read or change it (0x00000002)"},
        {"a program file every user reads", kAppFile, "K lets " + BU + " read or change it (0x00000001)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readable_by_others_reason(c.security, "K", readers), c.reason) << c.name;
    }
}

}  // namespace
}  // namespace orvik
