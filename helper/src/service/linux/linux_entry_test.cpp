#include "service/linux/linux_entry.h"

#include <gtest/gtest.h>

#include "entry_point_key.h"

namespace orvik {
namespace {

const std::string kDigest(64, 'a');
const std::string kKey(64, 'b');
const std::string kOtherKey(32, 'c');

// Records each call; what the calls give back is set per case.
class RecordingCalls final : public LinuxEntryCalls {
public:
    std::vector<std::string> calls;
    std::string out, err;
    bool stdout_works = true;
    bool root = true;
    std::optional<std::string> failure;  // of install and uninstall
    UnitsRemoved removed = UnitsRemoved::removed;
    std::optional<std::string> credential_key, stored_key;

    bool write_stdout(std::string_view bytes) override {
        out += bytes;
        return stdout_works;
    }
    void write_stderr(std::string_view line) override { err += line; }
    bool is_root() override { return root; }
    std::expected<void, std::string> install_service(const std::optional<std::string>& key) override {
        calls.push_back("install " + key.value_or("<none>"));
        if (failure) return std::unexpected(*failure);
        return {};
    }
    std::expected<UnitsRemoved, std::string> uninstall_service() override {
        calls.push_back("uninstall");
        if (failure) return std::unexpected(*failure);
        return removed;
    }
    std::optional<std::string> read_credential_key() override {
        calls.push_back("read credential");
        return credential_key;
    }
    std::optional<std::string> read_stored_auth_key() override {
        calls.push_back("read store");
        return stored_key;
    }
    int run_service(const std::optional<std::string>& key) override {
        calls.push_back("serve " + key.value_or("<none>"));
        return 7;  // whatever the service yields is the exit status
    }
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    void (*arrange)(RecordingCalls&);
    int status;
    std::vector<std::string> calls;
    std::string out;
    std::string err;
};

void nothing(RecordingCalls&) {}
void not_root(RecordingCalls& c) { c.root = false; }
void broken_stdout(RecordingCalls& c) { c.stdout_works = false; }
void failing(RecordingCalls& c) { c.failure = "systemctl daemon-reload exited with status 1"; }
void absent(RecordingCalls& c) { c.removed = UnitsRemoved::not_installed; }
void both_keys(RecordingCalls& c) {
    c.credential_key = kKey;
    c.stored_key = kOtherKey;
}
void stored_only(RecordingCalls& c) { c.stored_key = kOtherKey; }

const std::string kNoKeyLine = "Installed orvik-helper.service without a key: every signed request will be refused\n";

const Case kCases[] = {
    {"digest wins over everything",
     {"install", "--auth-key", "x", "--core-sha256"},
     nothing,
     0,
     {},
     kDigest + "\n",
     ""},
    {"digest unwritable", {"--core-sha256"}, broken_stdout, EXIT_STOPPED_AT_ONCE, {}, kDigest + "\n", ""},
    {"install with a key",
     {"install", "--auth-key", kKey},
     nothing,
     0,
     {"install " + kKey},
     "Installed orvik-helper.service\n",
     ""},
    {"install without a key", {"install"}, nothing, 0, {"install <none>"}, kNoKeyLine, ""},
    {"--auth-key as the last word installs without one",
     {"install", "--auth-key"},
     nothing,
     0,
     {"install <none>"},
     kNoKeyLine,
     ""},
    {"a short key is refused before anything",
     {"install", "--auth-key", "abcd"},
     nothing,
     1,
     {},
     "",
     "Error: " + *install_key_problem("abcd") + "\n"},
    {"a bad key is refused also when not root",
     {"install", "--auth-key", "xyz"},
     not_root,
     1,
     {},
     "",
     "Error: " + *install_key_problem("xyz") + "\n"},
    {"install as another user",
     {"install", "--auth-key", kKey},
     not_root,
     1,
     {},
     "",
     "Error: install must be run as root\n"},
    {"install fails",
     {"install"},
     failing,
     1,
     {"install <none>"},
     "",
     "Error: systemctl daemon-reload exited with status 1\n"},
    {"installed, stdout broken: still 0",
     {"install", "--auth-key", kKey},
     broken_stdout,
     0,
     {"install " + kKey},
     "Installed orvik-helper.service\n",
     ""},
    {"uninstall", {"uninstall"}, nothing, 0, {"uninstall"}, "Uninstalled orvik-helper.service\n", ""},
    {"uninstall, nothing there",
     {"uninstall"},
     absent,
     0,
     {"uninstall"},
     "orvik-helper.service was not installed\n",
     ""},
    {"uninstall as another user", {"uninstall"}, not_root, 1, {}, "", "Error: uninstall must be run as root\n"},
    {"uninstall fails",
     {"uninstall"},
     failing,
     1,
     {"uninstall"},
     "",
     "Error: systemctl daemon-reload exited with status 1\n"},
    {"install only as the first word",
     {"--service", "install"},
     nothing,
     7,
     {"read credential", "read store", "serve <none>"},
     "",
     ""},
    {"--service: the command line's key first",
     {"--service", "--auth-key", kKey},
     both_keys,
     7,
     {"serve " + kKey},
     "",
     ""},
    {"--service: then systemd's credential", {"--service"}, both_keys, 7, {"read credential", "serve " + kKey}, "", ""},
    {"--service: then the stored key",
     {"--service"},
     stored_only,
     7,
     {"read credential", "read store", "serve " + kOtherKey},
     "",
     ""},
    {"--service as another user still serves",
     {"--service"},
     not_root,
     7,
     {"read credential", "read store", "serve <none>"},
     "",
     ""},
    {"no mode", {}, nothing, 1, {}, "", std::string(LINUX_USAGE_LINE)},
    {"an unknown word", {"start"}, nothing, 1, {}, "", std::string(LINUX_USAGE_LINE)},
};

class LinuxEntry : public ::testing::TestWithParam<Case> {};

TEST_P(LinuxEntry, ChoosesTheModeAndReports) {
    const Case& c = GetParam();
    RecordingCalls calls;
    c.arrange(calls);
    EXPECT_EQ(run_linux_entry(c.args, kDigest, calls), c.status);
    EXPECT_EQ(calls.calls, c.calls);
    EXPECT_EQ(calls.out, c.out);
    EXPECT_EQ(calls.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Cases, LinuxEntry, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

}  // namespace
}  // namespace orvik
