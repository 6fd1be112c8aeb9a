// The start sequence that binds the launch to the verified file, with the Windows calls
// recorded (and made for real unless a test makes one fail).
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include "core/windows/core_launch.h"
#include "core/windows/core_process.h"
#include "core/windows/core_test_support.h"
#include "core/windows/fake_core_calls.h"
#include "core/output_log.h"
#include "support/admin_only_windows.h"
#include "support/win_error_text.h"

namespace orvik {
namespace {

using namespace orvik::testing;

// Tests compare the recorder's list as a whole, so these constants fix the order of the calls and
// not only their presence. The type is asked before the path is resolved, which lets a handle that
// is not a disk file stop after two entries.
const std::vector<std::string> kOpenCalls{"CreateFileW read", "GetFileType", "GetFinalPathNameByHandleW"};
const std::vector<std::string> kCreateCalls{"CreateJobObjectW", "CreateProcessW suspended", "AssignProcessToJobObject"};
// Begins with the same three calls as kCreateCalls. The last two entries are the two sides of the
// comparison: the started image opened by its name, then the identity of the verified handle.
const std::vector<std::string> kConfirmCalls{"CreateJobObjectW",         "CreateProcessW suspended",
                                             "AssignProcessToJobObject", "QueryFullProcessImageNameW",
                                             "CreateFileW attributes",   "GetFileInformationByHandleEx"};

// The open, then each folder above the file held and named again, then the file's
// path read again; then who may change each.
std::vector<std::string> verify_calls(const std::wstring& path) {
    std::vector<std::string> calls = kOpenCalls;
    wchar_t full[MAX_PATH];
    // The folders are counted on the absolute path, so the expected list grows with the depth of
    // the scratch directory: three folders give six entries in the loop and four security queries
    // at the end.
    GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    for (std::size_t i = 0; i < folders_above(full).size(); ++i) {
        calls.push_back("CreateFileW folder");
        calls.push_back("GetFinalPathNameByHandleW");
    }
    calls.push_back("GetFinalPathNameByHandleW");
    // Once the digest matches: the security of each folder and of the file.
    calls.insert(calls.end(), folders_above(full).size() + 1, "GetSecurityInfo");
    return calls;
}

// Takes `a` by value, so the shared constants can be passed first and stay unchanged, and calls
// can be nested to append several parts.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The handle is borrowed: CORE_PROCESS keeps owning it, and it is good only until another start or
// a stop replaces the tracked core. Null means that no core is tracked.
HANDLE tracked_process() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    return CORE_PROCESS.core ? CORE_PROCESS.core->process.get() : nullptr;
}

std::string bad_path_text() { return "Failed to open file: " + io_error_text(ERROR_BAD_PATHNAME); }

// The member order matters. `core` is copied into `dir`, so the directory has to be built first,
// and destruction runs in reverse, so `stop` goes before the directory that holds the program
// file.
class CoreLaunch : public ::testing::Test {
protected:
    ScratchDirectory dir;
    std::wstring core = copy_of_sample_core(dir);
    StopCoreAtEnd stop;

