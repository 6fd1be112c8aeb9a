#include "core/linux/process_priority.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/core_operations.h"
#include "core/linux/core_scope.h"
#include "core/output_log.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// The naming and thread rules, over every process: which processes are the core's is
// tested below and with real cores (core_start_test.cpp).
const InScope kAnyProcess = [](int, int, pid_t) { return true; };

std::string set_any_process(const std::string& name, bool enable) {
    return set_process_priority_in("/proc", set_thread_nice, kAnyProcess, name, enable);
}

// A process of the test program under a name of the test's choosing, ended by its id.
class Child {
public:
    Child(const fs::path& program) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0) return;
        if (::pipe2(from_child, O_CLOEXEC) != 0) {
            ::close(to_child[0]), ::close(to_child[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        const std::string path = program.string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]), ::close(from_child[1]);
        stdin_.reset(to_child[1]), stdout_.reset(from_child[0]);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Waits (at most 20 s) for the byte that says all three threads run.
    bool ready() const {
        if (pid_ <= 0) return false;
        pollfd p{stdout_.get(), POLLIN, 0};
        char byte = 0;
        return ::poll(&p, 1, 20'000) == 1 && ::read(stdout_.get(), &byte, 1) == 1 && byte == 'r';
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    UniqueFd stdin_;
    UniqueFd stdout_;
};

std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> tids;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
        tids.push_back(std::stoi(entry.path().filename().string()));
    return tids;
}

std::optional<int> nice_of(pid_t tid) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) return std::nullopt;
    return nice;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string changed_line(const std::string& name, pid_t pid, std::string_view level) {
    return "Set priority for " + name + " (PID: " + std::to_string(pid) + ") to " + std::string(level);
}

// One process of a fake proc tree. Absent fields are absent files.
struct FakeProcess {
    pid_t pid;
    std::optional<std::string> exe;      // the link's target
    std::optional<std::string> cmdline;  // the file's contents
    std::vector<pid_t> tids;             // task/ entries; none: the PID itself
};

// The thread calls a fake tree's processes receive, and the errno each TID answers.
struct RecordingSetter {
    std::map<pid_t, int> errors;
    std::vector<std::pair<pid_t, int>> calls;
    std::function<void(pid_t)> on_call;  // runs before each answer

    SetThreadNice as_function() {
        return [this](pid_t tid, int nice) -> std::expected<void, int> {
            calls.emplace_back(tid, nice);
            if (on_call) on_call(tid);
            if (const auto it = errors.find(tid); it != errors.end()) return std::unexpected(it->second);
            return {};
        };
    }
    std::vector<pid_t> tids() const {
        std::vector<pid_t> t;
        for (const auto& [tid, nice] : calls) t.push_back(tid);
        std::sort(t.begin(), t.end());
        return t;
    }
};

