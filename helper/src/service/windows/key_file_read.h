#pragma once
// The key install and the service take from a file or from standard input, so that it
// never sits on a command line. The file calls behind KeyFileApi, so that the exact
// sequence is checked against a recording fake: Wine follows a Unix symbolic link even
// with FILE_FLAG_OPEN_REPARSE_POINT, where Windows opens the link itself and reports
// FILE_ATTRIBUTE_REPARSE_POINT, which is refused here.
#include <windows.h>

#include <expected>
#include <span>
#include <string>

#include "support/admin_only.h"

namespace orvik {

class KeyFileApi {
public:
    virtual ~KeyFileApi() = default;
    // CreateFileW for GENERIC_READ and READ_CONTROL, sharing read only, OPEN_EXISTING,
    // FILE_FLAG_OPEN_REPARSE_POINT: the object at `path` itself, never what it points to.
    virtual std::expected<HANDLE, DWORD> open(const std::wstring& path) = 0;
    virtual std::expected<BY_HANDLE_FILE_INFORMATION, DWORD> information(HANDLE file) = 0;
    virtual DWORD file_type(HANDLE file) = 0;  // GetFileType
    virtual std::expected<ObjectSecurity, DWORD> security(HANDLE file) = 0;
    // ReadFile up to the end (a pipe's writer closing is its end), at most `limit` bytes
    // and one more, to tell that there was more.
    virtual std::expected<std::string, DWORD> read(HANDLE file, std::size_t limit) = 0;
    virtual void close(HANDLE file) = 0;
};

KeyFileApi& system_key_file_api();

// The whole content of the regular file at `path` (at most kMaxKeyFileBytes), which
// only the `readers` SIDs may read or change (its owner among them). The error says why
// not, without the path or any content.
std::expected<std::string, std::string> read_private_key_file(const std::wstring& path,
                                                              std::span<const std::string> readers, KeyFileApi& api);

// Everything `handle` holds up to its end (standard input), at most kMaxKeyFileBytes.
std::expected<std::string, std::string> read_key_stream(HANDLE handle, KeyFileApi& api);

}  // namespace orvik
