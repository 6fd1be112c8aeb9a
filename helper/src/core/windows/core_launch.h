#pragma once
// Creates the core process from a verified file: one argument, the environment with
// SAFE_PATHS and without the service's key, standard error into a new pipe whose write
// end is the only handle the core inherits besides copies of the service's standard
// input and output. The process is created suspended from the path the verified handle
// resolved to, and runs only once its image is confirmed to be that very file.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/core_calls.h"
#include "core/windows/verify_core.h"
#include "support/win_handle.h"

namespace orvik {

struct CoreProcess {
    // Kill on close: when the service's process ends, however it ends, the core ends.
    OwnedHandle job;
    OwnedHandle process;  // full access, as process creation returns it
    OwnedHandle thread;   // the primary thread
};

struct LaunchedCore {
    CoreProcess core;
    OwnedHandle stderr_read;  // for the forwarder
};

struct OsVersion {
    DWORD major = 0, minor = 0, build = 0;
};

// The image-load policy of the core, for a Windows that has it (10, build 10586 on):
// DLLs from System32 before the core's own folder, none from a remote share and none
// of low integrity. Earlier versions do not know these flags.
std::optional<DWORD64> core_mitigation_policy(OsVersion version);

// The quoted program path, a blank, and `arg` as exactly one argument.
std::wstring core_command_line(std::wstring_view program, std::wstring_view arg);

// `safe_paths` absent: SAFE_PATHS passes on as inherited. Yields the failure text: the
// I/O error text of a step that failed, or the confirmation failure of
// unconfirmed_core_text; a process created but not confirmed has been terminated and
// waited for.
std::expected<LaunchedCore, std::string> launch_core(const VerifiedCoreFile& file, std::wstring_view arg,
                                                     const std::optional<std::wstring>& safe_paths, CoreCalls& calls);

// "Failed to confirm that the started core is the verified file: " and the request's
// path; for an identity that could not be read, ": " and its I/O error text follow.
std::string unconfirmed_core_text(std::string_view path, std::optional<DWORD> error);

}  // namespace orvik
