#pragma once
// A file a command run as root makes for the user who asked for it through pkexec.
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>

#include "support/unique_fd.h"

namespace orvik {

struct CallerIds {
    uid_t uid;
    gid_t gid;
};

// The user pkexec ran this for (its PKEXEC_UID, a decimal uid, and that user's primary
// group); nothing when it is unset. An unreadable value or an unknown user is an error.
std::expected<std::optional<CallerIds>, std::string> pkexec_caller(const std::optional<std::string>& pkexec_uid);

// open(path, flags, mode) with `caller`'s rights when there is one (the file system's
// ids of this thread, set back after): the kernel checks the folders as that user's,
// and a new file is theirs. Yields the descriptor, or the errno.
std::expected<UniqueFd, int> open_as_caller(const std::string& path, int flags, mode_t mode,
                                            const std::optional<CallerIds>& caller);

}  // namespace orvik
