#pragma once
// pidfd_open through the system call: Debian 12's <sys/pidfd.h> declares it without C
// linkage, so C++ cannot link against glibc's.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace orvik {

inline int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace orvik
