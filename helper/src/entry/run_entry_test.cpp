#include "entry/run_entry.h"

#include <gtest/gtest.h>

#include "entry/exit_status.h"
#include "entry/install_key.h"
#include "entry/recording_entry_calls.h"

namespace orvik {
namespace {

using testing::RecordingEntryCalls;
using Args = std::vector<std::optional<std::string>>;
using Calls = std::vector<std::string>;

const std::string kDigest(64, 'a');
const ProgramFacts kFacts{"1.2.3", kDigest};
const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kInstalled = "Installed TheService\n";
const std::string kNoKey = "Installed TheService without a key: every signed request will be refused\n";
const std::string kWarning(KEY_ON_COMMAND_LINE_WARNING);

struct Case {
    const char* name;
    Args args;
    void (*arrange)(RecordingEntryCalls&);
    int status;
    Calls calls;
    std::string out;
    std::string err;  // exact, or when it ends in "*" its beginning
};

void nothing(RecordingEntryCalls&) {}
void key_file(RecordingEntryCalls& c) { c.key_files["/k"] = kKey + "\n"; }
void key_input(RecordingEntryCalls& c) { c.standard_input = " \t" + kKey + "\r\n"; }
void short_key_file(RecordingEntryCalls& c) { c.key_files["/k"] = "00ff\n"; }
void long_key_file(RecordingEntryCalls& c) { c.key_files["/k"] = std::string(kMaxInstallKeyDigits + 2, 'e'); }
void stored(RecordingEntryCalls& c) { c.stored_key = "stored"; }
void broken_stdout(RecordingEntryCalls& c) { c.stdout_works = false; }
void nothing_installed(RecordingEntryCalls& c) { c.removed = Uninstalled::not_installed; }
void not_admin(RecordingEntryCalls& c) { c.failure = Failure{EXIT_NOT_ADMIN, "install must be run as root"}; }
void placement(RecordingEntryCalls& c) { c.failure = Failure{EXIT_PLACEMENT, "helper must be installed ..."}; }
void not_running(RecordingEntryCalls& c) { c.failure = Failure{EXIT_NOT_RUNNING, "start failed"}; }
void cannot_remove(RecordingEntryCalls& c) { c.failure = Failure{EXIT_SERVICE_MANAGER, "not removed"}; }
void none_stored(RecordingEntryCalls& c) { c.failure = Failure{EXIT_USAGE, std::string(NO_STORED_KEY)}; }
void service_fails(RecordingEntryCalls& c) { c.failure = Failure{EXIT_FAILED, ""}; }

const Case kCases[] = {
    {"the digest wins over every word",
     {"install", "--auth-key", kKey, "--core-sha256"},
     nothing,
     0,
     {},
     kDigest + "\n",
     ""},
    {"--version before anything",
     {"install", "--version"},
     nothing,
     0,
     {},
     "helper 1.2.3\ncore_sha256 " + kDigest + "\n",
     ""},
    {"the digest cannot be written", {"--core-sha256"}, broken_stdout, EXIT_STOPPED_AT_ONCE, {}, kDigest + "\n", ""},
    {"not Unicode stops at once",
     {"install", std::nullopt, "--core-sha256"},
     nothing,
     EXIT_STOPPED_AT_ONCE,
     {},
     "",
     ""},
    {"but not after the digest switch", {"--core-sha256", std::nullopt}, nothing, 0, {}, kDigest + "\n", ""},

    {"install, key from a file",
     {"install", "--auth-key-file", "/k"},
     key_file,
     0,
     {"install key " + kKey},
     kInstalled,
     ""},
    {"install, key from standard input",
     {"install", "--auth-key-file", "-"},
     key_input,
     0,
     {"install key " + kKey},
     kInstalled,
     ""},
    {"install, key on the command line: one warning",
     {"install", "--auth-key", kKey},
     nothing,
     0,
     {"install key " + kKey},
     kInstalled,
     kWarning},
    {"install without a key", {"install"}, stored, 0, {"install none"}, kNoKey, ""},
    {"install keeping the stored key",
     {"install", "--keep-auth-key"},
     nothing,
     0,
     {"install keep"},
     "Installed TheService with the key it had\n",
     ""},
    {"installed, standard output broken: still done",
     {"install", "--auth-key-file", "/k"},
     [](auto& c) {
         key_file(c);
         broken_stdout(c);
     },
     0,
     {"install key " + kKey},
     kInstalled,
     ""},
    {"--keep-auth-key with none stored",
     {"install", "--keep-auth-key"},
     none_stored,
     EXIT_USAGE,
     {"install keep"},
     "",
     "Error: " + std::string(NO_STORED_KEY) + "\n"},
    {"not an administrator",
     {"install"},
     not_admin,
     EXIT_NOT_ADMIN,
     {"install none"},
     "",
     "Error: install must be run as root\n"},
    {"placement refused", {"install"}, placement, EXIT_PLACEMENT, {"install none"}, "", "Error: helper must be*"},
    {"installed but not running",
     {"install"},
     not_running,
     EXIT_NOT_RUNNING,
     {"install none"},
     "",
     "Error: start failed\n"},

    {"a key file that cannot be read",
     {"install", "--auth-key-file", "/missing"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: --auth-key-file: cannot be opened: No such file or directory\n"},
    {"standard input that cannot be read",
     {"install", "--auth-key-file", "-"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: --auth-key-file: standard input cannot be read\n"},
    {"a key file with a short key",
     {"install", "--auth-key-file", "/k"},
     short_key_file,
     EXIT_USAGE,
     {},
     "",
     "Error: " + *install_key_problem("00ff") + "\n"},
    {"a key file with a key longer than the service reads",
     {"install", "--auth-key-file", "/k"},
     long_key_file,
     EXIT_USAGE,
     {},
     "",
     "Error: " + std::string(kInstallKeyRule) + "; the one given has 4098 digits\n"},
    {"an unknown word",
     {"install", "--bogus"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take \"--bogus\"*"},
    {"--auth-key=KEY",
     {"install", "--auth-key=" + kKey},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take \"--auth-key=...\": the key goes in a file*"},
    {"a misspelt switch and its key",
     {"install", "--authkey", kKey},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take \"--authkey\"*"},
    {"a key alone",
     {"install", kKey},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take word 2 (not an option)*"},
    {"a dangling --auth-key",
     {"install", "--auth-key"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: --auth-key needs a value after it\n"},
    {"a dangling --auth-key-file",
     {"install", "--auth-key-file"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: --auth-key-file needs a value after it\n"},
    {"two key sources",
     {"install", "--auth-key-file", "/k", "--auth-key", kKey},
     key_file,
     EXIT_USAGE,
     {},
     "",
     "Error: give one key source (--auth-key-file, --auth-key or --keep-auth-key); \"--auth-key\" is a second\n"},
    {"a key and --keep-auth-key",
     {"install", "--keep-auth-key", "--auth-key-file", "-"},
     key_input,
     EXIT_USAGE,
     {},
     "",
     "Error: give one key source*"},
    {"the same source twice",
     {"install", "--auth-key", kKey, "--auth-key", kKey},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: give one key source*"},
    {"--service after install is no word of install",
     {"install", "--service"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take \"--service\"*"},
    {"a word in the other case",
     {"install", "--Auth-Key", kKey},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: install does not take word 2 (not an option)*"},

    {"uninstall", {"uninstall"}, nothing, 0, {"uninstall"}, "Uninstalled TheService\n", ""},
    {"uninstall, nothing installed",
     {"uninstall"},
     nothing_installed,
     EXIT_NOT_INSTALLED,
     {"uninstall"},
     "TheService was not installed\n",
     ""},
    {"uninstall that could not remove",
     {"uninstall"},
     cannot_remove,
     EXIT_SERVICE_MANAGER,
     {"uninstall"},
     "",
     "Error: not removed\n"},
    {"uninstall takes no other word",
     {"uninstall", "--service"},
     nothing,
     EXIT_USAGE,
     {},
     "",
     "Error: uninstall does not take \"--service\" (it takes --result-file PATH)\n"},

    {"--service: the stored key", {"--service"}, stored, 0, {"read store", "serve stored"}, "", ""},
    {"--service: none stored", {"x", "--service", "y"}, nothing, 0, {"read store", "serve <none>"}, "", ""},
    {"--service: the key from standard input",
     {"--service", "--auth-key-file", "-"},
     key_input,
     0,
     {"serve " + kKey},
     "",
     ""},
    {"--service: the key from a file", {"--auth-key-file", "/k", "--service"}, key_file, 0, {"serve " + kKey}, "", ""},
    {"--service: the key on the command line",
     {"--service", "--auth-key", "given", "--auth-key", "other"},
     stored,
     0,
     {"serve given"},
     "",
     kWarning},
    {"--auth-key before --service takes it as the key",
     {"--auth-key", "--service"},
     stored,
     0,
     {"serve --service"},
     "",
     kWarning},
    {"--service: a dangling --auth-key-file",
     {"--service", "--auth-key-file"},
     stored,
     EXIT_USAGE,
     {},
     "",
     "Error: --auth-key-file needs a value after it\n"},
    {"--service: two sources",
     {"--service", "--auth-key", "k", "--auth-key-file", "/k"},
     key_file,
     EXIT_USAGE,
     {},
     "",
     "Error: give one key source*"},
    {"--service: the service's own failure",
     {"--service"},
     service_fails,
     EXIT_FAILED,
     {"read store", "serve <none>"},
     "",
     ""},

    {"no words", {}, nothing, 0, {"no mode"}, "", ""},
    {"words in another case are none", {"INSTALL", "--SERVICE"}, nothing, 0, {"no mode"}, "", ""},
    {"install counts only first", {"x", "install"}, nothing, 0, {"no mode"}, "", ""},
    {"--auth-key without --service", {"--auth-key", kKey}, nothing, 0, {"no mode"}, "", ""},
};

TEST(RunEntry, CommandLines) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        RecordingEntryCalls fake;
        c.arrange(fake);
        EXPECT_EQ(run_entry(c.args, kFacts, fake), c.status);
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(fake.out, c.out);
        if (c.err.ends_with("*")) {
            EXPECT_TRUE(fake.err.starts_with(c.err.substr(0, c.err.size() - 1))) << fake.err;
            EXPECT_EQ(std::count(fake.err.begin(), fake.err.end(), '\n'), 1) << fake.err;
        } else {
            EXPECT_EQ(fake.err, c.err);
        }
        // A refusal or a failure never repeats the key.
        if (c.status != 0) {
            EXPECT_EQ(fake.err.find(kKey), std::string::npos) << fake.err;
        }
    }
}

TEST(RunEntry, ResultFileGetsWhatWasPrinted) {
    RecordingEntryCalls fake;
    EXPECT_EQ(run_entry({"install", "--result-file", "/r", "--auth-key", kKey}, kFacts, fake), 0);
    EXPECT_EQ(fake.calls, (Calls{"create result file /r", "install key " + kKey, "write result file"}));
    EXPECT_EQ(fake.result_file, kWarning + kInstalled);

    // A refused command line still tells its result file why.
    fake = RecordingEntryCalls{};
    EXPECT_EQ(run_entry({"install", "--bogus", "--result-file", "/r"}, kFacts, fake), EXIT_USAGE);
    EXPECT_EQ(fake.calls, (Calls{"create result file /r", "write result file"}));
    EXPECT_TRUE(fake.result_file.starts_with("Error: install does not take \"--bogus\"")) << fake.result_file;

    fake = RecordingEntryCalls{};
    fake.removed = Uninstalled::not_installed;
    EXPECT_EQ(run_entry({"uninstall", "--result-file", "/r"}, kFacts, fake), EXIT_NOT_INSTALLED);
    EXPECT_EQ(fake.result_file, "TheService was not installed\n");
}

TEST(RunEntry, AResultFileThatCannotBeMadeChangesNothing) {
    RecordingEntryCalls fake;
    fake.result_file_refusal = "it exists already";
    EXPECT_EQ(run_entry({"uninstall", "--result-file", "/r"}, kFacts, fake), EXIT_USAGE);
    EXPECT_EQ(fake.calls, (Calls{"create result file /r"}));
    EXPECT_EQ(fake.err, "Error: --result-file: it exists already\n");
    for (const Args& args :
         {Args{"install", "--result-file"}, Args{"install", "--result-file", "/a", "--result-file", "/b"}}) {
        fake = RecordingEntryCalls{};
        EXPECT_EQ(run_entry(args, kFacts, fake), EXIT_USAGE);
        EXPECT_TRUE(fake.calls.empty() || fake.calls.front() == "create result file /a");
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "uninstall"), 0);
    }
}

}  // namespace
}  // namespace orvik