// A scratch folder holding a fake proc tree and copies of the test program; the log's
// lines since the test began.
class LinuxPriority : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "linux_priority_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        proc = scratch / "proc";
        fs::create_directory(proc);
        marker = "-- test marker " + std::to_string(::getpid()) + " " +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        push_log(marker);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    std::vector<std::string> log_lines() const {
        const std::string all = log_snapshot();
        const auto at = all.rfind(marker + "\n");
        std::vector<std::string> lines;
        if (at == all.npos) return lines;
        std::size_t start = at + marker.size() + 1;
        while (start <= all.size()) {
            const std::size_t end = std::min(all.find('\n', start), all.size());
            lines.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // A copy of the test program named `name` (unique to this test process).
    fs::path program_named(const std::string& name) const {
        const fs::path copy = scratch / name;
        fs::copy_file(PROCESS_PRIORITY_THREADS, copy);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
    }
    // Longer than comm's 15 bytes, and unique to this test process within them.
    static std::string long_name() { return "prio" + std::to_string(::getpid()) + "_three_threads_program"; }

    void add(const FakeProcess& p) const {
        const fs::path dir = proc / std::to_string(p.pid);
        fs::create_directories(dir / "task");
        if (p.exe) fs::create_symlink(*p.exe, dir / "exe");
        if (p.cmdline) write_file(dir / "cmdline", *p.cmdline);
        for (const pid_t tid : p.tids.empty() ? std::vector<pid_t>{p.pid} : p.tids)
            fs::create_directory(dir / "task" / std::to_string(tid));
    }
    std::string set_in_fake(RecordingSetter& setter, const std::string& name, bool enable = true) const {
        return set_process_priority_in(proc, setter.as_function(), kAnyProcess, name, enable);
    }

    fs::path scratch;
    fs::path proc;
    std::string marker;
};

// Real processes, through /proc.

TEST_F(LinuxPriority, EveryThreadOfEveryInstanceIsRaisedAndReturnedToNormal) {
    const std::string name = long_name();
    const fs::path program = program_named(name);
    const Child first(program), second(program);
    ASSERT_TRUE(first.ready());
    ASSERT_TRUE(second.ready());
    const Child* const children[] = {&first, &second};
    for (const Child* c : children) ASSERT_EQ(threads_of(c->pid()).size(), 3u);

    for (const auto& [enable, nice, level] :
         {std::tuple{true, kAboveNormalNice, "above normal"}, std::tuple{false, kNormalNice, "normal"},
          std::tuple{false, kNormalNice, "normal"}}) {  // again: set, logged
        push_log(marker);
        EXPECT_EQ(set_any_process(name, enable), "");
        EXPECT_EQ(sorted(log_lines()),
                  sorted({changed_line(name, first.pid(), level), changed_line(name, second.pid(), level)}));
        for (const Child* c : children) {
            for (const pid_t tid : threads_of(c->pid())) EXPECT_EQ(nice_of(tid), nice) << "thread " << tid;
        }
    }
}

TEST_F(LinuxPriority, ANameLongerThanCommMatchesInFullOnly) {
    const std::string name = long_name();
    const Child child(program_named(name));
    ASSERT_TRUE(child.ready());
    const std::string cut = name.substr(0, 15);
    ASSERT_EQ(read_file("/proc/" + std::to_string(child.pid()) + "/comm"), cut + "\n");

    EXPECT_EQ(set_any_process(cut, true), "Process " + cut + " not found");
    EXPECT_EQ(nice_of(child.pid()), kNormalNice);
    EXPECT_EQ(set_any_process(name, true), "");
    EXPECT_EQ(log_lines(), std::vector<std::string>{changed_line(name, child.pid(), "above normal")});
    EXPECT_EQ(nice_of(child.pid()), kAboveNormalNice);
}

TEST_F(LinuxPriority, AProgramDeletedWhileItRunsStillMatches) {
    const std::string name = long_name();
    const fs::path program = program_named(name);
    const Child child(program);
    ASSERT_TRUE(child.ready());
    fs::remove(program);
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe"), program.string() + " (deleted)");

    EXPECT_EQ(set_any_process(name, true), "");
    EXPECT_EQ(log_lines(), std::vector<std::string>{changed_line(name, child.pid(), "above normal")});
    EXPECT_EQ(nice_of(child.pid()), kAboveNormalNice);
}

TEST_F(LinuxPriority, CapitalsMatchAndTheLogNamesTheRequest) {
    const std::string name = long_name();
    const Child child(program_named(name));
    ASSERT_TRUE(child.ready());
    std::string upper = name;
    for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;

    EXPECT_EQ(set_any_process(upper, true), "");
    EXPECT_EQ(log_lines(), std::vector<std::string>{changed_line(upper, child.pid(), "above normal")});
    for (const pid_t tid : threads_of(child.pid())) EXPECT_EQ(nice_of(tid), kAboveNormalNice);
}

TEST_F(LinuxPriority, NamesThatMatchNothingAnswerNotFound) {
    const std::string name = long_name();
    const Child child(program_named(name));
    ASSERT_TRUE(child.ready());
    for (const std::string& wanted : {name + "x", name.substr(1), " " + name, std::string()}) {
        EXPECT_EQ(set_any_process(wanted, true), "Process " + wanted + " not found");
    }
    EXPECT_TRUE(log_lines().empty());
    for (const pid_t tid : threads_of(child.pid())) EXPECT_EQ(nice_of(tid), kNormalNice);
}

// The name a process is matched by, from a fake tree's exe link and cmdline.

TEST_F(LinuxPriority, TheNameComesFromTheExeLinkElseFromArgvZero) {
    struct Case {
        const char* what;
        std::optional<std::string> exe, cmdline;
        std::vector<std::string> matching, not_matching;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"exe link over cmdline", "/usr/bin/core", "other\0"s, {"core"}, {"other", "/usr/bin/core"}},
        {"exe unreadable: argv[0]'s base name",
         std::nullopt,
         "/opt/app/core\0--flag\0/usr/bin/other\0"s,
         {"core"},
         {"other", "--flag", "app"}},
        {"a rewritten command line without NULs", std::nullopt, "core: worker"s, {"core: worker"}, {"core"}},
        {"a long path", "/" + std::string(3000, 'd') + "/core", std::nullopt, {"core"}, {}},
        {"a deleted file", "/usr/bin/core (deleted)", std::nullopt, {"core"}, {"core (deleted)"}},
        {"a memfd names no file: argv[0]",
         "/memfd:core (deleted)",
         "/opt/sample_core\0x\0"s,
         {"sample_core"},
         {"core", "memfd:core"}},
        {"a kernel thread: no exe, empty cmdline", std::nullopt, ""s, {}, {"", "kthreadd"}},
        {"neither readable", std::nullopt, std::nullopt, {}, {""}},
        {"argv[0] ending in a slash", std::nullopt, "/opt/core/\0"s, {}, {"core", ""}},
        {"argv[0] too long to be a name", std::nullopt, std::string(70'000, 'x') + "/core\0"s, {}, {"core"}},
    };
    pid_t pid = 100;
    for (const Case& c : cases) {
        add({++pid, c.exe, c.cmdline, {}});
        write_file(proc / std::to_string(pid) / "comm", "kthreadd\n");  // never asked
        for (const std::string& wanted : c.matching) {
            RecordingSetter setter;
            EXPECT_EQ(set_in_fake(setter, wanted), "") << c.what << ": " << wanted;
            EXPECT_EQ(setter.tids(), std::vector<pid_t>{pid}) << c.what << ": " << wanted;
        }
        for (const std::string& wanted : c.not_matching) {
            RecordingSetter setter;
            EXPECT_EQ(set_in_fake(setter, wanted), "Process " + wanted + " not found") << c.what << ": " << wanted;
            EXPECT_TRUE(setter.calls.empty()) << c.what << ": " << wanted;
        }
        fs::remove_all(proc / std::to_string(pid));
    }
}

TEST_F(LinuxPriority, NameFoldingIsAsciiLettersOnly) {
    struct Case {
        std::string exe_name, wanted;
        bool match;
    };
    const Case cases[] = {
        {"core", "core", true},
        {"core", "CORE", true},
        {"Core_Main", "cORE_mAIN", true},
        {"core", "core.exe", false},
        {"core.exe", "core", false},
        {"core", " core", false},
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", false},  // e-acute against E-acute: not folded
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9", true},
        {"[x", "{x", false},  // the neighbours of the letter ranges stay apart
        {"@x", "`x", false},
    };
    for (const Case& c : cases) {
        add({500, "/usr/bin/" + c.exe_name, std::nullopt, {}});
        RecordingSetter setter;
        EXPECT_EQ(set_in_fake(setter, c.wanted), c.match ? "" : "Process " + c.wanted + " not found")
            << c.exe_name << " / " << c.wanted;
        EXPECT_EQ(setter.calls.size(), c.match ? 1u : 0u) << c.exe_name << " / " << c.wanted;
        fs::remove_all(proc / "500");
    }
}

TEST_F(LinuxPriority, OnlyNumericEntriesAreProcesses) {
    add({7, "/usr/bin/core", std::nullopt, {}});
    fs::create_symlink("7", proc / "self");
    fs::create_directories(proc / "7x" / "task" / "8");
    fs::create_symlink("/usr/bin/core", proc / "7x" / "exe");
    RecordingSetter setter;
    EXPECT_EQ(set_in_fake(setter, "core"), "");
    EXPECT_EQ(setter.tids(), std::vector<pid_t>{7});
}

// Threads, failures and answers, on a fake tree.

TEST_F(LinuxPriority, EveryThreadGetsTheLevelsNiceValue) {
    add({10, "/usr/bin/core", std::nullopt, {10, 11, 12}});
    for (const auto& [enable, nice, level] :
         {std::tuple{true, kAboveNormalNice, "above normal"}, std::tuple{false, kNormalNice, "normal"}}) {
        RecordingSetter setter;
        push_log(marker);
        EXPECT_EQ(set_in_fake(setter, "core", enable), "");
        std::sort(setter.calls.begin(), setter.calls.end());
        EXPECT_EQ(setter.calls, (std::vector<std::pair<pid_t, int>>{{10, nice}, {11, nice}, {12, nice}}));
        EXPECT_EQ(log_lines(), std::vector<std::string>{changed_line("core", 10, level)});
    }
}

TEST_F(LinuxPriority, AThreadStartedDuringTheWalkIsSetToo) {
    add({10, "/usr/bin/core", std::nullopt, {10}});
    RecordingSetter setter;
    setter.on_call = [this](pid_t tid) {
        if (tid == 10) fs::create_directory(proc / "10" / "task" / "11");
    };
    EXPECT_EQ(set_in_fake(setter, "core"), "");
    EXPECT_EQ(setter.tids(), (std::vector<pid_t>{10, 11}));

    // One that never stops starting threads ends the walk after a bounded number of passes.
    RecordingSetter endless;
    endless.on_call = [this](pid_t tid) { fs::create_directory(proc / "10" / "task" / std::to_string(tid + 100)); };
    EXPECT_EQ(set_in_fake(endless, "core"), "");
    EXPECT_GT(endless.calls.size(), 2u);
    EXPECT_LT(endless.calls.size(), 100u);
}

TEST_F(LinuxPriority, EveryMatchIsTriedAndEachFailureLogged) {
    add({10, "/usr/bin/core", std::nullopt, {}});
    fs::remove_all(proc / "10" / "task");
    write_file(proc / "10" / "task", "");  // the task list cannot be opened
    add({20, "/usr/bin/core", std::nullopt, {20, 21}});
    add({30, "/usr/bin/core", std::nullopt, {30, 31}});
    add({40, "/usr/bin/core", std::nullopt, {40, 41}});  // ends while walked: quiet
    add({50, "/usr/bin/core", std::nullopt, {}});
    fs::remove_all(proc / "50" / "task");  // ended between listing and reading: quiet
    add({60, "/usr/bin/CORE", std::nullopt, {60, 61}});
    add({70, "/usr/bin/other", std::nullopt, {}});
    add({80, "/usr/bin/core", std::nullopt, {80, 81}});  // one thread ends: still changed
    RecordingSetter setter;
    setter.errors = {{21, EPERM}, {40, ESRCH}, {41, ESRCH}, {61, EACCES}, {81, ESRCH}};

    EXPECT_EQ(set_in_fake(setter, "core"), "");
    EXPECT_EQ(sorted(log_lines()), sorted({
                                       "Failed to open process 10: " + errno_text(ENOTDIR),
                                       "Failed to set priority for core: " + errno_text(EPERM),
                                       changed_line("core", 30, "above normal"),
                                       "Failed to set priority for core: " + errno_text(EACCES),
                                       changed_line("core", 80, "above normal"),
                                   }));
    EXPECT_EQ(setter.tids(), (std::vector<pid_t>{20, 21, 30, 31, 40, 41, 60, 61, 80, 81}));
}

TEST_F(LinuxPriority, MatchesThatAllFailOrEndAnswerNotFound) {
    add({20, "/usr/bin/core", std::nullopt, {20}});
    add({40, "/usr/bin/core", std::nullopt, {40}});
    RecordingSetter setter;
    setter.errors = {{20, EPERM}, {40, ESRCH}};
    EXPECT_EQ(set_in_fake(setter, "core", false), "Process core not found");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"Failed to set priority for core: " + errno_text(EPERM)});
}

