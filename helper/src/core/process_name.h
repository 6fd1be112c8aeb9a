#pragma once
// How process priority control reads and matches executable names.
#include <string>
#include <string_view>

#include "support/ascii_case.h"
#include "support/utf16_lossy.h"

namespace orvik {

// The snapshot's fixed-size name field as UTF-8 (an unpaired surrogate becomes
// U+FFFD), ending at the first NUL. The walk reuses one entry, so units after the
// terminator may be left from a longer earlier name and must not count.
template <class Unit>
std::string decode_process_name(std::basic_string_view<Unit> field) {
    const auto end = field.find(Unit(0));
    return utf16_to_utf8_lossy(field.substr(0, end == field.npos ? field.size() : end));
}

// Equal byte for byte once A-Z are mapped to a-z on both sides; nothing is trimmed
// and no extension added, and non-ASCII letters must match exactly. An empty name
// matches nothing: the snapshot can list a process whose name is not yet known.
inline bool process_name_matches(std::string_view entry, std::string_view wanted) {
    return !entry.empty() && ascii_iequals(entry, wanted);
}

}  // namespace orvik