    // Marks the log first, so that lines_since_marker covers this start alone. An empty `path`
    // stands for the fixture's own core. The result is empty on success, else the failure text.
    std::string start(RecordingCoreCalls& calls, const std::string& arg, const std::wstring& path = {},
                      std::optional<std::string> home_dir = std::nullopt) {
        mark_log();
        return start_core(utf8(path.empty() ? core : path), arg, std::move(home_dir), calls);
    }
    // An empty result from start only tells that the thread was resumed. The core's own "arg="
    // line proves that it ran with this argument, and it arrives through the pipe some time later,
    // hence the wait.
    bool core_reported(const std::string& arg) {
        return wait_for_log([&](const std::vector<std::string>& lines) { return has_line(lines, "arg=" + arg); });
    }
};

TEST_F(CoreLaunch, CreatedSuspendedFromTheResolvedPathAndResumedOnceConfirmed) {
    RecordingCoreCalls calls;
    ASSERT_EQ(start(calls, "confirmed"), "");
    EXPECT_EQ(calls.calls, concat(concat(verify_calls(core), kConfirmCalls), {"ResumeThread"}));
    // Compared for equality, not by single bits: a missing CREATE_SUSPENDED fails here, and so
    // does an added flag.
    EXPECT_EQ(calls.created_flags, DWORD{CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED});
    // The prefix is the mark of a path resolved from the handle. The request's own text, passed on
    // by mistake, would not carry it.
    EXPECT_TRUE(calls.created_application.starts_with(L"\\\\?\\")) << utf8(calls.created_application);
    EXPECT_TRUE(calls.created_application.ends_with(file_name_of(core))) << utf8(calls.created_application);
    EXPECT_TRUE(core_reported("confirmed"));
    EXPECT_NE(tracked_process(), nullptr);
}

// Each row breaks one step after the process exists. Whatever the step, the new process must be
// terminated and waited for, and the text returned must also be the one logged.
TEST_F(CoreLaunch, AnUnconfirmedCoreIsTerminatedAndNothingIsTracked) {
    const std::string path = utf8(core);
    struct Case {
        const char* name;
        const char* failing_call;  // or null: the identities differ
        // A failing call is itself recorded, so in those rows the list ends with the call named in
        // `failing_call`. When the identities merely differ, the whole confirmation has run.
        std::vector<std::string> calls_before_terminate;
        // Failures to name or identify the image are wrapped by unconfirmed_core_text. Job
        // assignment and resume are plain steps of the launch and give the bare system text.
        std::string text;
    } cases[] = {
        {"identities differ", nullptr, kConfirmCalls, unconfirmed_core_text(path, std::nullopt)},
        {"not in the job", "AssignProcessToJobObject", kCreateCalls, io_error_text(ERROR_ACCESS_DENIED)},
        {"image name unreadable", "QueryFullProcessImageNameW", concat(kCreateCalls, {"QueryFullProcessImageNameW"}),
         unconfirmed_core_text(path, ERROR_ACCESS_DENIED)},
        {"image unopenable", "CreateFileW attributes",
         concat(kCreateCalls, {"QueryFullProcessImageNameW", "CreateFileW attributes"}),
         unconfirmed_core_text(path, ERROR_ACCESS_DENIED)},
        {"verified identity unreadable", "GetFileInformationByHandleEx", kConfirmCalls,
         unconfirmed_core_text(path, ERROR_ACCESS_DENIED)},
        {"resume fails", "ResumeThread", concat(kConfirmCalls, {"ResumeThread"}), io_error_text(ERROR_ACCESS_DENIED)},
    };
    for (const Case& c : cases) {
        // A separate recorder for the earlier core keeps its calls out of the list compared below.
        // With a core tracked beforehand, the null check at the end shows that the old one was
        // dropped and the new one never took its place.
        RecordingCoreCalls real;
        ASSERT_EQ(start(real, "old"), "") << c.name;  // a running core, stopped by the next start
        ASSERT_TRUE(core_reported("old"));

        RecordingCoreCalls calls;
        if (c.failing_call != nullptr) {
            // The recorder answers the named call with this error instead of making it; the other
            // calls still go to the system.
            calls.failures[c.failing_call] = ERROR_ACCESS_DENIED;
        } else {
            // A made-up identity for the started image. One differing field is enough for the
            // comparison to fail, and the verified file still reports its real one.
            calls.started_identity = FileIdentity{true, 1, {9}};
        }
        EXPECT_EQ(start(calls, "unconfirmed"), c.text) << c.name;
        // The exit code is part of the recorded entry, so terminating with a code other than 1
        // would fail as well.
        EXPECT_EQ(calls.calls, concat(concat(verify_calls(core), c.calls_before_terminate),
                                      {"TerminateProcess 1", "WaitForSingleObject"}))
            << c.name;
        EXPECT_TRUE(has_line(lines_since_marker(), c.text)) << c.name;
        EXPECT_FALSE(has_line(lines_since_marker(), "arg=unconfirmed")) << c.name << ": it ran";
        EXPECT_EQ(tracked_process(), nullptr) << c.name;
        // The old and the new core run from the same file, so one search by name covers both. No
        // polling is needed, because the start has already waited for the process to end.
        EXPECT_TRUE(pids_named(file_name_of(core)).empty()) << c.name;
    }
}

// Without its job the core is not created at all: it could outlive the service.
TEST_F(CoreLaunch, NoJobNoCore) {
    RecordingCoreCalls calls;
    calls.failures["CreateJobObjectW"] = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(start(calls, "jobless"), io_error_text(ERROR_NOT_ENOUGH_MEMORY));
    // launch_core makes the job before the process, so the list stops at the job. No termination
    // follows, as there is nothing yet to terminate.
    EXPECT_EQ(calls.calls, concat(verify_calls(core), {"CreateJobObjectW"}));
    EXPECT_EQ(tracked_process(), nullptr);
    EXPECT_TRUE(pids_named(file_name_of(core)).empty());
}

// The pinned core's bytes are verified, but the resolved path that is started names a
// file Windows cannot run.
TEST_F(CoreLaunch, VerifiedButNotRunnableGivesTheBareSystemTextAndTracksNothing) {
    const std::wstring unrunnable = dir.file(L"unrunnable.exe");
    write_file(unrunnable, "not a program\r\n");
    RecordingCoreCalls calls;
    {
        // The path is resolved by the real calls, so it has the same form as one that verification
        // yields. The block closes the read handle before the start.
        auto opened = system_core_calls().open_for_reading(unrunnable);
        ASSERT_TRUE(opened);
        auto resolved = system_core_calls().final_path(opened->get());
        ASSERT_TRUE(resolved);
        // From here the digest is that of `core`, while launch_core is given this other file as
        // `final_path`.
        calls.final_path_result = *resolved;
    }

    // A core started by hand stands for the one tracked before: the start stops it.
    const std::wstring sample = copy_of_sample_core(dir);
    {
        // The block releases the mutex before the start, and tracked_process takes the same mutex
        // later on.
        std::lock_guard lock(CORE_PROCESS.mutex);
        const Child running = spawn(sample, L"x");
        ASSERT_TRUE(running.process);
        HANDLE process = nullptr;
        // CORE_PROCESS closes the handle it owns, so it gets a duplicate; `running` keeps its own.
        DuplicateHandle(GetCurrentProcess(), running.process.get(), GetCurrentProcess(), &process, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        // Without a job handle, closing the job cannot end this process. The start has to stop it
        // through the process handle.
        CORE_PROCESS.core = CoreProcess{OwnedHandle(), OwnedHandle(process), OwnedHandle()};
    }

    const std::string text = start(calls, "x");
    EXPECT_EQ(text, io_error_text(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(calls.created_application, *calls.final_path_result);
    // Exactly one line: the system's text, without the wording of a failed confirmation, since no
    // process was ever created.
    EXPECT_EQ(lines_since_marker(), std::vector<std::string>{text});
    EXPECT_EQ(tracked_process(), nullptr);
    EXPECT_TRUE(pids_named(file_name_of(sample)).empty());
}

// What GetSecurityInfo reports, in turn, for the folders above the core (root first)
// and the core itself; the folder that holds it, or the file, lets Everyone write.
TEST_F(CoreLaunch, ACoreOthersCouldChangeIsRefusedBeforeAnythingIsCreated) {
    // The baseline. The first row gives it to every object and the start succeeds, so none of its
    // three entries counts as letting others change the core.
    const ObjectSecurity protected_object{
        std::string(SID_ADMINISTRATORS),
        std::vector<AccessEntry>{{AccessEntry::Kind::allow, false, 0x1F01FF, "S-1-5-18"},
                                 {AccessEntry::Kind::allow, false, 0x1200A9, "S-1-5-32-545"},
                                 {AccessEntry::Kind::allow, true, 0x10000000, "S-1-3-0"}}};
    // Differs from the baseline by a single entry, so a refusal can come from that entry alone.
    ObjectSecurity everyone_writes = protected_object;
    everyone_writes.dacl->push_back({AccessEntry::Kind::allow, false, 0x1301FF, std::string(SID_EVERYONE)});
    const std::size_t folders = folders_above(core).size();
    struct Case {
        const char* name;
        // With three folders the results are numbered 0 to 2 for the folders and 3 for the core.
        // The folder holding the core is then 2, the core 3, and 4 matches nothing.
        std::size_t open_to_everyone;  // which object, folders first; past the end: none
    } cases[] = {{"only administrators", folders + 1}, {"the core's folder", folders - 1}, {"the core", folders}};
    for (const Case& c : cases) {
        RecordingCoreCalls calls;
        // Runs up to and including `folders`, which gives one result for each GetSecurityInfo call
        // that verify_calls expects.
        for (std::size_t i = 0; i <= folders; ++i) {
            calls.security_results.push_back(i == c.open_to_everyone ? everyone_writes : protected_object);
        }
        // The first row leaves a core running. The two refusals after it must leave that same
        // handle tracked, so the order of the rows matters.
        const HANDLE before = tracked_process();
        const std::string text = start(calls, "placed");
        if (c.open_to_everyone > folders) {
            EXPECT_EQ(text, "") << c.name;
            EXPECT_TRUE(core_reported("placed")) << c.name;
            continue;
        }
        EXPECT_TRUE(text.starts_with("Refused to run " + utf8(core) + ": ")) << c.name << ": " << text;
        EXPECT_NE(text.find("grants S-1-1-0 the right to change it"), std::string::npos) << c.name << ": " << text;
        EXPECT_TRUE(has_line(lines_since_marker(), text)) << c.name;
        // The job is the first thing launch_core asks of the interface, so its absence shows that
        // the launch was never reached.
        for (const std::string& call : calls.calls) EXPECT_FALSE(call.starts_with("CreateJobObjectW")) << c.name;
        EXPECT_EQ(tracked_process(), before) << c.name << ": the running core was touched";
    }
}

// Builds 10240 and 10586 lie on either side of the limit within 10.0. Version 11.0 with build 0
// checks that a higher major version passes without regard to its build.
TEST(CoreMitigation, AskedForOnlyWhereWindowsHasTheImageLoadPolicy) {
    struct Case {
        OsVersion version;
        bool asked;
    } cases[] = {{{6, 1, 7601}, false},  {{6, 3, 9600}, false},  {{10, 0, 10240}, false},
                 {{10, 0, 10586}, true}, {{10, 0, 22631}, true}, {{11, 0, 0}, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(core_mitigation_policy(c.version).has_value(), c.asked) << c.version.build;
    }
}

// What the system reports for the running core. Wine 8 accepts the attribute, starts
// the core, and reports every flag of the policy as off: it applies none.
TEST_F(CoreLaunch, TheCoreRunsUnderTheImageLoadPolicy) {
    RecordingCoreCalls calls;
    ASSERT_EQ(start(calls, "policy"), "");
    ASSERT_TRUE(core_reported("policy"));
    // Wine's ntdll exports this function and the one of Windows does not. The skip comes after the
    // core has reported, so the start itself is still tested under Wine.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        GTEST_SKIP() << "Wine keeps no image-load policy";
    }
    PROCESS_MITIGATION_IMAGE_LOAD_POLICY policy{};
    // Asks the system about the live process instead of looking at the flags passed. The three
    // fields match the three flags that core_mitigation_policy combines.
    ASSERT_TRUE(GetProcessMitigationPolicy(tracked_process(), ProcessImageLoadPolicy, &policy, sizeof policy));
    EXPECT_TRUE(policy.PreferSystem32Images);
    EXPECT_TRUE(policy.NoRemoteImages);
    EXPECT_TRUE(policy.NoLowMandatoryLabelImages);
}

TEST_F(CoreLaunch, OnlyLocalFilesAreOpened) {
    struct Case {
        const wchar_t* path;
        // Empty in every row: these paths are refused by their text alone. Merely opening a share
        // path would already contact the server it names.
        std::vector<std::string> calls;  // recorded before the refusal
    } cases[] = {
        {L"\\\\server\\share\\core.exe", {}},
        {L"\\\\?\\UNC\\server\\share\\core.exe", {}},
        {L"\\\\.\\pipe\\x", {}},
        {L"\\\\.\\NUL", {}},
        {L"//server/share/core.exe", {}},
        {L"NUL", {}},
        {L"CON", {}},
    };
    for (const Case& c : cases) {
        RecordingCoreCalls calls;
        EXPECT_EQ(start(calls, "x", c.path), bad_path_text()) << utf8(c.path);
        EXPECT_EQ(calls.calls, c.calls) << utf8(c.path);
        EXPECT_TRUE(has_line(lines_since_marker(), bad_path_text())) << utf8(c.path);
    }
    // A handle that turns out not to be a disk file (a pipe, a console) is refused too.
    RecordingCoreCalls pipe;
    // The file is the ordinary core; only the reported type is changed. The refusal then comes
    // after the open but before the path is resolved.
    pipe.file_type_result = FILE_TYPE_PIPE;
    EXPECT_EQ(start(pipe, "x"), bad_path_text());
    EXPECT_EQ(pipe.calls, (std::vector<std::string>{"CreateFileW read", "GetFileType"}));
    EXPECT_EQ(tracked_process(), nullptr);
}

TEST_F(CoreLaunch, DriveLetterPathsInEveryFormStillStart) {
    wchar_t own[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, own);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    RecordingCoreCalls relative;
    EXPECT_EQ(start(relative, "relative", file_name_of(core)), "");
    // The current directory belongs to the whole process, and Windows does not remove a folder
    // while it is one. It is put back before anything can leave the test, and the start above is
    // checked with EXPECT so that a failure still gets here.
    SetCurrentDirectoryW(own);
    EXPECT_TRUE(core_reported("relative"));

    // Both rounds use the same argument, but each start sets a new mark in the log, so the second
    // core has to report for itself.
    for (const std::wstring& path : {core, L"\\\\?\\" + core}) {
        RecordingCoreCalls calls;
        EXPECT_EQ(start(calls, "form", path), "") << utf8(path);
        EXPECT_TRUE(core_reported("form")) << utf8(path);
    }
}

TEST_F(CoreLaunch, TheKeyNeverReachesTheCore) {
    // Spelled in mixed case on purpose: Windows ignores case in variable names, so a filter that
    // matched only the capital form would let the key through.
    ASSERT_TRUE(SetEnvironmentVariableW(L"Helper_Auth_Key", L"00112233"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"ORVIK_CONTROL_VARIABLE", L"1"));
    // The key has to stay out both without a home directory and with one.
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>("C:\\h")}) {
        RecordingCoreCalls calls;
        ASSERT_EQ(start(calls, "--print-env-names", {}, home), "");
        // The listing arrives line by line. Only after its end mark does a missing name mean that
        // the core did not get the variable.
        ASSERT_TRUE(wait_for_log([](const std::vector<std::string>& l) { return has_line(l, "env-end"); }));
        const std::vector<std::string> lines = lines_since_marker();
        EXPECT_TRUE(has_line(lines, "env=ORVIK_CONTROL_VARIABLE")) << "the listing works";
        for (const std::string& line : lines) {
            EXPECT_NE(_stricmp(line.c_str(), "env=HELPER_AUTH_KEY"), 0) << line;
        }
    }
    // Clears the variable set above under another spelling, since both name the same one. Left in
    // place, it would be inherited by the processes that later tests start.
    SetEnvironmentVariableW(L"HELPER_AUTH_KEY", nullptr);
    SetEnvironmentVariableW(L"ORVIK_CONTROL_VARIABLE", nullptr);
}

// Counts the memory committed by this process, where the log ring lives, and unlike the working
// set it does not shrink when pages are trimmed.
std::size_t private_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

TEST_F(CoreLaunch, AFloodWithoutALineFeedArrivesAsBoundedPieces) {
    // One line of 32 MiB would take at least that much: as pieces, the ring holds 100
    // of 64 KiB, and one snapshot of it is read here.
    const std::size_t before = private_bytes();
    RecordingCoreCalls calls;
    ASSERT_EQ(start(calls, "--emit-long=33554432"), "");
    bool arrived = false;
    // Waits at most about 20 seconds: 2000 rounds of 10 ms. The line feed before "after" makes
    // sure that it is a line of its own and not the tail of a piece.
    for (int i = 0; i < 2000 && !arrived; ++i) {
        arrived = log_snapshot().ends_with("\nafter");
        if (!arrived) Sleep(10);
    }
    ASSERT_TRUE(arrived);
    const std::size_t after = private_bytes();
    std::printf("private bytes: %zu before, %zu after\n", before, after);
    // The ring and one snapshot, at 100 times 64 KiB each, come to 12.5 MiB, well below the limit,
    // while a single line of 32 MiB would exceed it.
    EXPECT_LT(after, before + 24 * 1024 * 1024);
    // 512 pieces went through the ring of 100; the line after the flood came whole.
    const std::vector<std::string> lines = lines_since_marker();
    // The 512 pieces and the closing line make 513 entries, of which the ring keeps the last 100:
    // 99 full pieces and "after".
    ASSERT_EQ(lines.size(), 100u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i], std::string(65536, 'a')) << i;
    EXPECT_EQ(lines.back(), "after");
}

}  // namespace
}  // namespace orvik
