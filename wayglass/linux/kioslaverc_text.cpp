// Line edits of kioslaverc's proxy group.
#include "kioslaverc_text.h"

#include <algorithm>
#include <optional>
#include <set>

namespace proxy {
namespace {

constexpr std::string_view kGroup = "Proxy Settings";

// A line of the text as KDE reads it, and whether it lies in our group (for a
// header: whether it opens it).
struct Line {
  std::string_view text;  // without the '\n' (a '\r' stays)
  bool has_newline = false;
  KConfigLine parsed;
  bool in_group = false;
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  bool in_group = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = text.size();
    Line line{text.substr(start, end - start), has_newline,
              ParseKConfigLine(text.substr(start, end - start))};
    if (line.parsed.kind == KConfigLineKind::kHeader) in_group = line.parsed.header.group == kGroup;
    line.in_group = in_group;
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// A plain entry of our group ("Key=" or "Key[$e]=", not "Key[de]=").
const KConfigEntry* GroupEntry(const Line& line) {
  if (!line.in_group || line.parsed.kind != KConfigLineKind::kEntry) return nullptr;
  return line.parsed.entry.localised ? nullptr : &line.parsed.entry;
}

// The file's own line ending: its first line's.
std::string_view LineEnd(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.has_newline) return line.text.ends_with('\r') ? "\r\n" : "\n";
  }
  return "\n";
}

const std::string* ValueFor(const KeyValues& values, const std::string& key) {
  for (const auto& [name, value] : values) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string EntryText(const std::string& key, const std::string& value) {
  return key + "=" + KConfigEscape(value);
}

// Where missing keys go: after the last entry (or the header) of our group's
// last section.
std::optional<size_t> InsertionLine(const std::vector<Line>& lines) {
  std::optional<size_t> after;
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool header = lines[i].parsed.kind == KConfigLineKind::kHeader;
    if (lines[i].in_group && (header || lines[i].parsed.kind == KConfigLineKind::kEntry)) after = i;
  }
  return after;
}

std::string ValueOf(const KConfigEntry& entry, const EnvironmentLookup& lookup) {
  std::string value = KConfigUnescape(entry.raw_value);
  return entry.expanded ? KConfigExpand(value, lookup) : value;
}

}  // namespace

std::string SetProxyGroupKeys(std::string_view text, const KeyValues& values) {
  const std::vector<Line> lines = SplitLines(text);
  const std::string_view end = LineEnd(lines);
  const std::optional<size_t> insert_after = InsertionLine(lines);
  std::set<std::string> written;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const KConfigEntry* entry = GroupEntry(line);
    const std::string* value = entry && !entry->locked ? ValueFor(values, entry->key) : nullptr;
    if (value) {
      out += EntryText(entry->key, *value);
      out += line.text.ends_with('\r') ? "\r\n" : "\n";
      written.insert(entry->key);
    } else {
      out += line.text;
      if (line.has_newline) {
        out += '\n';
      } else if (insert_after == i) {
        out += line.text.ends_with('\r') ? "\n" : end;
      }
    }
    if (insert_after != i) continue;
    for (const auto& [key, new_value] : values) {
      if (!written.insert(key).second) continue;
      out += EntryText(key, new_value);
      out += end;
    }
  }
  if (insert_after) return out;

  if (!out.empty() && !out.ends_with('\n')) out += end;
  if (!out.empty()) out += end;
  out += "[Proxy Settings]";
  out += end;
  for (const auto& [key, value] : values) {
    out += EntryText(key, value);
    out += end;
  }
  return out;
}

std::map<std::string, std::string> ReadProxyGroupKeys(std::string_view text,
                                                      const EnvironmentLookup& lookup) {
  std::map<std::string, std::string> keys;
  std::set<std::string> pinned;
  // From a "[$i]" line on, and below a "[Proxy Settings][$i]" header up to
  // the next header, a key's first line pins it, as a "Key[$i]=" line does.
  bool file_locked = false;
  bool section_locked = false;
  for (const Line& line : SplitLines(text)) {
    if (line.parsed.kind == KConfigLineKind::kHeader) {
      file_locked |= line.parsed.header.locks_file;
      section_locked = line.in_group && line.parsed.header.locks_group;
      continue;
    }
    const KConfigEntry* entry = GroupEntry(line);
    if (!entry || pinned.contains(entry->key)) continue;
    if (entry->deleted) {
      keys.erase(entry->key);
    } else {
      keys[entry->key] = ValueOf(*entry, lookup);
    }
    if (entry->locked || section_locked || file_locked) pinned.insert(entry->key);
  }
  return keys;
}

bool ProxyKeysLocked(std::string_view text, const std::vector<std::string>& keys) {
  for (const Line& line : SplitLines(text)) {
    if (line.parsed.kind == KConfigLineKind::kHeader) {
      if (line.parsed.header.locks_file) return true;
      if (line.in_group && line.parsed.header.locks_group) return true;
      continue;
    }
    const KConfigEntry* entry = GroupEntry(line);
    if (entry && entry->locked && std::ranges::find(keys, entry->key) != keys.end()) return true;
  }
  return false;
}

std::vector<std::string> KeysOf(const KeyValues& values) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) keys.push_back(key);
  return keys;
}

}  // namespace proxy
