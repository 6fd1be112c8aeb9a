/*
 * Builds the block of NUL-terminated NAME=VALUE strings that a child process is started with. The
 * running process's variables are copied into strings, filtered by name, joined by a fresh
 * SAFE_PATHS when one is given, sorted and then run together. The filter and the sort share one
 * ordinal comparison without case.
 */
#include "core/windows/environment_block.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace orvik {
namespace {

// The name part of "NAME=VALUE". Entries of the per-drive directories ("=C:=C:\x")
// start with '=', which belongs to their name.
std::wstring_view name_of(std::wstring_view entry) {
    // The search starts at index 1 to step over a leading '=': "=C:=C:\x" yields "=C:". An entry
    // with no later '=' counts as all name.
    const auto eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring_view::npos ? entry.size() : eq);
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

std::vector<std::wstring> current_entries() {
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    // Steps over the entry just copied and its NUL; the empty string that ends the block stops the
    // loop.
    for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += entries.back().size() + 1) {
        entries.emplace_back(p);
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace

std::wstring core_environment_block(const std::optional<std::wstring>& safe_paths) {
    constexpr std::wstring_view key = L"HELPER_AUTH_KEY", directory = L"SAFE_PATHS";
    std::vector<std::wstring> entries = current_entries();
    // Without safe_paths an inherited SAFE_PATHS stays; with it, every old one must go before the
    // push, or the block would hold two.
    std::erase_if(entries, [&](const std::wstring& e) {
        const std::wstring_view name = name_of(e);
        return compare_names(name, key) == CSTR_EQUAL || (safe_paths && compare_names(name, directory) == CSTR_EQUAL);
    });
    if (safe_paths) entries.push_back(std::wstring(directory) + L"=" + *safe_paths);
    // Stable, so entries whose names compare equal keep their inherited order.
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const std::wstring& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace orvik
