// kioslaverc's proxy keys and what they mean.
#include "kde_proxy_values.h"

#include <cstdlib>

#include "bypass_patterns.h"

namespace proxy {
namespace {

std::string Lookup(const std::map<std::string, std::string>& keys, const char* key) {
  const auto found = keys.find(key);
  return found == keys.end() ? "" : found->second;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    const auto first = entry.find_first_not_of(' ');
    if (first != std::string::npos) {
      entries.push_back(entry.substr(first, entry.find_last_not_of(' ') - first + 1));
    }
    start = end + 1;
  }
  return entries;
}

}  // namespace

KeyValues KdeManualKeys(int32_t port, const std::vector<std::string>& bypass) {
  const std::string server = "http://127.0.0.1 " + std::to_string(port);
  std::string no_proxy;
  for (const auto& entry : DesktopBypassList(bypass, BypassForm::kKde)) {
    if (!no_proxy.empty()) no_proxy += ',';
    no_proxy += entry;
  }
  return {
      {"ProxyType", "1"}, {"httpProxy", server},    {"httpsProxy", server},        {"ftpProxy", ""},
      {"socksProxy", ""}, {"NoProxyFor", no_proxy}, {"ReversedException", "false"}};
}

std::string KdeServerAddress(const std::string& value) {
  std::string address = value;
  const auto scheme = address.find("://");
  if (scheme != std::string::npos) address = address.substr(scheme + 3);
  const auto space = address.rfind(' ');
  if (space != std::string::npos) address[space] = ':';
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

int KdeProxyTypeOf(const std::map<std::string, std::string>& keys) {
  const std::string text = Lookup(keys, "ProxyType");
  char* end = nullptr;
  const long type = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? 0 : static_cast<int>(type);
}

DesktopProxySettings KdeSettingsFromKeys(const std::map<std::string, std::string>& keys) {
  DesktopProxySettings settings;
  const int type = KdeProxyTypeOf(keys);
  settings.enabled = type == static_cast<int>(KdeProxyType::kManual);
  settings.server = KdeServerAddress(Lookup(keys, "httpProxy"));
  settings.bypass = SplitList(Lookup(keys, "NoProxyFor"));
  const std::string script = Lookup(keys, "Proxy Config Script");
  if (type == static_cast<int>(KdeProxyType::kPac) && !script.empty()) settings.pac_url = script;
  settings.auto_detect = type == static_cast<int>(KdeProxyType::kAutoDetect);
  return settings;
}

}  // namespace proxy
