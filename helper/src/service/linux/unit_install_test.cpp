#include "service/linux/unit_install.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "service/linux/systemd_units.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

const std::string kKey(64, 'e');
const std::string kExe = "/opt/orvik/bin/helper";
const std::string kDisable = "systemctl --quiet disable --now orvik-helper.socket orvik-helper.service";
const std::string kReload = "systemctl daemon-reload";
const std::string kEnable = "systemctl --quiet enable --now orvik-helper.socket";
const std::string kRestart = "systemctl restart orvik-helper.service";
const InstallRequest kWithKey{InstallRequest::Key::given, kKey};
const InstallRequest kKeyless{};
const InstallRequest kKeep{InstallRequest::Key::keep, ""};

// Records each command line; answers from a table (status 0 unless listed).
class RecordingSystemctl final : public Systemctl {
public:
    std::vector<std::string> commands;
    std::map<std::string, std::expected<int, int>> answers;
    std::expected<int, int> run(const std::vector<std::string>& args) override {
        commands.push_back(systemctl_command_text(args));
        const auto found = answers.find(commands.back());
        return found == answers.end() ? std::expected<int, int>(0) : found->second;
    }
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class UnitInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterized test's name holds a '/': one folder, not a folder in a folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        root = fs::temp_directory_path() / ("orvik-units-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(root);
        fs::create_directories(root / "etc/systemd/system");
        fs::create_directories(root / "run/systemd/system");
    }
    void TearDown() override { fs::remove_all(root); }

    UnitInstallDeps deps() {
        return UnitInstallDeps{systemctl, root.string(), [] { return std::expected<std::string, std::string>(kExe); },
                               [](const std::string&) { return std::optional<std::string>(); }};
    }
    fs::path units() const { return root / "etc/systemd/system"; }
    fs::path key_file() const { return root / "etc/orvik/helper.key"; }
    void preinstall(bool with_key) {
        ASSERT_TRUE(install_units(with_key ? kWithKey : kKeyless, deps()));
        systemctl.commands.clear();
    }

    fs::path root;
    RecordingSystemctl systemctl;
};

TEST_F(UnitInstall, FreshInstallStoresTheKeyWritesTheUnitsAndStartsThem) {
    ASSERT_TRUE(install_units(kWithKey, deps()));
    EXPECT_EQ(systemctl.commands, (std::vector<std::string>{kReload, kEnable, kRestart}));
    EXPECT_EQ(read_text(key_file()), kKey);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(root / "etc/orvik"), 0700u);
    EXPECT_EQ(read_text(units() / "orvik-helper.socket"), socket_unit_text());
    EXPECT_EQ(read_text(units() / "orvik-helper.service"), service_unit_text(kExe, true));
    EXPECT_EQ(mode_of(units() / "orvik-helper.service"), 0644u);
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "etc/orvik"), fs::directory_iterator()), 1)
        << "no temporary file left";
}

// The earlier installation is replaced in place, never removed first: its service is
// restarted on the new units.
TEST_F(UnitInstall, ReinstallWithoutAKeyReplacesTheUnitsAndRemovesTheKey) {
    preinstall(true);
    ASSERT_TRUE(install_units(kKeyless, deps()));
    EXPECT_EQ(systemctl.commands, (std::vector<std::string>{kReload, kEnable, kRestart}));
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(read_text(units() / "orvik-helper.service"), service_unit_text(kExe, false));
}

TEST_F(UnitInstall, KeepingTheKeyRewritesTheUnitsOnly) {
    preinstall(true);
    const std::string moved = "/opt/orvik-2/bin/helper";
    auto d = deps();
    d.executable_path = [&] { return std::expected<std::string, std::string>(moved); };
    ASSERT_TRUE(install_units(kKeep, d));
    EXPECT_EQ(systemctl.commands, (std::vector<std::string>{kReload, kEnable, kRestart}));
    EXPECT_EQ(read_text(key_file()), kKey);
    EXPECT_EQ(read_text(units() / "orvik-helper.service"), service_unit_text(moved, true));
}

TEST_F(UnitInstall, KeepingAKeyThatIsNotThereChangesNothing) {
    preinstall(false);
    auto installed = install_units(kKeep, deps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 2);
    EXPECT_EQ(installed.error().text, NO_STORED_KEY);
    EXPECT_TRUE(systemctl.commands.empty());
    EXPECT_EQ(read_text(units() / "orvik-helper.service"), service_unit_text(kExe, false));
}

// A key that cannot be stored: the earlier installation, units and key, stays whole.
TEST_F(UnitInstall, AKeyThatCannotBeStoredLeavesTheEarlierInstallation) {
    preinstall(false);
    fs::create_directories(key_file());  // a folder where the key file goes: the rename fails
    auto installed = install_units(kWithKey, deps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 1);
    EXPECT_TRUE(installed.error().text.ends_with("; the earlier installation is left as it was"))
        << installed.error().text;
    EXPECT_TRUE(systemctl.commands.empty());
    EXPECT_EQ(read_text(units() / "orvik-helper.service"), service_unit_text(kExe, false));
    EXPECT_TRUE(fs::exists(units() / "orvik-helper.socket"));
}

TEST_F(UnitInstall, ExistingKeyFolderIsTightened) {
    fs::create_directories(root / "etc/orvik");
    fs::permissions(root / "etc/orvik", fs::perms::all);
    ASSERT_TRUE(install_units(kWithKey, deps()));
    EXPECT_EQ(mode_of(root / "etc/orvik"), 0700u);
}

