#ifndef WAYGLASS_LINUX_KDE_PROXY_VALUES_H_
#define WAYGLASS_LINUX_KDE_PROXY_VALUES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "desktop_proxy.h"
#include "kioslaverc_text.h"

namespace proxy {

// kioslaverc's ProxyType values.
enum class KdeProxyType { kNone = 0, kManual = 1, kPac = 2, kAutoDetect = 3, kEnvironment = 4 };

// The keys StartProxy writes: manual, http and https at "http://127.0.0.1 PORT"
// (KDE's form, a space before the port), ftp and socks cleared, the bypass list.
KeyValues KdeManualKeys(int32_t port, const std::vector<std::string>& bypass);

// "http://127.0.0.1 7890" (or "http://127.0.0.1:7890") as "127.0.0.1:7890".
std::string KdeServerAddress(const std::string& value);

// The group's keys as DesktopProxySettings.
DesktopProxySettings KdeSettingsFromKeys(const std::map<std::string, std::string>& keys);

// ProxyType, 0 when missing or not a number.
int KdeProxyTypeOf(const std::map<std::string, std::string>& keys);

}  // namespace proxy

#endif
