/*
 * Checks the priority control in two ways. The fixture starts real processes and reads their
 * priority classes back from Windows, which shows that the change takes effect. The other tests
 * run the same function over the recording fake to stage refusals and odd lists, and compare the
 * exact order of calls. Log checks depend on mark_log being called just before the action, since
 * lines_since_marker is what they compare.
 */
#include "core/windows/process_priority.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/core_operations.h"
#include "core/windows/core_test_support.h"
#include "core/windows/fake_process_api.h"
#include "core/output_log.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

using namespace orvik::testing;

// Three running instances of one uniquely named copy of the sample core.
class PriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = copy_of_sample_core(dir);
        name = utf8(file_name_of(core));
        for (int i = 0; i < 3; ++i) {
            // Stored before the assertion, so that TearDown knows of every child started so far.
            children.push_back(spawn(core, L"x"));
            ASSERT_TRUE(children.back().process);
        }
    }
    // GoogleTest runs this even when an assertion ended SetUp early, so children already started
    // are still ended. It also comes before `dir` is destroyed, while their image is still there.
    void TearDown() override {
        for (const Child& c : children) terminate(c);
    }
    DWORD priority_of(const Child& c) const {
        const OwnedHandle h(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, c.pid));
        return GetPriorityClass(h.get());
    }
    // Builds the lines in the order the children were started, one for each, with the name spelled
    // as the caller passes it.
    std::vector<std::string> expected_lines(const std::string& as_named, const std::string& level) const {
        std::vector<std::string> lines;
        for (const Child& c : children) {
            lines.push_back("Set priority for " + as_named + " (PID: " + std::to_string(c.pid) + ") to " + level);
        }
        return lines;
    }
    // The snapshot need not list the children in the order they were started, so both sides of a
    // comparison are sorted.
    static std::vector<std::string> sorted(std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    ScratchDirectory dir;
    std::wstring core;
    std::string name;
    std::vector<Child> children;
};

TEST_F(PriorityTest, RaisesEveryInstanceAndReturnsItToNormal) {
    mark_log();
    EXPECT_EQ(set_process_priority(name, true), "");
    EXPECT_EQ(sorted(lines_since_marker()), sorted(expected_lines(name, "above normal")));
    for (const Child& c : children) EXPECT_EQ(priority_of(c), DWORD{ABOVE_NORMAL_PRIORITY_CLASS});

    mark_log();
    EXPECT_EQ(set_process_priority(name, false), "");
    EXPECT_EQ(sorted(lines_since_marker()), sorted(expected_lines(name, "normal")));
    for (const Child& c : children) EXPECT_EQ(priority_of(c), DWORD{NORMAL_PRIORITY_CLASS});
    // Already normal: set and logged again.
    mark_log();
    // The current class is not looked at first, so a repeat logs one line for each of the three
    // children again.
    EXPECT_EQ(set_process_priority(name, false), "");
    EXPECT_EQ(lines_since_marker().size(), 3u);
}

TEST_F(PriorityTest, NameInCapitalsMatchesAndIsLoggedAsRequested) {
    std::string upper = name;
    // Changes ASCII letters only: 'a' is 97 and 'A' is 65, hence 32. Other bytes of the UTF-8 name
    // stay as they are.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    mark_log();
    EXPECT_EQ(set_process_priority(upper, true), "");
    // The expected lines carry the capitals, since the log repeats the name asked for and not the
    // one in the snapshot.
    EXPECT_EQ(sorted(lines_since_marker()), sorted(expected_lines(upper, "above normal")));
}

TEST_F(PriorityTest, NamesThatMatchNothing) {
    // Drops the four characters of ".exe"; the extension is part of the name and is not filled in
    // for the caller.
    const std::string without_exe = name.substr(0, name.size() - 4);
    mark_log();
    EXPECT_EQ(set_process_priority(without_exe, true), "Process " + without_exe + " not found");
    // The two spaces are those on either side of the empty name.
    EXPECT_EQ(set_process_priority("", true), "Process  not found");
    // Here the second space is the name's own: a leading blank is not trimmed and prevents the
    // match.
    EXPECT_EQ(set_process_priority(" " + name, true), "Process  " + name + " not found");
    EXPECT_TRUE(lines_since_marker().empty());
    for (const Child& c : children) EXPECT_EQ(priority_of(c), DWORD{NORMAL_PRIORITY_CLASS});
}

