#ifndef WAYGLASS_LINUX_KIOSLAVERC_TEXT_H_
#define WAYGLASS_LINUX_KIOSLAVERC_TEXT_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kconfig_lines.h"

namespace proxy {

// KDE's kioslaverc as text, its "[Proxy Settings]" group only. KConfig's
// syntax ("[$Version]", "Key[$e]=", "[Group][$i]") is not a GKeyFile's, so
// the file is edited line by line and every other byte stays. Lines are read
// as KDE reads them (kconfig_lines.h).

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The text with each key of the group set to its value: a key's line
// ("Key=..." or "Key[$e]=...") is replaced by "Key=value" and keeps its '\r';
// a missing key is added after the group's last entry; a missing group is
// added at the end. Added lines end as the file's first line does. Values are
// escaped as KConfig writes them. Lines marked "[$i]" and localised ones
// ("Key[de]=") stay: a lock is the caller's to refuse (ProxyKeysLocked).
std::string SetProxyGroupKeys(std::string_view text, const KeyValues& values);

// The group's keys and their values as KDE reads them from this one file:
// the last line of a key wins, "[$d]" deletes it, a "[$i]" line pins it (so
// does a key's first line below "[Proxy Settings][$i]" or after a "[$i]"
// line), "[$e]" values are expanded; localised lines are left out.
std::map<std::string, std::string> ReadProxyGroupKeys(
    std::string_view text, const EnvironmentLookup& lookup = ProcessEnvironment);

// Whether a file's text keeps KConfig from writing any of these keys of the
// group: a "[$i]" line anywhere (the whole file), "[Proxy Settings][$i]", or
// one of the keys marked "[$i]" in the group.
bool ProxyKeysLocked(std::string_view text, const std::vector<std::string>& keys);

// The keys of values.
std::vector<std::string> KeysOf(const KeyValues& values);

}  // namespace proxy

#endif
