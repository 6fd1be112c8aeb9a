#pragma once
// The Windows side of the administrators-only rule: reading a handle's owner and access
// list, holding the folders above a path, and the SIDs that may change a program the
// service runs.
#include <windows.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/admin_only.h"
#include "support/win_handle.h"

namespace orvik {

// GetSecurityInfo (owner and access list), each SID in its string form.
std::expected<ObjectSecurity, DWORD> read_object_security(HANDLE object);

// A folder opened with FILE_FLAG_BACKUP_SEMANTICS to list it and for its security,
// sharing read and write but not delete, so that it cannot be renamed or removed while
// the handle is open.
std::expected<OwnedHandle, DWORD> open_held_folder(const std::wstring& path);

// The folders above a full path ("\\?\C:\a\b\x.exe" gives "\\?\C:\", "\\?\C:\a",
// "\\?\C:\a\b"), the root first; each but the root without a trailing backslash.
std::vector<std::wstring> folders_above(std::wstring_view path);

// SYSTEM, Administrators, TrustedInstaller and the owner of the system folder: whoever
// owns System32 already changes every DLL a service loads (under Wine the Wine user owns
// every file, and every process runs as that user). With `own_user`, this process's own
// user too: the running service's (LocalSystem on Windows), never an installing
// administrator's, whose unelevated processes share that user.
std::vector<std::string> trusted_sids(bool own_user);

// The SID of this process's user, in its string form.
std::optional<std::string> process_user_sid();

// Nothing when `path` and every folder above it can be changed only by `trusted`;
// else why, naming the object. Opens the file for its security only; the folders are
// those of the path it resolves to.
std::optional<std::string> unprotected_placement(const std::wstring& path, std::span<const std::string> trusted);

}  // namespace orvik
