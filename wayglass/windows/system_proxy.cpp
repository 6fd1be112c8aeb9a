// WinINet per-connection proxy settings for the LAN and every RAS entry, and the
// registry test that tells our own proxy from someone else's.
#include "system_proxy.h"

#include "../common/proxy_owner.h"
#include "wide_text.h"

#include <algorithm>
#include <vector>

namespace proxy {
namespace {

constexpr wchar_t kInternetSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kProxyServerBytes = 8192;
constexpr DWORD kProxyServerUnits = kProxyServerBytes / sizeof(wchar_t);
// A name for the type: the SDK spells RASENTRYNAMEW as a macro for the struct.
using RasEntry = RASENTRYNAMEW;
constexpr DWORD kRasEntrySize = sizeof(RasEntry);

#if defined(_WIN64)
// The sizes Windows checks in dwSize: the 64-bit layouts with dwFlags and szPhonebookPath.
static_assert(sizeof(INTERNET_PER_CONN_OPTION_LISTW) == 32, "option list layout");
static_assert(sizeof(RasEntry) == 1048, "RAS entry layout");
#endif

// Closes an open registry key through the same API that opened it.
class KeyHolder {
 public:
  KeyHolder(SystemProxyApi& api, HKEY key) : api_(api), key_(key) {}
  ~KeyHolder() { api_.CloseKey(key_); }
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  HKEY get() const { return key_; }

 private:
  SystemProxyApi& api_;
  HKEY key_;
};

}  // namespace

void SetForConnection(SystemProxyApi& api, INTERNET_PER_CONN_OPTION_LISTW& list,
                      const wchar_t* connection) {
  std::wstring name = connection != nullptr ? std::wstring(connection) : std::wstring();
  list.pszConnection = connection != nullptr ? &name[0] : nullptr;
  api.SetOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, sizeof(list));
  list.pszConnection = nullptr;
}

void NotifySettingsChanged(SystemProxyApi& api) {
  api.SetOption(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  api.SetOption(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

void FillProxyOptions(INTERNET_PER_CONN_OPTIONW (&options)[3], DWORD flags, wchar_t* server,
                      wchar_t* bypass) {
  options[0] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = flags;
  options[1] = {};
  options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
  options[1].Value.pszValue = server;
  options[2] = {};
  options[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
  options[2].Value.pszValue = bypass;
}

INTERNET_PER_CONN_OPTION_LISTW MakeOptionList(INTERNET_PER_CONN_OPTIONW* options, DWORD count) {
  INTERNET_PER_CONN_OPTION_LISTW list{};
  list.dwSize = sizeof(list);
  list.pszConnection = nullptr;
  list.dwOptionCount = count;
  list.pOptions = options;
  return list;
}

std::wstring BuildBypassText(const std::vector<std::string>& bypass) {
  std::wstring text = L"<local>";
  for (const auto& entry : bypass) {
    text += L';';
    text += Utf8ToWide(entry);
  }
  return text;
}

std::optional<std::vector<std::wstring>> EnumerateRasEntries(SystemProxyApi& api) {
  // One entry fits the common case (no or one RAS entry) without allocating.
  RasEntry first{};
  first.dwSize = kRasEntrySize;
  std::vector<RasEntry> more;
  RasEntry* entries = &first;
  DWORD capacity = 1;
  DWORD bytes = kRasEntrySize;
  DWORD count = 0;
  DWORD result = api.EnumRasEntries(nullptr, nullptr, entries, &bytes, &count);
  if (result == ERROR_BUFFER_TOO_SMALL) {
    // Never hand Windows a byte count larger than the buffer, whatever it reported.
    capacity = std::max<DWORD>(count, 1);
    more.assign(capacity, RasEntry{});
    more[0].dwSize = kRasEntrySize;
    entries = more.data();
    bytes = std::min<DWORD>(bytes, capacity * kRasEntrySize);
    result = api.EnumRasEntries(nullptr, nullptr, entries, &bytes, &count);
  }
  if (result != ERROR_SUCCESS) return std::nullopt;

  std::vector<std::wstring> names;
  const DWORD filled = std::min(count, capacity);
  for (DWORD i = 0; i < filled; ++i) {
    entries[i].szEntryName[RAS_MaxEntryName] = L'\0';
    names.emplace_back(entries[i].szEntryName);
  }
  return names;
}

bool ApplyToAllConnections(SystemProxyApi& api, INTERNET_PER_CONN_OPTION_LISTW& list) {
  SetForConnection(api, list, nullptr);
  const auto entries = EnumerateRasEntries(api);
  if (!entries) return false;
  for (const auto& name : *entries) SetForConnection(api, list, name.c_str());
  NotifySettingsChanged(api);
  return true;
}

void EnableSystemProxy(SystemProxyApi& api, int32_t port, const std::vector<std::string>& bypass) {
  std::wstring server = L"127.0.0.1:" + std::to_wstring(port);
  std::wstring bypass_text = BuildBypassText(bypass);

  INTERNET_PER_CONN_OPTIONW options[3];
  FillProxyOptions(options, PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, &server[0], &bypass_text[0]);
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options, 3);

  // Nothing is reported: the caller answers true whatever happened.
  ApplyToAllConnections(api, list);
}

bool DisableSystemProxy(SystemProxyApi& api, int32_t port) {
  if (!IsOwnSystemProxy(api, port)) return false;
  // Only the flags: Windows keeps the server and bypass texts for the next enable.
  INTERNET_PER_CONN_OPTIONW options[1] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT;
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options, 1);
  return ApplyToAllConnections(api, list);
}

bool IsOwnSystemProxy(SystemProxyApi& api, int32_t port) {
  if (port <= 0) return true;
  const std::wstring server = ReadEnabledProxyServer(api);
  if (server.empty()) return false;
  return NamesOwnProxy(server, port);
}

std::wstring ReadEnabledProxyServer(SystemProxyApi& api) {
  HKEY opened = nullptr;
  if (api.OpenKey(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
    return std::wstring();
  }
  const KeyHolder key(api, opened);

  DWORD enabled = 0;
  DWORD type = REG_DWORD;
  DWORD size = sizeof(enabled);
  if (api.QueryValue(key.get(), L"ProxyEnable", nullptr, &type, reinterpret_cast<LPBYTE>(&enabled),
                     &size) != ERROR_SUCCESS ||
      enabled == 0) {
    return std::wstring();
  }

  std::vector<wchar_t> server(kProxyServerUnits, L'\0');
  type = REG_NONE;
  size = kProxyServerBytes;
  if (api.QueryValue(key.get(), L"ProxyServer", nullptr, &type,
                     reinterpret_cast<LPBYTE>(server.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  // A value that fills the buffer may lack its terminator; stored text, not expanded.
  server[kProxyServerUnits - 1] = L'\0';
  return std::wstring(server.data());
}

}  // namespace proxy
