// The saved settings' text form.
#include "saved_record.h"

#include <charconv>

namespace proxy {
namespace {

constexpr std::string_view kHeader = "wayglass saved proxy 1\n";
constexpr std::string_view kEnd = "end\n";

// C++17: the Windows side builds with it.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string Escape(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r') return std::nullopt;
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<int32_t> ReadPort(std::string_view line) {
  constexpr std::string_view kPrefix = "port=";
  if (!StartsWith(line, kPrefix)) return std::nullopt;
  const std::string_view digits = line.substr(kPrefix.size());
  int32_t port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return port;
}

}  // namespace

std::string EncodeSavedRecord(const SavedRecord& record) {
  std::string text(kHeader);
  text += "port=" + std::to_string(record.port) + "\n";
  for (const auto& [name, value] : record.values) text += name + "=" + Escape(value) + "\n";
  // A record cut short (a full disk, a torn copy) lacks this line.
  text += kEnd;
  return text;
}

std::optional<SavedRecord> DecodeSavedRecord(std::string_view text) {
  if (!StartsWith(text, kHeader) || !EndsWith(text, kEnd) ||
      text.size() < kHeader.size() + kEnd.size())
    return std::nullopt;
  text = text.substr(kHeader.size(), text.size() - kHeader.size() - kEnd.size());
  SavedRecord record;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text = text.substr(end + 1);
    if (first) {
      const auto port = ReadPort(line);
      if (!port) return std::nullopt;
      record.port = *port;
      first = false;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    auto value = Unescape(line.substr(equals + 1));
    if (!value) return std::nullopt;
    record.values.emplace_back(std::string(line.substr(0, equals)), std::move(*value));
  }
  if (first) return std::nullopt;
  return record;
}

LoadedRecord LoadedFromText(std::string_view text) {
  auto record = DecodeSavedRecord(text);
  if (!record) return {SavedState::kDamaged, std::nullopt};
  return {SavedState::kSaved, std::move(record)};
}

const std::string* FindSavedValue(const SavedRecord& record, std::string_view name) {
  for (const auto& [key, value] : record.values) {
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace proxy