TEST_F(UnitInstall, WithoutARunningSystemdNothingIsTouched) {
    fs::remove(root / "run/systemd/system");
    auto installed = install_units(kWithKey, deps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 5);
    EXPECT_EQ(installed.error().text, "install needs a running systemd (there is no /run/systemd/system)");
    EXPECT_TRUE(systemctl.commands.empty());
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(fs::exists(units() / "orvik-helper.service"));
    auto removed = uninstall_units(deps());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().status, 5);
    EXPECT_EQ(removed.error().text, "uninstall needs a running systemd (there is no /run/systemd/system)");
}

TEST_F(UnitInstall, AnExecutablePathThatFailsIsTheError) {
    auto d = deps();
    d.executable_path = [] { return std::expected<std::string, std::string>(std::unexpected("no path")); };
    EXPECT_EQ(install_units(kWithKey, d).error().text, "no path");
    EXPECT_TRUE(systemctl.commands.empty());
}

TEST_F(UnitInstall, AProgramOthersCouldChangeIsRefusedBeforeAnything) {
    preinstall(true);
    auto d = deps();
    d.placement_problem = [](const std::string& path) { return std::optional<std::string>(path + " is bad"); };
    auto installed = install_units(kKeyless, d);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().status, 4);
    EXPECT_EQ(installed.error().text,
              "helper must be installed where only root can change it, now and after a reboot (such as "
              "/usr/local/sbin): " +
                  kExe + " is bad");
    EXPECT_TRUE(systemctl.commands.empty());
    EXPECT_EQ(read_text(key_file()), kKey) << "the earlier installation stays";
}

struct FailingStep {
    const char* name;
    bool preinstalled;
    std::string command;
    std::expected<int, int> answer;
    std::vector<std::string> commands;
    std::string error;
    int status;
};

const std::string kRunning =
    "; the units are in /etc/systemd/system but orvik-helper.service may not run (helper uninstall removes them)";

const FailingStep kInstallFailures[] = {
    {"reload", false, kReload, 1, {kReload}, kReload + " exited with status 1" + kRunning, 5},
    {"reload over an earlier one", true, kReload, 1, {kReload}, kReload + " exited with status 1" + kRunning, 5},
    {"enable", false, kEnable, 4, {kReload, kEnable}, kEnable + " exited with status 4" + kRunning, 5},
    {"start", false, kRestart, 1, {kReload, kEnable, kRestart}, kRestart + " exited with status 1" + kRunning, 6},
    {"no systemctl",
     false,
     kReload,
     std::unexpected(ENOENT),
     {kReload},
     kReload + ": No such file or directory (os error 2)" + kRunning,
     5},
};

class InstallFailure : public UnitInstall, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(InstallFailure, NamesTheCommandItsStatusAndWhatIsLeft) {
    const FailingStep& c = GetParam();
    if (c.preinstalled) preinstall(true);
    systemctl.answers[c.command] = c.answer;
    auto installed = install_units(kWithKey, deps());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, c.error);
    EXPECT_EQ(installed.error().status, c.status);
    EXPECT_EQ(systemctl.commands, c.commands);
    EXPECT_TRUE(fs::exists(units() / "orvik-helper.service"));
}

INSTANTIATE_TEST_SUITE_P(Steps, InstallFailure, ::testing::ValuesIn(kInstallFailures), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

TEST_F(UnitInstall, UninstallStopsDisablesRemovesAndReloads) {
    preinstall(true);
    ASSERT_EQ(uninstall_units(deps()), UnitsRemoved::removed);
    EXPECT_EQ(systemctl.commands, (std::vector<std::string>{kDisable, kReload}));
    EXPECT_FALSE(fs::exists(units() / "orvik-helper.socket"));
    EXPECT_FALSE(fs::exists(units() / "orvik-helper.service"));
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(UnitInstall, UninstallOfNothingSaysSoAndRunsNothing) {
    ASSERT_EQ(uninstall_units(deps()), UnitsRemoved::not_installed);
    EXPECT_TRUE(systemctl.commands.empty());
}

TEST_F(UnitInstall, UninstallRemovesAKeyLeftAlone) {
    fs::create_directories(root / "etc/orvik");
    std::ofstream(key_file()) << kKey;
    ASSERT_EQ(uninstall_units(deps()), UnitsRemoved::removed);
    EXPECT_EQ(systemctl.commands, (std::vector<std::string>{kReload}));
    EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(UnitInstall, UninstallThatCannotStopRemovesNothing) {
    preinstall(true);
    systemctl.answers[kDisable] = 1;
    auto removed = uninstall_units(deps());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text, kDisable + " exited with status 1; nothing was removed");
    EXPECT_EQ(removed.error().status, 5);
    EXPECT_TRUE(fs::exists(units() / "orvik-helper.service"));
    EXPECT_TRUE(fs::exists(key_file()));
}

struct KeyText {
    const char* name;
    std::string content;
    std::optional<std::string> key;
};

const KeyText kKeyTexts[] = {
    {"plain", "abcd", "abcd"},   {"line end", "abcd\n", "abcd"},          {"crlf", "abcd\r\n", "abcd"},
    {"empty", "", std::nullopt}, {"only a line end", "\n", std::nullopt},
};

class KeyFile : public UnitInstall, public ::testing::WithParamInterface<KeyText> {};

TEST_P(KeyFile, ReadsTheKeyWithoutLineEnds) {
    const fs::path path = root / "key";
    std::ofstream(path, std::ios::binary) << GetParam().content;
    EXPECT_EQ(read_key_file(path), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeyFile, ::testing::ValuesIn(kKeyTexts), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

TEST_F(UnitInstall, AMissingKeyFileIsNoKey) { EXPECT_EQ(read_key_file((root / "none").string()), std::nullopt); }

}  // namespace
}  // namespace orvik
