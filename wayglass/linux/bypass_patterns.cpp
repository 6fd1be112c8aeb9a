// The Windows bypass patterns, translated for the Linux desktops.
#include "bypass_patterns.h"

#include <algorithm>
#include <string_view>

namespace proxy {
namespace {

bool IsOctet(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (text.size() > 1 && text[0] == '0') return false;
  return std::stoi(std::string(text)) <= 255;
}

// "10.*" or "10.1.2.*" as a network ("10.0.0.0/8", "10.1.2.0/24").
std::optional<std::string> OctetWildcardNetwork(std::string_view pattern) {
  constexpr std::string_view kTail = ".*";
  if (pattern.size() <= kTail.size() || !pattern.ends_with(kTail)) return std::nullopt;
  std::string_view head = pattern.substr(0, pattern.size() - kTail.size());
  std::vector<std::string_view> octets;
  for (size_t start = 0;;) {
    const size_t dot = head.find('.', start);
    octets.push_back(head.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (octets.size() > 3 || !std::all_of(octets.begin(), octets.end(), IsOctet)) {
    return std::nullopt;
  }
  std::string network(head);
  for (size_t i = octets.size(); i < 4; ++i) network += ".0";
  return network + "/" + std::to_string(8 * octets.size());
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> TranslateBypassPattern(const std::string& pattern) {
  const std::string_view text = Trimmed(pattern);
  if (text.empty() || text == "<local>") return std::nullopt;
  if (const auto network = OctetWildcardNetwork(text)) return network;
  // Commas separate KDE's list; no host holds one.
  if (text.find(',') != std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.starts_with("*.") ? text.substr(2) : text;
  if (rest.empty() || rest.find('*') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::vector<std::string> DesktopBypassList(const std::vector<std::string>& patterns) {
  std::vector<std::string> list = {"localhost", "127.0.0.0/8", "::1"};
  for (const auto& pattern : patterns) {
    const auto entry = TranslateBypassPattern(pattern);
    if (entry && std::find(list.begin(), list.end(), *entry) == list.end()) list.push_back(*entry);
  }
  return list;
}

}  // namespace proxy