TEST_F(LinuxPriority, AnUnreadableProcRootIsTheAnswerAndNotLogged) {
    RecordingSetter setter;
    EXPECT_EQ(set_process_priority_in(scratch / "absent", setter.as_function(), kAnyProcess, "core", true),
              "Failed to create snapshot: " + errno_text(ENOENT));
    write_file(scratch / "file", "");
    EXPECT_EQ(set_process_priority_in(scratch / "file", setter.as_function(), kAnyProcess, "core", true),
              "Failed to create snapshot: " + errno_text(ENOTDIR));
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(setter.calls.empty());
}

TEST_F(LinuxPriority, AnEmptyTreeIsNotFound) {
    RecordingSetter setter;
    EXPECT_EQ(set_in_fake(setter, "core"), "Process core not found");
}

TEST_F(LinuxPriority, BaseNamesOfExeLinksAndCommandLines) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> links[] = {
        {"/usr/bin/core", "core"},
        {"/usr/bin/core (deleted)", "core"},
        {"/usr/bin/core (deleted) (deleted)", "core (deleted)"},  // only the kernel's suffix
        {"/memfd:core (deleted)", ""},
        {"/memfd:core", ""},
        {"/opt/memfd:core", "memfd:core"},
        {"/", ""},
    };
    for (const auto& [target, name] : links) EXPECT_EQ(exe_link_base_name(target), name) << target;
    const std::pair<std::string, std::string> cmdlines[] = {
        {"/usr/bin/core\0-x\0"s, "core"},
        {"core\0"s, "core"},
        {"./core"s, "core"},
        {"-bash\0"s, "-bash"},
        {""s, ""},
        {"\0core\0"s, ""},
    };
    for (const auto& [cmdline, name] : cmdlines) EXPECT_EQ(argv0_base_name(cmdline), name) << cmdline;
}

