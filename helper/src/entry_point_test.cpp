#include "entry_point.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvik {
namespace {

const std::string kDigest(64, 'a');

class Entry : public ::testing::Test {
protected:
    std::vector<std::string> calls;
    std::string out, err;
    bool stdout_works = true;
    bool setenv_works = true;
    std::optional<std::string> stored_key;
    std::optional<WinError> failure;  // for install, uninstall and the dispatcher

    std::expected<void, WinError> result() {
        if (failure) return std::unexpected(*failure);
        return {};
    }
    EntryDeps deps() {
        return EntryDeps{
            [this](std::string_view b) {
                out += b;
                return stdout_works;
            },
            [this](std::string_view l) { err += l; },
            [this](const std::optional<std::string>& key) {
                calls.push_back("install " + key.value_or("<none>"));
                return result();
            },
            [this] {
                calls.push_back("uninstall");
                return result();
            },
            [this] {
                calls.push_back("read store");
                return stored_key;
            },
            [this](const std::string& key) {
                calls.push_back("setenv " + key);
                return setenv_works;
            },
            [this] {
                calls.push_back("dispatcher");
                return result();
            },
        };
    }
    int run(std::vector<std::optional<std::string>> args) { return run_entry(args, kDigest, deps()); }
};

using Calls = std::vector<std::string>;

TEST_F(Entry, DigestSwitchPrintsExactly65BytesAndTouchesNothing) {
    for (auto args : {std::vector<std::optional<std::string>>{"--core-sha256"},
                      std::vector<std::optional<std::string>>{"install", "--auth-key", "k", "--core-sha256"},
                      std::vector<std::optional<std::string>>{"--service", "--core-sha256", std::nullopt}}) {
        out.clear();
        EXPECT_EQ(run(args), 0);
        EXPECT_EQ(out, kDigest + "\n");
        EXPECT_EQ(out.size(), 65u);
    }
    EXPECT_TRUE(calls.empty());
    stdout_works = false;
    EXPECT_EQ(run({"--core-sha256"}), EXIT_STOPPED_AT_ONCE);
}

TEST_F(Entry, NonUnicodeArgumentStopsAtOnce) {
    EXPECT_EQ(run({"install", std::nullopt, "--core-sha256"}), EXIT_STOPPED_AT_ONCE);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(out.empty());
}

struct ModeCase {
    std::vector<std::optional<std::string>> args;
    std::optional<std::string> stored;
    Calls calls;
};

TEST_F(Entry, ModesInTheirOrder) {
    const ModeCase cases[] = {
        {{}, std::nullopt, {"dispatcher"}},
        {{"install", "--auth-key", "k1", "--auth-key", "k2"}, std::nullopt, {"install k1"}},
        {{"install", "--auth-key"}, std::nullopt, {"install <none>"}},
        {{"install"}, "stored", {"install <none>"}},
        {{"uninstall", "--service"}, std::nullopt, {"uninstall"}},
        {{"INSTALL"}, std::nullopt, {"dispatcher"}},
        {{"x", "install"}, std::nullopt, {"dispatcher"}},
        {{"--service"}, "stored", {"read store", "setenv stored", "dispatcher"}},
        {{"--service"}, std::nullopt, {"read store", "dispatcher"}},
        {{"--service", "--auth-key", "given"}, "stored", {"setenv given", "dispatcher"}},
        {{"--auth-key", "given"}, "stored", {"dispatcher"}},
        {{"--auth-key", "--service"}, "stored", {"setenv --service", "dispatcher"}},
        {{"x", "--service", "y"}, "", {"read store", "setenv ", "dispatcher"}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.calls));
        calls.clear();
        stored_key = c.stored;
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(err.empty());
        EXPECT_TRUE(out.empty());
    }
}

TEST_F(Entry, FailureIsOneErrorLineAndStatusOne) {
    // Started from a console: the one line names the commands as well.
    failure = WinError{"StartServiceCtrlDispatcherW", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT};
    using Args = std::vector<std::optional<std::string>>;
    for (const Args& args : {Args{}, Args{"--help"}, Args{"--service"}}) {
        err.clear();
        EXPECT_EQ(run(args), 1);
        EXPECT_EQ(err, "Error: " + describe(*failure) + std::string(DISPATCHER_CONSOLE_HINT) + "\n");
        EXPECT_NE(err.find("1063"), std::string::npos);
        EXPECT_NE(err.find("install --auth-key KEY"), std::string::npos);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    }
    // Any other dispatcher failure has no hint.
    err.clear();
    failure = WinError{"StartServiceCtrlDispatcherW", ERROR_SERVICE_ALREADY_RUNNING};
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(err, "Error: " + describe(*failure) + "\n");
    err.clear();
    failure = WinError{"OpenSCManagerW", ERROR_ACCESS_DENIED};
    EXPECT_EQ(run({"install"}), 1);
    EXPECT_EQ(err, "Error: " + describe(*failure) + "\n");
}

TEST_F(Entry, FailingToSetTheVariableStopsBeforeTheDispatcher) {
    setenv_works = false;
    EXPECT_EQ(run({"--service", "--auth-key", "k"}), EXIT_STOPPED_AT_ONCE);
    EXPECT_EQ(calls, (Calls{"setenv k"}));
}

}  // namespace
}  // namespace orvik