// Wine has no access checks, so refusals come from a recording fake.
TEST(PriorityFailures, EveryMatchIsTriedAndEachFailureLogged) {
    FakeProcessApi fake;
    // Pid 4 refuses to be opened, 8 has another name, 12 matches in capitals but refuses the new
    // class, and 16 accepts it. The last one alone makes the answer a success.
    fake.processes = {{4, L"core.exe", false}, {8, L"other.exe"}, {12, L"CORE.EXE", true, false}, {16, L"core.exe"}};
    mark_log();
    EXPECT_EQ(set_process_priority_with(fake, "core.exe", true), "");
    EXPECT_EQ(lines_since_marker(),
              (std::vector<std::string>{
                  "Failed to open process 4: " + windows_error_text(ERROR_ACCESS_DENIED),
                  "Failed to set priority for core.exe: " + windows_error_text(ERROR_INVALID_PARAMETER),
                  "Set priority for core.exe (PID: 16) to above normal",
              }));
    // Pid 4 has no CloseHandle because its open gave no handle. The two Process32NextW calls in a
    // row move to 8, which is skipped, and on to 12. 32768 is ABOVE_NORMAL_PRIORITY_CLASS, and 256
    // is the snapshot handle 0x100, closed last when the function returns.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{
                              "CreateToolhelp32Snapshot", "Process32FirstW " + std::to_string(sizeof(PROCESSENTRY32W)),
                              "OpenProcess 4", "Process32NextW", "Process32NextW", "OpenProcess 12",
                              "SetPriorityClass 12 32768", "CloseHandle 12", "Process32NextW", "OpenProcess 16",
                              "SetPriorityClass 16 32768", "CloseHandle 16", "Process32NextW", "CloseHandle 256"}));
}

TEST(PriorityFailures, MatchesThatAllFailAnswerNotFound) {
    FakeProcessApi fake;
    fake.processes = {{4, L"core.exe", false}, {12, L"core.exe", true, false}};
    mark_log();
    // Both processes were found, yet the answer is the same as for no match; the two log lines are
    // what tells the cases apart.
    EXPECT_EQ(set_process_priority_with(fake, "core.exe", false), "Process core.exe not found");
    EXPECT_EQ(lines_since_marker().size(), 2u);
}

TEST(PriorityFailures, SnapshotFailureIsTheAnswerAndNotLogged) {
    FakeProcessApi fake;
    fake.snapshot_fails = true;
    mark_log();
    EXPECT_EQ(set_process_priority_with(fake, "core.exe", true),
              "Failed to create snapshot: " + windows_error_text(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(lines_since_marker().empty());
    // No CloseHandle follows, since the function returns before it has a snapshot handle to own.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"CreateToolhelp32Snapshot"});
}

TEST(PriorityFailures, AnEmptyNameMatchesNoEntryEvenANamelessOne) {
    FakeProcessApi fake;
    fake.processes = {{4, L""}, {8, L"core.exe"}};
    EXPECT_EQ(set_process_priority_with(fake, "", true), "Process  not found");
    // The final answer alone could not show this: a match on pid 4 that then failed would also end
    // in "not found". The absence of an open proves that the nameless entry was passed over.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "OpenProcess 4"), 0);
}

TEST(PriorityFailures, EmptySnapshotIsNotFound) {
    FakeProcessApi fake;
    EXPECT_EQ(set_process_priority_with(fake, "core.exe", true), "Process core.exe not found");
    // Process32FirstW already returns false here, and the snapshot is closed all the same.
    EXPECT_EQ(fake.calls.back(), "CloseHandle 256");
}

}  // namespace
}  // namespace orvik
