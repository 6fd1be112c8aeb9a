#pragma once
// Raising a named process to above-normal priority, or returning it to normal, on
// Linux: nice -5 or 0 on every thread, since setpriority changes one thread only. Only
// the core's processes are changed (core_scope.h): the service's rights are not lent to
// any program that bears the core's name.
// Processes are found under a proc root (/proc for real), so that the cases a live
// system rarely shows (an unreadable exe link, odd command lines, kernel threads) are
// tested on a fake tree; the one call that changes something is passed in as well.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvik {

// The nice values of the two levels.
inline constexpr int kAboveNormalNice = -5;
inline constexpr int kNormalNice = 0;

// The base name that the target of a /proc/PID/exe link gives. A deleted file reads
// "PATH (deleted)": the suffix is dropped, the process still runs that program. A
// memfd reads "/memfd:NAME (deleted)", which names no file: empty, so that the command
// line is asked instead.
std::string exe_link_base_name(std::string_view target);

// The base name of argv[0] in the contents of /proc/PID/cmdline (arguments separated
// by NULs); empty for the empty command line of a kernel thread or a zombie.
std::string argv0_base_name(std::string_view cmdline);

// The name a process is matched by, read through `process_dir` (an open /proc/PID):
// the exe link's base name when it can be read and names a file, else argv[0]'s. Never
// `comm`, which the kernel cuts at 15 bytes. Empty when neither tells.
std::string process_executable_name(int process_dir);

// Sets the nice value of one thread; the errno of a failure.
using SetThreadNice = std::function<std::expected<void, int>(pid_t tid, int nice)>;

// setpriority(PRIO_PROCESS, tid, nice).
std::expected<void, int> set_thread_nice(pid_t tid, int nice);

// Whether a process (open on `process_dir`, /proc/PID below `proc_root`) may be changed.
using InScope = std::function<bool(int proc_root, int process_dir, pid_t pid)>;

// set_process_priority (core_operations.h) over the processes under `proc_root` that
// match the name and are in scope; a matching process out of scope counts as absent.
std::string set_process_priority_in(const std::filesystem::path& proc_root, const SetThreadNice& set_nice,
                                    const InScope& in_scope, const std::string& process_name, bool enable);

}  // namespace orvik
