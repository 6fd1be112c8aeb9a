/*
 * Checks the simulated core operations through the same CoreOperations functions a caller would
 * use, comparing both the returned text and the last line of the output log. Expected answers are
 * built with the shared text functions, whose wording a separate test pins as literals. The log
 * carries over from one call to the next, so a marker line is pushed where a check must show that
 * nothing was logged. The last test runs the server program itself and compares its help and the
 * README with the rules text.
 */
#include "standin_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/expected_core_sha256.h"
#include "core/failure_texts.h"
#include "core/output_log.h"
#include "support/hex.h"
#include "support/sha256.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Returns what follows the last line feed, or the whole log if there is none: "a\nb" gives "b".
// This relies on a snapshot that does not end in a line feed, since that would give an empty
// string.
std::string last_log_line() {
    const std::string all = log_snapshot();
    return all.substr(all.rfind('\n') == std::string::npos ? 0 : all.rfind('\n') + 1);
}

// A file that cannot be opened reads as an empty string, so the problem shows up in the caller's
// comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest constructs a new fixture for each test, so ops is fresh each time. The folder name
// depends only on the seed and may repeat between tests, which is why SetUp clears it before
// creating it.
class Standin : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hub_standin_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string start(const std::string& path) { return ops.start_core(path, "arg", std::nullopt); }
    fs::path dir;
    CoreOperations ops = standin_core_operations();
};

// The shared functions themselves, pinned here too: the Windows tests pin them through
// the service's own operations, this tree has only the simulator.
TEST(FailureTexts, ReadAsTheServiceWritesThem) {
    // Literals are needed here: the other tests build their expectations with these same functions
    // and would not notice a change of wording.
    EXPECT_EQ(texts::open_failed(texts::io_error("The system cannot find the file specified.", 2)),
              "Failed to open file: The system cannot find the file specified. (os error 2)");
    EXPECT_EQ(texts::digest_mismatch("aa", "bb"),
              "The SHA256 hash of the program requesting execution is: aa. The helper program only allows "
              "execution of applications with the SHA256 hash: bb.");
    EXPECT_EQ(texts::process_not_found(""), "Process  not found");
    EXPECT_EQ(texts::priority_set("CORE.EXE", 7, true), "Set priority for CORE.EXE (PID: 7) to above normal");
    EXPECT_EQ(texts::priority_set("core.exe", 7, false), "Set priority for core.exe (PID: 7) to normal");
}

TEST_F(Standin, StartAnswersAndLogsWhatTheServiceWould) {
    const std::string missing_file =
        texts::open_failed(texts::io_error("The system cannot find the file specified.", 2));
    const std::string missing_folder =
        texts::open_failed(texts::io_error("The system cannot find the path specified.", 3));
    const std::string denied = texts::open_failed(texts::io_error("Access is denied.", 5));
    const std::string other = (dir / "other.bin").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(other, std::ios::binary) << "not the core";
    const std::string other_mismatch = texts::digest_mismatch(to_hex(sha256("not the core")), EXPECTED_CORE_SHA256);

    struct Case {
        std::string path;
        std::string answer;  // also the last log line when not empty
    };
    const Case cases[] = {
        {"C:\\orvik\\core.exe", ""},
        {(dir / "missing.exe").string(), missing_file},
        {(dir / "no-such-folder" / "x.exe").string(), missing_folder},
        {dir.string(), denied},
        {other, other_mismatch},
        {SAMPLE_CORE, ""},  // its digest is the pinned one, whatever its name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // After a success the marker must still be the last line, which proves that nothing was
        // logged. After a failure it keeps an equal line from an earlier case from passing as the
        // new one.
        push_log("marker");
        EXPECT_EQ(start(c.path), c.answer);
        EXPECT_EQ(last_log_line(), c.answer.empty() ? "marker" : c.answer);
    }
    // Confirms what the last case relies on, by hashing the whole file in one piece instead of in
    // blocks.
    EXPECT_EQ(to_hex(sha256(read_file(SAMPLE_CORE))), EXPECTED_CORE_SHA256);
}

TEST_F(Standin, PriorityAndStopAnswerAndLogWhatTheServiceWould) {
    EXPECT_EQ(ops.set_process_priority("CORE.EXE", true), "");
    EXPECT_EQ(last_log_line(), texts::priority_set("CORE.EXE", STANDIN_PID, true));
    EXPECT_EQ(ops.set_process_priority("core.exe", false), "");
    EXPECT_EQ(last_log_line(), texts::priority_set("core.exe", STANDIN_PID, false));
    push_log("marker");
    EXPECT_EQ(ops.set_process_priority("", true), texts::process_not_found(""));
    EXPECT_EQ(last_log_line(), "marker");  // the service does not log "not found"
    EXPECT_EQ(ops.stop_core(), "");
}

// The rules a client author reads are the ones the code follows: --help prints them and
// the README carries every line of them.
TEST(StandinRules, InTheHelpAndInTheReadme) {
    std::string help;
    {
        std::FILE* p = ::popen(HUB_SERVER " --help", "r");
        // ASSERT_NE leaves the test on failure, so fread and pclose below never get a null stream.
        ASSERT_NE(p, nullptr);
        char buffer[4096];
        // The output is read to its end before pclose waits for the program, so a full pipe cannot
        // leave both sides waiting.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) help.append(buffer, n);
        EXPECT_EQ(::pclose(p), 0);
    }
    // The help must contain the rules as one unbroken block, while the README is searched line by
    // line and may have other text between them.
    EXPECT_NE(help.find(std::string(STANDIN_RULES)), std::string::npos) << help;
    const std::string readme = read_file(README);
    std::istringstream rules{std::string(STANDIN_RULES)};
    for (std::string line; std::getline(rules, line);) {
        EXPECT_NE(readme.find(line), std::string::npos) << "README.md lacks the rule line: " << line;
    }
}

}  // namespace
}  // namespace orvik
