#include "entry_point.h"

#include "entry_point_key.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvik {
namespace {

const std::string kDigest(64, 'a');

// Records each call, the Windows ones under their Win32 names.
class RecordingEntryCalls final : public EntryCalls {
public:
    std::vector<std::string> calls;
    std::string out, err;
    bool stdout_works = true;
    bool setenv_works = true;
    std::optional<std::string> stored_key;
    std::optional<WinError> failure;  // for install, uninstall and the dispatcher
    Uninstalled uninstalled{Uninstalled::What::removed};

    bool write_stdout(std::string_view bytes) override {
        out += bytes;
        return stdout_works;
    }
    void write_stderr(std::string_view line) override { err += line; }
    std::expected<void, WinError> install_service(const std::optional<std::string>& key) override {
        calls.push_back("install " + key.value_or("<none>"));
        return result();
    }
    std::expected<Uninstalled, WinError> uninstall_service() override {
        calls.push_back("uninstall");
        if (failure) return std::unexpected(*failure);
        return uninstalled;
    }
    std::optional<std::string> read_stored_auth_key() override {
        calls.push_back("read store");
        return stored_key;
    }
    bool set_auth_key_variable(const std::string& key) override {
        calls.push_back("SetEnvironmentVariableW HELPER_AUTH_KEY " + key);
        return setenv_works;
    }
    std::expected<void, WinError> run_service_dispatcher() override {
        calls.push_back("StartServiceCtrlDispatcherW");
        return result();
    }

private:
    std::expected<void, WinError> result() {
        if (failure) return std::unexpected(*failure);
        return {};
    }
};

class Entry : public ::testing::Test {
protected:
    RecordingEntryCalls fake;

    int run(std::vector<std::optional<std::string>> args) { return run_entry(args, kDigest, fake); }
};

using Calls = std::vector<std::string>;

TEST_F(Entry, DigestSwitchPrintsExactly65BytesAndTouchesNothing) {
    for (auto args : {std::vector<std::optional<std::string>>{"--core-sha256"},
                      std::vector<std::optional<std::string>>{"install", "--auth-key", "k", "--core-sha256"},
                      std::vector<std::optional<std::string>>{"--service", "--core-sha256", std::nullopt}}) {
        fake.out.clear();
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(fake.out, kDigest + "\n");
        EXPECT_EQ(fake.out.size(), 65u);
    }
    EXPECT_TRUE(fake.calls.empty());
    fake.stdout_works = false;
    EXPECT_EQ(run({"--core-sha256"}), EXIT_STOPPED_AT_ONCE);
}

TEST_F(Entry, NonUnicodeArgumentStopsAtOnce) {
    EXPECT_EQ(run({"install", std::nullopt, "--core-sha256"}), EXIT_STOPPED_AT_ONCE);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.out.empty());
}

struct ModeCase {
    std::vector<std::optional<std::string>> args;
    std::optional<std::string> stored;
    Calls calls;
    std::string out = {};
};

const std::string kKey16(32, 'a');  // the shortest key install takes
const std::string kKey32(64, 'b');
const std::string kInstalled = "Installed OrvikHelperService\n";
const std::string kInstalledWithoutKey =
    "Installed OrvikHelperService without a key: every signed request will be refused\n";

TEST_F(Entry, ModesInTheirOrder) {
    const ModeCase cases[] = {
        {{}, std::nullopt, {"StartServiceCtrlDispatcherW"}},
        {{"install", "--auth-key", kKey16, "--auth-key", "k2"}, std::nullopt, {"install " + kKey16}, kInstalled},
        {{"install", "--auth-key"}, std::nullopt, {"install <none>"}, kInstalledWithoutKey},
        {{"install"}, "stored", {"install <none>"}, kInstalledWithoutKey},
        {{"uninstall", "--service"}, std::nullopt, {"uninstall"}, "Uninstalled OrvikHelperService\n"},
        {{"INSTALL"}, std::nullopt, {"StartServiceCtrlDispatcherW"}},
        {{"x", "install"}, std::nullopt, {"StartServiceCtrlDispatcherW"}},
        {{"--service"},
         "stored",
         {"read store", "SetEnvironmentVariableW HELPER_AUTH_KEY stored", "StartServiceCtrlDispatcherW"}},
        {{"--service"}, std::nullopt, {"read store", "StartServiceCtrlDispatcherW"}},
        {{"--service", "--auth-key", "given"},
         "stored",
         {"SetEnvironmentVariableW HELPER_AUTH_KEY given", "StartServiceCtrlDispatcherW"}},
        {{"--auth-key", "given"}, "stored", {"StartServiceCtrlDispatcherW"}},
        {{"--auth-key", "--service"},
         "stored",
         {"SetEnvironmentVariableW HELPER_AUTH_KEY --service", "StartServiceCtrlDispatcherW"}},
        {{"x", "--service", "y"},
         "",
         {"read store", "SetEnvironmentVariableW HELPER_AUTH_KEY ", "StartServiceCtrlDispatcherW"}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.calls));
        fake.calls.clear();
        fake.out.clear();
        fake.stored_key = c.stored;
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(fake.err.empty());
        EXPECT_EQ(fake.out, c.out);
    }
}

