#include "core/windows/core_process.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <barrier>
#include <thread>

#include "core/windows/core_test_support.h"
#include "core/output_log.h"
#include "support/argument_quoting_cases.h"
#include "support/hex.h"

namespace orvik {
namespace {

using namespace orvik::testing;

bool names_safe_paths(const std::string& line) {
    return line == "SAFE_PATHS is unset" || (line.size() >= 11 && _strnicmp(line.c_str(), "SAFE_PATHS=", 11) == 0);
}

// What the core reported about itself: its argument lines and its SAFE_PATHS lines, once
// the report is complete.
struct Report {
    std::vector<std::string> args, safe_paths, rest;
};

Report report_of_started_core() {
    Report report;
    const bool complete = wait_for_log([](const std::vector<std::string>& lines) {
        for (const std::string& l : lines) {
            if (names_safe_paths(l)) return true;
        }
        return false;
    });
    EXPECT_TRUE(complete) << "the core's report never reached the log";
    for (const std::string& line : lines_since_marker()) {
        if (line.starts_with("arg=")) {
            report.args.push_back(line.substr(4));
        } else if (names_safe_paths(line)) {
            report.safe_paths.push_back(line);
        } else {
            report.rest.push_back(line);
        }
    }
    return report;
}

HANDLE tracked_process() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    return CORE_PROCESS.core ? CORE_PROCESS.core->process.get() : nullptr;
}

// A handle of our own to the tracked core, valid after the slot lets it go.
OwnedHandle copy_of_tracked() {
    std::lock_guard lock(CORE_PROCESS.mutex);
    HANDLE copy = nullptr;
    if (CORE_PROCESS.core) {
        DuplicateHandle(GetCurrentProcess(), CORE_PROCESS.core->process.get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    return OwnedHandle(copy);
}

class CoreProcessTest : public ::testing::Test {
protected:
    ScratchDirectory dir;
    std::wstring core = copy_of_sample_core(dir);
    StopCoreAtEnd stop;

    std::string start(const std::string& arg, std::optional<std::string> home_dir = std::nullopt) {
        mark_log();
        return start_core(utf8(core), arg, std::move(home_dir));
    }
};

// Each element of the quoting rule's cases as the one argument.
TEST(CoreCommandLine, SplitsBackIntoTheProgramAndExactlyOneArgument) {
    for (const auto& c : orvik::testing::QUOTING_CASES) {
        const std::wstring arg(c.element);
        const std::wstring line = core_command_line(L"C:\\core dir\\core.exe", arg);
        int count = 0;
        wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_EQ(count, 2) << utf8(line);
        EXPECT_EQ(std::wstring(argv[0]), L"C:\\core dir\\core.exe");
        EXPECT_EQ(std::wstring(argv[1]), arg) << utf8(line);
        LocalFree(argv);
    }
}

TEST_F(CoreProcessTest, TheCoreSeesOneArgumentEqualToArg) {
    for (const std::string arg : {"", "two words", "say \"hi\" twice", "C:\\dir\\", "C:\\my dir\\\\", "tab\there",
                                  "\xc3\xa9t\xc3\xa9 \xe2\x82\xac"}) {
        ASSERT_EQ(start(arg), "") << arg;
        const Report report = report_of_started_core();
        EXPECT_EQ(report.args, std::vector<std::string>{arg});
    }
}

TEST_F(CoreProcessTest, SafePathsSetReplacedOrAbsent) {
    ASSERT_EQ(start("x"), "");
    EXPECT_EQ(report_of_started_core().safe_paths, std::vector<std::string>{"SAFE_PATHS is unset"});

    const std::string home = "C:\\users\\some one\\\xc3\xa9=x;y";
    ASSERT_EQ(start("x", home), "");
    EXPECT_EQ(report_of_started_core().safe_paths, std::vector<std::string>{"SAFE_PATHS=" + home});

    // Inherited in another letter case: replaced when home_dir is given, kept otherwise.
    ASSERT_TRUE(SetEnvironmentVariableW(L"safe_paths", L"inherited"));
    ASSERT_EQ(start("x", "new"), "");
    EXPECT_EQ(report_of_started_core().safe_paths, std::vector<std::string>{"SAFE_PATHS=new"});
    ASSERT_EQ(start("x"), "");
    EXPECT_EQ(report_of_started_core().safe_paths, std::vector<std::string>{"safe_paths=inherited"});
    SetEnvironmentVariableW(L"safe_paths", nullptr);

    ASSERT_EQ(start("x", ""), "");
    EXPECT_EQ(report_of_started_core().safe_paths, std::vector<std::string>{"SAFE_PATHS="});
}

TEST_F(CoreProcessTest, WorkingDirectoryIsTheServicesOwn) {
    std::wstring own(MAX_PATH, L'\0');
    own.resize(GetCurrentDirectoryW(MAX_PATH, own.data()));
    ASSERT_EQ(start("--print-cwd", utf8(dir.path())), "");
    EXPECT_TRUE(
        wait_for_log([&](const std::vector<std::string>& lines) { return has_line(lines, "cwd=" + utf8(own)); }));
}

TEST_F(CoreProcessTest, StandardErrorLinesReachTheLogButStandardOutputDoesNot) {
    // The report, then (after the standard-output line) these bytes, then exit.
    ASSERT_EQ(start("--emit-hex-exit=" + to_hex(std::string_view("a\r\nb\n\nc\nx\r\r\ny\r"))), "");
    ASSERT_TRUE(wait_for_log([](const std::vector<std::string>& lines) { return has_line(lines, "y\r"); }));
    const Report report = report_of_started_core();
    EXPECT_EQ(report.rest, (std::vector<std::string>{"a", "b", "", "c", "x\r", "y\r"}));
}

TEST_F(CoreProcessTest, ALineThatIsNotUtf8EndsForwarding) {
    ASSERT_EQ(start("--emit-hex=" + to_hex(std::string_view("ok\nbad\xff\nafter\n"))), "");
    ASSERT_TRUE(wait_for_log([](const std::vector<std::string>& lines) { return has_line(lines, "ok"); }));
    // The three lines went out in one write: a forwarder still reading would push them at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(report_of_started_core().rest, std::vector<std::string>{"ok"});
}

TEST_F(CoreProcessTest, StopTerminatesWithExitCodeOneAndWaits) {
    ASSERT_EQ(start("x"), "");
    const OwnedHandle core_process = copy_of_tracked();
    ASSERT_TRUE(core_process);
    EXPECT_EQ(stop_core(), "");
    EXPECT_EQ(WaitForSingleObject(core_process.get(), 0), DWORD{WAIT_OBJECT_0});
    DWORD exit_code = 0;
    GetExitCodeProcess(core_process.get(), &exit_code);
    EXPECT_EQ(exit_code, 1u);
    EXPECT_EQ(tracked_process(), nullptr);
    EXPECT_TRUE(pids_named(file_name_of(core)).empty());
    EXPECT_EQ(stop_core(), "");  // nothing tracked
}

TEST_F(CoreProcessTest, StopAfterTheCoreEndedByItself) {
    ASSERT_EQ(start("--exit=3"), "");
    const OwnedHandle core_process = copy_of_tracked();
    ASSERT_EQ(WaitForSingleObject(core_process.get(), 10000), DWORD{WAIT_OBJECT_0});
    EXPECT_EQ(stop_core(), "");
    EXPECT_EQ(tracked_process(), nullptr);
    DWORD exit_code = 0;
    GetExitCodeProcess(core_process.get(), &exit_code);
    EXPECT_EQ(exit_code, 3u);
}

TEST_F(CoreProcessTest, StartWhileACoreRunsEndsTheOldOneFirst) {
    ASSERT_EQ(start("first"), "");
    const OwnedHandle first = copy_of_tracked();
    ASSERT_EQ(start("second"), "");
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), DWORD{WAIT_OBJECT_0});
    DWORD exit_code = 0;
    GetExitCodeProcess(first.get(), &exit_code);
    EXPECT_EQ(exit_code, 1u);
    const DWORD second = GetProcessId(tracked_process());
    EXPECT_EQ(pids_named(file_name_of(core)), std::vector<DWORD>{second});
    EXPECT_EQ(report_of_started_core().args, std::vector<std::string>{"second"});
}

TEST_F(CoreProcessTest, TwentyStartsAtOnceLeaveExactlyTheTrackedCore) {
    constexpr int kStarts = 20;
    std::barrier ready(kStarts);
    std::vector<std::string> results(kStarts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&, i] {
            ready.arrive_and_wait();
            results[i] = start_core(utf8(core), std::to_string(i), std::nullopt);
        });
    }
    for (std::thread& t : threads) t.join();
    for (const std::string& r : results) EXPECT_EQ(r, "");
    const HANDLE tracked = tracked_process();
    ASSERT_NE(tracked, nullptr);
    EXPECT_EQ(pids_named(file_name_of(core)), std::vector<DWORD>{GetProcessId(tracked)});
}