// The core's processes in a fake tree: stat lines (with a command name that holds
// blanks and parentheses) and cgroup files.
TEST_F(LinuxPriority, TheCoresProcessesAreItsCgroupsElseItsDescendants) {
    struct Fake {
        pid_t pid, parent;
        std::string cgroup;
    };
    const std::vector<Fake> tree = {
        {100, 1, "/svc/orvik-core"},    // the core
        {101, 100, "/svc/orvik-core"},  // its child
        {102, 101, "/svc/orvik-core"},  // its grandchild
        {103, 1, "/svc/orvik-core"},    // left the core's descendants, still in its cgroup
        {200, 1, "/user.slice"},        // another program of the same name
        {201, 200, "/user.slice"},
    };
    for (const Fake& f : tree) {
        const fs::path dir = proc / std::to_string(f.pid);
        fs::create_directories(dir);
        write_file(dir / "stat", std::to_string(f.pid) + " (a (core) x) S " + std::to_string(f.parent) + " 1 1 0");
        write_file(dir / "cgroup", "1:name=systemd:/x\n0::" + f.cgroup + "\n");
    }
    struct Case {
        const char* name;
        CoreScope scope;
        std::vector<pid_t> in;
    };
    const std::vector<Case> cases = {
        {"a cgroup", {100, "/svc/orvik-core"}, {100, 101, 102, 103}},
        {"a process group: the core and its descendants", {100, ""}, {100, 101, 102}},
        {"a cgroup of another name", {100, "/svc/orvik-core-2"}, {}},
    };
    const int root = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    for (const Case& c : cases) {
        std::vector<pid_t> in;
        for (const Fake& f : tree) {
            const int dir = ::openat(root, std::to_string(f.pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (in_core_scope(root, dir, f.pid, c.scope)) in.push_back(f.pid);
            ::close(dir);
        }
        EXPECT_EQ(in, c.in) << c.name;
    }
    ::close(root);
}

}  // namespace
}  // namespace orvik
