// version_probe FILE: the version resource of FILE as Windows reads it for Explorer and
// installers (GetFileVersionInfoW, VerQueryValueW), one "Name=value" line each, for the
// release tests to compare.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf16.h"

namespace {

void print_line(std::string_view name, std::string_view value) {
    // A string_view need not end in a null, so both texts are printed with an explicit length;
    // printf takes that length as an int, hence the casts.
    std::printf("%.*s=%.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()),
                value.data());
}

std::string fixed_version(DWORD most, DWORD least) {
    return std::to_string(HIWORD(most)) + "." + std::to_string(LOWORD(most)) + "." + std::to_string(HIWORD(least)) +
           "." + std::to_string(LOWORD(least));
}

// The first translation the resource lists, as the "\StringFileInfo\llllcccc" block name.
std::wstring string_block(const std::vector<char>& info) {
    struct Translation {
        WORD language;
        WORD code_page;
    };
    void* found = nullptr;
    UINT size = 0;
    // At least one whole language and code page pair must be present before it is read below. The
    // empty string returned otherwise makes wmain skip the named strings.
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &found, &size) || size < sizeof(Translation))
        return L"";
    const auto* t = static_cast<const Translation*>(found);
    wchar_t name[64];
    // Each number becomes four hex digits: language 0x0409 with code page 0x04b0 gives
    // "\StringFileInfo\040904b0\". The closing backslash lets wmain append a string name directly.
    std::swprintf(name, 64, L"\\StringFileInfo\\%04x%04x\\", t->language, t->code_page);
    return name;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: version_probe FILE\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    std::vector<char> info(size);
    // A size of 0 already means failure, so the second call is then skipped and GetLastError still
    // tells of the first.
    if (size == 0 || !GetFileVersionInfoW(argv[1], 0, size, info.data())) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    void* found = nullptr;
    UINT length = 0;
    // The root block holds the binary version numbers, which are separate from the strings printed
    // below and may differ from them. Without it the two Fixed lines are left out and the run goes
    // on.
    if (VerQueryValueW(info.data(), L"\\", &found, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(found);
        print_line("FixedFileVersion", fixed_version(fixed->dwFileVersionMS, fixed->dwFileVersionLS));
        print_line("FixedProductVersion", fixed_version(fixed->dwProductVersionMS, fixed->dwProductVersionLS));
    }
    const std::wstring block = string_block(info);
    for (const wchar_t* name : {L"FileDescription", L"FileVersion", L"InternalName", L"OriginalFilename",
                                L"ProductName", L"ProductVersion"}) {
        // A string that the resource lacks or leaves empty prints no line and is not an error. For
        // string values `length` counts characters, not bytes, so it can size the view below as it
        // is.
        if (block.empty() || !VerQueryValueW(info.data(), (block + name).c_str(), &found, &length) || length == 0)
            continue;
        std::wstring_view value(static_cast<const wchar_t*>(found), length);
        value = value.substr(0, value.find(L'\0'));  // length may count the null
        print_line(orvik::utf16_to_utf8(std::wstring_view(name)).value_or("?"),
                   orvik::utf16_to_utf8(value).value_or("?"));
    }
    return 0;
}
