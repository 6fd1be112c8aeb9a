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

std::string KdeServerList(const std::map<std::string, std::string>& keys) {
  std::string list;
  for (const char* scheme : {"http", "https", "ftp", "socks"}) {
    const std::string server =
        KdeServerAddress(Lookup(keys, (std::string(scheme) + "Proxy").c_str()));
    if (server.empty()) continue;
    if (!list.empty()) list += ';';
    list += std::string(scheme) + "=" + server;
  }
  return list;
}

std::vector<std::pair<std::string, std::string>> KdeSavedValues(bool existed,
                                                                const std::string& before,
                                                                const std::string& after) {
  return {{"existed", existed ? "1" : "0"}, {"before", before}, {"after", after}};
}

std::optional<KdeRestore> KdeRestoreFor(const std::string& current, const SavedRecord& record) {
  const std::string* existed = FindSavedValue(record, "existed");
  const std::string* before = FindSavedValue(record, "before");
  const std::string* after = FindSavedValue(record, "after");
  if (!existed || !before || !after || (*existed != "0" && *existed != "1")) return std::nullopt;
  if (current == *after) return KdeRestore{*existed == "0", *before};
  // Changed since (another group, another program): only our keys go back.
  const auto old_keys = ReadProxyGroupKeys(*before);
  KeyValues values;
  for (const auto& [key, value] : KdeManualKeys(1, {}))
    values.emplace_back(key, Lookup(old_keys, key.c_str()));
  return KdeRestore{false, SetProxyGroupKeys(current, values)};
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
