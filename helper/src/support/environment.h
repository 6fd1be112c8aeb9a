#pragma once
#include <optional>
#include <string>

namespace orvik {

// The process environment variable `name` as UTF-8 text; nothing when it is unset or
// its value is not Unicode (on Windows it is read through the wide API, where an
// unpaired surrogate is not Unicode; elsewhere the bytes must be valid UTF-8).
std::optional<std::string> read_environment_utf8(const std::string& name);

// Removes the process environment variable `name` (on Windows in any letter case, as
// names compare there); nothing happens when it is unset.
void remove_environment(const std::string& name);

}  // namespace orvik