// What a child started with plain handle inheritance reports on its standard error:
// the control that shows the probe would see a leaked handle.
std::string stderr_of_inheriting_child(const std::wstring& program, const std::wstring& argument) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &inherit, 0);
    const OwnedHandle read_end(read);
    OwnedHandle write_end(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write;
    std::wstring line = L"\"" + program + L"\" " + argument;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &created)) {
        return {};
    }
    const OwnedHandle process(created.hProcess), thread(created.hThread);
    write_end.reset();
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    // The argument line itself holds "handle=": wait for the report's own line.
    while (out.find("\nhandle=") == std::string::npos && ReadFile(read, buffer, sizeof buffer, &got, nullptr)) {
        out.append(buffer, got);
    }
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), 10000);
    return out;
}

TEST_F(CoreProcessTest, NoOtherHandleOfTheServiceLeaksIntoTheCore) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const OwnedHandle inheritable(CreateEventW(&inherit, TRUE, FALSE, nullptr));
    const std::wstring probe =
        L"--probe-handle=" + std::to_wstring(reinterpret_cast<std::uintptr_t>(inheritable.get()));
    const std::string control = stderr_of_inheriting_child(core, probe);
    ASSERT_NE(control.find("\nhandle=open\n"), std::string::npos) << control;

    ASSERT_EQ(start(utf8(probe)), "");
    EXPECT_TRUE(wait_for_log([](const std::vector<std::string>& lines) { return has_line(lines, "handle=closed"); }));
    EXPECT_FALSE(has_line(lines_since_marker(), "handle=open"));
}

