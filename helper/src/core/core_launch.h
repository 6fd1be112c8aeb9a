#pragma once
// Creates the core process from a verified file: one argument, the environment with
// SAFE_PATHS, standard error into a new pipe whose write end is the only handle the
// core inherits besides copies of the service's standard input and output.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/verify_core.h"
#include "support/win_handle.h"

namespace orvik {

struct CoreProcess {
    OwnedHandle process;  // full access, as process creation returns it
    OwnedHandle thread;   // the primary thread
};

struct LaunchedCore {
    CoreProcess core;
    OwnedHandle stderr_read;  // for the forwarder
};

// The quoted program path, a blank, and `arg` as exactly one argument.
std::wstring core_command_line(std::wstring_view program, std::wstring_view arg);

// `safe_paths` absent: the environment passes on unchanged. Yields the Windows error
// code of the step that failed.
std::expected<LaunchedCore, DWORD> launch_core(const VerifiedCoreFile& file, std::wstring_view arg,
                                               const std::optional<std::wstring>& safe_paths);

}  // namespace orvik
