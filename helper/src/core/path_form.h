#pragma once
// Which path texts may name a core: local files only. A remote path would have the
// service (LocalSystem) log on to, and run code from, a server of the caller's choice;
// a device or a named pipe is not a file at all, and a pipe server could impersonate
// the service. Decided on the text alone, before anything is opened.
#include <array>
#include <cstddef>
#include <string_view>

namespace orvik {

namespace path_form_detail {

inline bool separator(wchar_t c) { return c == L'\\' || c == L'/'; }

inline bool ascii_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

inline wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// "X:\" at the start of `rest`.
inline bool drive_root(std::wstring_view rest) {
    return rest.size() >= 3 && ascii_letter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
}

// The last component names a DOS device ("NUL", "con.txt", "COM1 "): Windows opens the
// device whatever directory precedes it.
inline bool names_dos_device(std::wstring_view path) {
    if (path.ends_with(L':')) path.remove_suffix(1);  // "NUL:" is the device too
    std::size_t start = path.size();
    while (start > 0 && !separator(path[start - 1]) && path[start - 1] != L':') --start;
    std::wstring_view base = path.substr(start);
    base = base.substr(0, base.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
    const auto equals = [](std::wstring_view text, std::wstring_view name) {
        if (text.size() != name.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (upper(text[i]) != name[i]) return false;
        }
        return true;
    };
    constexpr std::array<std::wstring_view, 6> plain{L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const std::wstring_view name : plain) {
        if (equals(base, name)) return true;
    }
    // COM1 to COM9, LPT1 to LPT9.
    if (base.size() != 4 || base[3] < L'1' || base[3] > L'9') return false;
    return equals(base.substr(0, 3), L"COM") || equals(base.substr(0, 3), L"LPT");
}

}  // namespace path_form_detail

// True for a drive-letter path (absolute, drive-relative or relative) and for the
// "\\?\X:\" and "\??\X:\" forms of one; false for UNC paths ("\\server\share",
// "//server", "\\?\UNC\..."), the device namespaces ("\\.\", "\\?\GLOBALROOT",
// "\\?\Volume{...}") and DOS device names.
inline bool names_local_file(std::wstring_view path) {
    using namespace path_form_detail;
    if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
        return path.starts_with(L"\\\\?\\") && drive_root(path.substr(4)) && !names_dos_device(path);
    }
    if (path.starts_with(L"\\??\\")) return drive_root(path.substr(4)) && !names_dos_device(path);
    return !names_dos_device(path);
}

}  // namespace orvik
