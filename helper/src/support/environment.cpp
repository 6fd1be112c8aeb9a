/*
 * Reads and removes process environment variables, with UTF-8 on the caller's side. Windows goes
 * through the wide API and converts both ways; elsewhere the bytes are used as they are once
 * checked.
 */
#include "support/environment.h"

#ifdef _WIN32
#include <windows.h>

#include "support/utf16.h"
#else
#include <cstdlib>

#include "support/utf8.h"
#endif

namespace orvik {

#ifdef _WIN32
std::optional<std::string> read_environment_utf8(const std::string& name) {
    const std::wstring wname = utf8_to_utf16<wchar_t>(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // A result of 0 means either unset or empty, and only the last error tells them apart, so
        // a stale code must be cleared first.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set and empty
        }
        // On success n excludes the terminator: 255 characters fit the first buffer, while 256
        // give n = 257 and another round. Looping also covers a value that grows between calls.
        if (n < value.size()) {
            value.resize(n);
            return utf16_to_utf8(std::wstring_view(value));
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

void remove_environment(const std::string& name) {
    SetEnvironmentVariableW(utf8_to_utf16<wchar_t>(name).c_str(), nullptr);
}
#else
std::optional<std::string> read_environment_utf8(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

void remove_environment(const std::string& name) { unsetenv(name.c_str()); }
#endif

}  // namespace orvik
