// The ownership rule over a proxy server list, for any character type.
#include "proxy_owner.h"

#include <string>

namespace proxy {
namespace {

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char(';') || c == Char(' ') || c == Char('\t') || c == Char('\r') || c == Char('\n');
}

// "host:port" in the list's own character type (ASCII only).
template <typename Char>
std::basic_string<Char> Entry(const char* host, int32_t port) {
  const std::string ascii = std::string(host) + ":" + std::to_string(port);
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

template <typename Char>
bool NamesWholeEntry(std::basic_string_view<Char> list, const std::basic_string<Char>& entry) {
  for (size_t at = list.find(entry); at != std::basic_string_view<Char>::npos;
       at = list.find(entry, at + 1)) {
    const bool starts = at == 0 || list[at - 1] == Char('=') || IsSeparator(list[at - 1]);
    const size_t end = at + entry.size();
    const bool ends = end == list.size() || IsSeparator(list[end]);
    if (starts && ends) return true;
  }
  return false;
}

template <typename Char>
bool NamesOwn(std::basic_string_view<Char> list, int32_t port) {
  if (port < 1 || port > 65535) return false;
  return NamesWholeEntry(list, Entry<Char>("127.0.0.1", port)) ||
         NamesWholeEntry(list, Entry<Char>("localhost", port));
}

}  // namespace

bool NamesOwnProxy(std::wstring_view server_list, int32_t port) {
  return NamesOwn(server_list, port);
}

bool NamesOwnProxy(std::string_view server_list, int32_t port) {
  return NamesOwn(server_list, port);
}

}  // namespace proxy
