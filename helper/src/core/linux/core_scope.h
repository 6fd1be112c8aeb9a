#pragma once
// Which processes are the core's, for priority changes: those in the core's cgroup, or,
// without one, the tracked core and its descendants. A process elsewhere that merely
// bears the core's name (anyone may name a program so) is never the core's.
#include <sys/types.h>

#include <string>

namespace orvik {

struct CoreScope {
    pid_t core = 0;
    std::string cgroup_path;  // as /proc/PID/cgroup names it; empty: no cgroup
};

// Whether the process open on `process_dir` (/proc/PID, with `pid`) is the core's. The
// parent chain is read below `proc_root_fd` (bounded).
bool in_core_scope(int proc_root_fd, int process_dir, pid_t pid, const CoreScope& scope);

}  // namespace orvik
