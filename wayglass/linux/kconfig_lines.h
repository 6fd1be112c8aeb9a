#ifndef WAYGLASS_LINUX_KCONFIG_LINES_H_
#define WAYGLASS_LINUX_KCONFIG_LINES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace proxy {

// One line of a KConfig file as KDE's reader takes it (measured against
// kreadconfig5): every '\r' in the line is dropped, then blanks and tabs at
// both ends; '#' starts a comment.

// "[A][B]" names group "A\x1dB"; a last "[$i]" locks it, a line "[$i]" alone
// locks the whole file. Text after a closing ']' that is not '[' is ignored.
struct KConfigHeader {
  std::string group;         // unescaped; nested names joined by '\x1d'
  bool locks_group = false;  // "[Group][$i]"
  bool locks_file = false;   // "[$i]"
};

// "Key[$ie][de]=value": options after '$' ('i' locked, 'e' expanded,
// 'd' deleted), any other bracket a locale.
struct KConfigEntry {
  std::string key;  // unescaped, and not trimmed before its first '['
  bool localised = false;
  bool locked = false;
  bool expanded = false;
  bool deleted = false;
  std::string raw_value;  // trimmed, still escaped
};

enum class KConfigLineKind { kOther, kHeader, kBadHeader, kEntry };

struct KConfigLine {
  KConfigLineKind kind = KConfigLineKind::kOther;  // kOther: blank, comment or invalid
  KConfigHeader header;
  KConfigEntry entry;
};

// A line without its '\n'.
KConfigLine ParseKConfigLine(std::string_view line);

// KDE's unescaping: \s \t \n \r \\ \xHH; "\;" and "\," stay as they are; a
// bad "\x" gives 'x' and skips two characters; another "\c" gives '\'.
std::string KConfigUnescape(std::string_view text);

// As KConfig's writer escapes a value: '\\', '\n', '\t', '\r', other control
// characters as \xHH, a blank at either end as \s.
std::string KConfigEscape(std::string_view value);

// A "[$e]" value's expansion: $NAME and ${NAME} from the environment (empty
// when unset), "$$" gives '$', a '$' at the end stays, and a '$' before
// anything else is dropped ("$(cmd)" is not run).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;
std::string KConfigExpand(std::string_view value, const EnvironmentLookup& lookup);

// The process's environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

}  // namespace proxy

#endif