// A key nobody should install is refused before anything is called: one error line
// that says what a key must be, status 1, nothing on standard output.
TEST_F(Entry, InstallRefusesAKeyNobodyShouldInstall) {
    struct Case {
        std::string key;
        bool accepted;
    } cases[] = {
        {"", false},
        {"xyz", false},
        {std::string(33, 'a'), false},        // odd
        {std::string(30, 'a'), false},        // 15 bytes
        {std::string(31, 'a') + "g", false},  // 16 bytes, one not hexadecimal
        {" " + std::string(32, 'a'), false},  // as a shell may pass it
        {kKey16, true},                       // 16 bytes
        {kKey32, true},                       // 32 bytes
        {std::string(32, 'A'), true},         // either case, as the service reads it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (const auto& args :
             {std::vector<std::optional<std::string>>{"install", "--auth-key", c.key},
              std::vector<std::optional<std::string>>{"install", "--auth-key", c.key, "--service"}}) {
            fake.calls.clear();
            fake.out.clear();
            fake.err.clear();
            const int status = run(args);
            if (c.accepted) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(fake.calls, Calls{"install " + c.key});
                EXPECT_EQ(fake.out, kInstalled);
                EXPECT_EQ(fake.err, "");
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_TRUE(fake.calls.empty()) << "called: " << ::testing::PrintToString(fake.calls);
                EXPECT_EQ(fake.out, "");
                EXPECT_EQ(fake.err, "Error: " + *install_key_problem(c.key) + "\n");
                EXPECT_TRUE(fake.err.starts_with("Error: " + std::string(kInstallKeyRule) + "; ")) << fake.err;
            }
        }
    }
}

TEST_F(Entry, UninstallSaysWhatItFound) {
    const WinError denied{"OpenServiceW", ERROR_ACCESS_DENIED};
    const std::vector<std::pair<Uninstalled, std::string>> cases = {
        {Uninstalled{Uninstalled::What::removed}, "Uninstalled OrvikHelperService\n"},
        {Uninstalled{Uninstalled::What::not_installed}, "OrvikHelperService was not installed\n"},
        {Uninstalled{Uninstalled::What::not_removed, denied},
         "OrvikHelperService was not removed: " + describe(denied) + "\n"},
    };
    for (const auto& [outcome, out] : cases) {
        SCOPED_TRACE(out);
        fake.out.clear();
        fake.uninstalled = outcome;
        EXPECT_EQ(run({"uninstall"}), 0);
        EXPECT_EQ(fake.out, out);
        EXPECT_EQ(std::count(fake.out.begin(), fake.out.end(), '\n'), 1);
        EXPECT_EQ(fake.err, "");
    }
    // A failure prints its error line only.
    fake.out.clear();
    fake.failure = WinError{"OpenSCManagerW", ERROR_ACCESS_DENIED};
    EXPECT_EQ(run({"uninstall"}), 1);
    EXPECT_EQ(fake.out, "");
    EXPECT_EQ(fake.err, "Error: " + describe(*fake.failure) + "\n");
}

TEST_F(Entry, InstalledIsPrintedOnlyWhenInstalled) {
    fake.failure = WinError{"CreateServiceW", ERROR_ACCESS_DENIED};
    EXPECT_EQ(run({"install", "--auth-key", kKey32}), 1);
    EXPECT_EQ(fake.out, "");
    // Standard output that fails changes nothing about an installation that succeeded.
    fake.failure.reset();
    fake.err.clear();
    fake.stdout_works = false;
    EXPECT_EQ(run({"install", "--auth-key", kKey32}), 0);
    EXPECT_EQ(run({"uninstall"}), 0);
    EXPECT_EQ(fake.err, "");
}

TEST_F(Entry, FailureIsOneErrorLineAndStatusOne) {
    // Started from a console: the one line names the commands as well.
    fake.failure = WinError{"StartServiceCtrlDispatcherW", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT};
    using Args = std::vector<std::optional<std::string>>;
    for (const Args& args : {Args{}, Args{"--help"}, Args{"--service"}}) {
        fake.err.clear();
        EXPECT_EQ(run(args), 1);
        EXPECT_EQ(fake.err, "Error: " + describe(*fake.failure) + std::string(DISPATCHER_CONSOLE_HINT) + "\n");
        EXPECT_NE(fake.err.find("1063"), std::string::npos);
        EXPECT_NE(fake.err.find("install --auth-key KEY"), std::string::npos);
        EXPECT_EQ(std::count(fake.err.begin(), fake.err.end(), '\n'), 1);
    }
    // Any other dispatcher failure has no hint.
    fake.err.clear();
    fake.failure = WinError{"StartServiceCtrlDispatcherW", ERROR_SERVICE_ALREADY_RUNNING};
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(fake.err, "Error: " + describe(*fake.failure) + "\n");
    fake.err.clear();
    fake.failure = WinError{"OpenSCManagerW", ERROR_ACCESS_DENIED};
    EXPECT_EQ(run({"install"}), 1);
    EXPECT_EQ(fake.err, "Error: " + describe(*fake.failure) + "\n");
}

TEST_F(Entry, FailingToSetTheVariableStopsBeforeTheDispatcher) {
    fake.setenv_works = false;
    EXPECT_EQ(run({"--service", "--auth-key", "k"}), EXIT_STOPPED_AT_ONCE);
    EXPECT_EQ(fake.calls, (Calls{"SetEnvironmentVariableW HELPER_AUTH_KEY k"}));
}

}  // namespace
}  // namespace orvik
