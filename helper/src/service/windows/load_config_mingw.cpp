// helper.exe's load configuration (mingw-w64 only; MSVC's runtime has its own, and the
// link sets the flag there). DependentLoadFlags makes Windows 10 (1607 and later) look
// for the program's imported DLLs in System32 alone: bcrypt.dll and mswsock.dll are no
// KnownDLLs, and would otherwise be taken from helper.exe's own folder first. GNU ld
// 2.40 does not point the image's directory at this structure; a step after the link
// does (cmake/pe_point_load_config.py). Constant-initialised: the loader reads it
// before any code of the program runs.
#include <windows.h>

namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 system32_only() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof config;
    // DependentLoadFlags; mingw-w64 10's header still calls the field Reserved1.
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}

}  // namespace

extern "C" {
extern const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = system32_only();
}