TEST_F(CoreProcessTest, NulInsideArgOrHomeDirIsRefusedAndTheCoreKept) {
    ASSERT_EQ(start("x"), "");
    const DWORD tracked = GetProcessId(tracked_process());
    EXPECT_EQ(start(std::string("a\0PATH=C:\\evil", 14)), "Invalid arg: it contains a NUL character");
    EXPECT_EQ(start("x", std::string("a\0PATH=C:\\evil", 14)), "Invalid home_dir: it contains a NUL character");
    EXPECT_TRUE(has_line(lines_since_marker(), "Invalid home_dir: it contains a NUL character"));
    EXPECT_EQ(GetProcessId(tracked_process()), tracked);
}

// The core is in a job that ends with the service's process: a service that dies, by
// any means, leaves no core behind to run untracked beside the next one.
TEST_F(CoreProcessTest, TheCoreEndsWithTheServiceProcess) {
    const Child service = spawn(program_directory() + L"core_job_holder.exe", L"\"" + core + L"\"");
    ASSERT_TRUE(service.process);
    const std::wstring name = file_name_of(core);
    bool running = false;
    for (int i = 0; i < 200 && !running; ++i) {
        running = !pids_named(name).empty();
        if (!running) Sleep(100);
    }
    ASSERT_TRUE(running) << "the holder never started its core";
    terminate(service);
    bool gone = false;
    for (int i = 0; i < 20 && !gone; ++i) {  // a second at most
        gone = pids_named(name).empty();
        if (!gone) Sleep(50);
    }
    EXPECT_TRUE(gone) << "the core outlived the service's process";
}

}  // namespace
}  // namespace orvik
