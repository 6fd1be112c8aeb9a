// The Windows bypass patterns, translated for the Linux desktops.
#include "bypass_patterns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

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

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// "10.*", "10.0.*.*" or "10.1.2.*": whole leading octets, then only '*'
// octets, as a network ("10.0.0.0/8", "10.0.0.0/16", "10.1.2.0/24").
std::optional<std::string> OctetWildcardNetwork(std::string_view pattern) {
  const std::vector<std::string_view> parts = Split(pattern, '.');
  if (parts.size() > 4) return std::nullopt;
  size_t octets = 0;
  while (octets < parts.size() && IsOctet(parts[octets])) ++octets;
  if (octets == 0 || octets == parts.size()) return std::nullopt;
  if (!std::all_of(parts.begin() + octets, parts.end(), [](auto part) { return part == "*"; })) {
    return std::nullopt;
  }
  std::string network;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) network += '.';
    network += i < octets ? std::string(parts[i]) : "0";
  }
  return network + "/" + std::to_string(8 * octets);
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool IsIpv6Address(std::string_view text) {
  // inet_pton would stop at a NUL inside.
  if (text.find(':') == std::string_view::npos ||
      text.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
    return false;
  }
  in6_addr address;
  return inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool IsPrefixLength(std::string_view text) {
  return !text.empty() && text.size() <= 3 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(std::string(text)) <= 128;
}

// An IPv6 address or network, bracketed or not ("[2001:db8::1]", "::1",
// "fe80::/10", "[fe80::]/10"), as its bare address and "/n" suffix.
struct Ipv6Entry {
  std::string address;
  std::string suffix;
};

std::optional<Ipv6Entry> ReadIpv6(std::string_view text) {
  std::string_view suffix;
  const size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) {
    if (!IsPrefixLength(text.substr(slash + 1))) return std::nullopt;
    suffix = text.substr(slash);
    text = text.substr(0, slash);
  }
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (!IsIpv6Address(text)) return std::nullopt;
  return Ipv6Entry{std::string(text), std::string(suffix)};
}

std::vector<std::string> Ipv6Forms(const Ipv6Entry& entry, BypassForm form) {
  std::vector<std::string> forms = {entry.address + entry.suffix};
  if (form == BypassForm::kKde) forms.push_back("[" + entry.address + "]" + entry.suffix);
  return forms;
}

}  // namespace

std::vector<std::string> TranslateBypassElement(std::string_view element, BypassForm form) {
  const std::string_view text = Trimmed(element);
  if (text.empty() || text == "<local>") return {};
  if (const auto network = OctetWildcardNetwork(text)) return {*network};
  if (const auto ipv6 = ReadIpv6(text)) return Ipv6Forms(*ipv6, form);
  // Commas separate KDE's list; no host holds one, nor blanks, control
  // characters or brackets (but those of an IPv6 address, above).
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ',' || c == ' ' || c < 0x20 || c == 0x7F || c == '[' || c == ']';
      })) {
    return {};
  }
  const std::string_view rest = text.starts_with("*.") ? text.substr(2) : text;
  if (rest.empty() || rest.find('*') != std::string_view::npos) return {};
  return {std::string(text)};
}

std::vector<std::string> DesktopBypassList(const std::vector<std::string>& patterns,
                                           BypassForm form) {
  std::vector<std::string> list = {"localhost", "127.0.0.0/8"};
  for (const auto& loopback : Ipv6Forms({"::1", ""}, form)) list.push_back(loopback);
  for (const auto& pattern : patterns) {
    for (const std::string_view element : Split(pattern, ';')) {
      for (auto& entry : TranslateBypassElement(element, form)) {
        if (std::find(list.begin(), list.end(), entry) == list.end()) {
          list.push_back(std::move(entry));
        }
      }
    }
  }
  return list;
}

}  // namespace proxy
