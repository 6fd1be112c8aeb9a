// Line edits of kioslaverc's proxy group.
#include "kioslaverc_text.h"

#include <algorithm>
#include <optional>

namespace proxy {
namespace {

constexpr std::string_view kGroup = "Proxy Settings";

struct Line {
  std::string_view text;  // without the '\n' (a '\r' stays)
  bool has_newline = false;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), false});
      break;
    }
    lines.push_back({text.substr(start, end - start), true});
    start = end + 1;
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The name in a header line's first brackets ("[A][$i]" gives "A"), or empty
// for other lines.
std::optional<std::string_view> HeaderName(std::string_view line) {
  const std::string_view text = Trimmed(line);
  if (!text.starts_with('[')) return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return text.substr(1, close - 1);
}

// What follows the header's first "[name]": "" or "[$i]" and the like.
std::string_view HeaderRest(std::string_view line) {
  const std::string_view text = Trimmed(line);
  return text.substr(text.find(']') + 1);
}

bool IsOurHeader(std::string_view line) {
  const auto name = HeaderName(line);
  if (!name || *name != kGroup) return false;
  // "[Proxy Settings][Sub]" is another group; "[$...]" marks are ours.
  const std::string_view rest = HeaderRest(line);
  return rest.empty() || rest.starts_with("[$");
}

struct Entry {
  std::string key;
  bool localised = false;  // "Key[de]="
};

// The key of an entry line ("Key=", "Key[$e]=", "Key [$e] = "), or empty.
std::optional<Entry> EntryKey(std::string_view line) {
  const std::string_view text = Trimmed(line);
  if (text.empty() || text.starts_with('#') || text.starts_with('[')) return std::nullopt;
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view key = Trimmed(text.substr(0, equals));
  bool localised = false;
  const size_t open = key.find('[');
  if (open != std::string_view::npos) {
    // Each "[...]" after the name: "[$e]" marks, anything else a locale.
    for (size_t at = open; at != std::string_view::npos; at = key.find('[', at + 1)) {
      if (key.substr(at, 2) != "[$") localised = true;
    }
    key = Trimmed(key.substr(0, open));
  }
  return Entry{std::string(key), localised};
}

std::string Escape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == ' ' && (i == 0 || i + 1 == value.size())) {
      out += "\\s";  // KConfig trims unescaped edge blanks
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': out += ' '; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: out += next;
    }
  }
  return out;
}

const std::string* ValueFor(const KeyValues& values, const std::string& key) {
  for (const auto& [name, value] : values) {
    if (name == key) return &value;
  }
  return nullptr;
}

void AppendLine(std::string& out, std::string_view text, bool newline) {
  out += text;
  if (newline) out += '\n';
}

std::string EntryLine(const std::string& key, const std::string& value) {
  return key + "=" + Escape(value);
}

}  // namespace

std::string SetProxyGroupKeys(std::string_view text, const KeyValues& values) {
  const std::vector<Line> lines = SplitLines(text);
  // Where the missing keys go: after the last entry of the last group seen.
  std::optional<size_t> insert_after;
  bool in_group = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (HeaderName(lines[i].text)) {
      in_group = IsOurHeader(lines[i].text);
      if (in_group) insert_after = i;
      continue;
    }
    if (in_group && EntryKey(lines[i].text)) insert_after = i;
  }

  std::vector<std::string> written;
  std::string out;
  in_group = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (HeaderName(line.text)) in_group = IsOurHeader(line.text);
    const auto entry = in_group ? EntryKey(line.text) : std::nullopt;
    const std::string* value = entry && !entry->localised ? ValueFor(values, entry->key) : nullptr;
    if (value) {
      AppendLine(out, EntryLine(entry->key, *value), true);
      written.push_back(entry->key);
    } else {
      AppendLine(out, line.text, line.has_newline || insert_after == i);
    }
    if (insert_after == i) {
      for (const auto& [key, new_value] : values) {
        if (std::find(written.begin(), written.end(), key) != written.end()) continue;
        AppendLine(out, EntryLine(key, new_value), true);
        written.push_back(key);
      }
    }
  }
  if (insert_after) return out;

  if (!out.empty() && !out.ends_with('\n')) out += '\n';
  if (!out.empty()) out += '\n';
  out += "[Proxy Settings]\n";
  for (const auto& [key, value] : values) AppendLine(out, EntryLine(key, value), true);
  return out;
}

std::map<std::string, std::string> ReadProxyGroupKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (const Line& line : SplitLines(text)) {
    if (HeaderName(line.text)) {
      in_group = IsOurHeader(line.text);
      continue;
    }
    if (!in_group) continue;
    const auto entry = EntryKey(line.text);
    if (!entry || entry->localised) continue;
    const std::string_view trimmed = Trimmed(line.text);
    keys[entry->key] = Unescape(Trimmed(trimmed.substr(trimmed.find('=') + 1)));
  }
  return keys;
}

bool LocksProxyGroup(std::string_view text) {
  bool before_first_group = true;
  bool in_group = false;
  for (const Line& line : SplitLines(text)) {
    const std::string_view trimmed = Trimmed(line.text);
    if (trimmed == "[$i]") {
      if (before_first_group) return true;
      continue;
    }
    if (HeaderName(line.text) && !trimmed.starts_with("[$")) {
      before_first_group = false;
      in_group = IsOurHeader(line.text);
      if (in_group && HeaderRest(line.text).find("[$i]") != std::string_view::npos) return true;
      continue;
    }
    // A locked key ("ProxyType[$i]=0") pins part of what we write: the whole
    // switch would be half done, so it counts as a lock.
    if (in_group && EntryKey(line.text) &&
        trimmed.substr(0, trimmed.find('=')).find("[$i]") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace proxy
