#ifndef WAYGLASS_LINUX_KDE_PROXY_VALUES_H_
#define WAYGLASS_LINUX_KDE_PROXY_VALUES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_proxy.h"
#include "../common/saved_record.h"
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

// Every server key with a value, in WinINet's per-protocol form
// ("http=127.0.0.1:7890;https=..."), for the ownership rule of every platform.
std::string KdeServerList(const std::map<std::string, std::string>& keys);

// The keys StartProxy saves before it writes: the whole file as it was and
// as it was written ("existed" "1" or "0", "before", "after").
std::vector<std::pair<std::string, std::string>> KdeSavedValues(bool existed,
                                                                const std::string& before,
                                                                const std::string& after);

// What a restore writes: the file as it was, byte for byte, when it is still
// as we wrote it (remove: it did not exist); otherwise the current text with
// each key we write set to its value before (empty when it had none). Empty
// when the record lacks a value.
struct KdeRestore {
  bool remove = false;
  std::string text;
};
std::optional<KdeRestore> KdeRestoreFor(const std::string& current, const SavedRecord& record);

// ProxyType, 0 when missing or not a number.
int KdeProxyTypeOf(const std::map<std::string, std::string>& keys);

}  // namespace proxy

#endif
