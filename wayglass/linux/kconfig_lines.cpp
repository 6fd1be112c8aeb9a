// KConfig's line syntax, read and written as KDE does.
#include "kconfig_lines.h"

#include <cstdlib>

namespace proxy {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string WithoutCarriageReturns(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (const char c : line) {
    if (c != '\r') out += c;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "\xHH" at text[at] (the 'x'); the byte, or nullopt.
std::optional<char> HexEscape(std::string_view text, size_t at) {
  if (at + 2 >= text.size()) return std::nullopt;
  const int high = HexDigit(text[at + 1]);
  const int low = HexDigit(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

KConfigLine HeaderLine(std::string_view text) {
  KConfigLine line;
  line.kind = KConfigLineKind::kHeader;
  bool first = true;
  size_t start = 1;
  while (true) {
    const size_t end = text.find(']', start);
    if (end == std::string_view::npos) return {KConfigLineKind::kBadHeader, {}, {}};
    const std::string_view part = text.substr(start, end - start);
    if (part == "$i" && end + 1 == text.size()) {
      (first ? line.header.locks_file : line.header.locks_group) = true;
      return line;
    }
    if (!first) line.header.group += '\x1d';
    line.header.group += KConfigUnescape(part);
    first = false;
    if (end + 1 >= text.size() || text[end + 1] != '[') return line;
    start = end + 2;
  }
}

// The brackets after a key's name; false when one is not closed.
bool ReadKeyOptions(std::string_view brackets, KConfigEntry& entry) {
  size_t open = 0;
  while (true) {
    const size_t close = brackets.find(']', open);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = brackets.substr(open + 1, close - open - 1);
    if (inner.starts_with('$')) {
      entry.locked |= inner.find('i') != std::string_view::npos;
      entry.expanded |= inner.find('e') != std::string_view::npos;
      entry.deleted |= inner.find('d') != std::string_view::npos;
    } else if (!inner.empty()) {
      entry.localised = true;
    }
    if (close + 1 >= brackets.size() || brackets[close + 1] != '[') return true;
    open = close + 1;
  }
}

KConfigLine EntryLine(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view key = Trimmed(text.substr(0, equals));
  if (key.empty()) return {};
  KConfigLine line;
  line.kind = KConfigLineKind::kEntry;
  const size_t open = key.find('[');
  line.entry.key = KConfigUnescape(key.substr(0, open));
  if (open != std::string_view::npos && !ReadKeyOptions(key.substr(open), line.entry)) return {};
  line.entry.raw_value = std::string(Trimmed(text.substr(equals + 1)));
  return line;
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

KConfigLine ParseKConfigLine(std::string_view raw) {
  const std::string cleaned = WithoutCarriageReturns(raw);
  const std::string_view text = Trimmed(cleaned);
  if (text.empty() || text.starts_with('#')) return {};
  if (text.starts_with('[')) return HeaderLine(text);
  return EntryLine(text);
}

std::string KConfigUnescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) break;  // a last lone '\' is dropped
    switch (const char next = text[i]) {
      case 's': out += ' '; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case ';':
      case ',':
        out += '\\';
        out += next;
        break;
      case 'x':
        out += HexEscape(text, i).value_or('x');
        i += 2;
        break;
      default: out += '\\';
    }
  }
  return out;
}

std::string KConfigEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      out += "\\s";  // KConfig trims unescaped edge blanks
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string KConfigExpand(std::string_view value, const EnvironmentLookup& lookup) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '$') {
      out += value[i];
      continue;
    }
    if (i + 1 == value.size() || value[i + 1] == '$') {
      out += '$';
      ++i;
      continue;
    }
    size_t name_start = i + 1;
    size_t name_end = name_start;
    size_t next = name_start;
    if (value[name_start] == '{') {
      ++name_start;
      name_end = value.find('}', name_start);
      if (name_end == std::string_view::npos) name_end = value.size();
      next = name_end + 1;
    } else {
      while (name_end < value.size() && IsNameCharacter(value[name_end])) ++name_end;
      next = name_end;
    }
    if (next > name_start || value[i + 1] == '{') {
      out += lookup(std::string(value.substr(name_start, name_end - name_start))).value_or("");
    }
    i = next - 1;
  }
  return out;
}

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace proxy
