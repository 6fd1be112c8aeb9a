#ifndef WAYGLASS_LINUX_KIOSLAVERC_TEXT_H_
#define WAYGLASS_LINUX_KIOSLAVERC_TEXT_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

// KDE's kioslaverc as text, its "[Proxy Settings]" group only. KConfig's
// syntax ("[$Version]", "Key[$e]=", "[Group][$i]") is not a GKeyFile's, so
// the file is edited line by line and every other byte stays.

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// The text with each key of the group set to its value: a key's line
// ("Key=..." or "Key[$e]=...") is replaced by "Key=value"; a missing key is
// added after the group's last entry; a missing group is added at the end.
// Values are escaped as KConfig reads them.
std::string SetProxyGroupKeys(std::string_view text, const KeyValues& values);

// The group's keys and their unescaped values (the last line of a key wins;
// localised "Key[de]=" lines are left out).
std::map<std::string, std::string> ReadProxyGroupKeys(std::string_view text);

// Whether a system file's text locks the group: "[Proxy Settings][$i]", a
// locked key in it ("ProxyType[$i]=0"), or a "[$i]" line before the first
// group (the whole file).
bool LocksProxyGroup(std::string_view text);

}  // namespace proxy

#endif
