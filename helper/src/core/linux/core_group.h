#pragma once
// What holds the core and everything it starts together, so that a stop ends them all
// at once: a cgroup of its own below the service's (cgroup v2), or, where none can be
// made, a process group of its own with the service as the child subreaper, so that
// what leaves the group (setsid) is still found as the service's child.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace orvik {

enum class GroupChoice {
    automatic,      // a cgroup when one can be made and written, else a process group
    process_group,  // always a process group
};

struct CoreGroup {
    std::string cgroup_dir;   // empty: a process group led by the core
    std::string cgroup_path;  // the same as /proc/PID/cgroup names it ("/…/orvik-core")
    UniqueFd cgroup_fd;       // the cgroup's folder, for CLONE_INTO_CGROUP
    UniqueFd procs_fd;        // its cgroup.procs: the child joins itself by writing "0"
    bool is_cgroup() const { return !cgroup_dir.empty(); }
};

// The folder of the service's own cgroup: the cgroup2 mount of /proc/self/mountinfo
// joined with the "0::" path of /proc/self/cgroup. Nothing without cgroup v2.
std::optional<std::string> service_cgroup_dir();

// A cgroup `name` below the service's own, made, or taken over from an earlier service
// (whatever that left there is killed), and opened for joining and killing; else why it
// could not be, one line. Empty on return.
std::expected<CoreGroup, std::string> make_cgroup(const std::string& name);

// The group for the next core: the cgroup `cgroup_name` when the choice allows one and
// it can be made, else a process group, which makes the service a child subreaper. The
// first cgroup that cannot be made is logged, with its reason, once per process. The
// errno of a subreaper that could not be set: then no core may start, since what it
// leaves behind would escape the stop.
std::expected<CoreGroup, int> new_core_group(GroupChoice choice, const std::string& cgroup_name);

// SIGKILL to every member: cgroup.kill, or killpg of the group the core leads. The
// core is the caller's unreaped child, so its pid (the group's id) is not reused.
void kill_group(const CoreGroup& group, pid_t core);

// After the core is reaped: waits (bounded) until a cgroup is empty and removes it; then
// ends and reaps every child of the service outside the service's own process group
// (what the core left behind, reparented to the subreaper), until none is left
// (bounded). The service itself starts no child outside its own group.
void settle_group(CoreGroup& group);

}  // namespace orvik
