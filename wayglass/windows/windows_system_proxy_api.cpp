// The real Windows calls behind SystemProxyApi.
#include "system_proxy_api.h"

namespace proxy {

// Forwards each call with its arguments unchanged to WinINet, RAS, the registry or the global
// heap, and returns the result as it came. It keeps no state, so handles, buffers and sizes stay
// with the caller.
BOOL WindowsSystemProxyApi::SetOption(HINTERNET internet, DWORD option, LPVOID buffer,
                                      DWORD length) {
  return InternetSetOptionW(internet, option, buffer, length);
}

BOOL WindowsSystemProxyApi::QueryOption(HINTERNET internet, DWORD option, LPVOID buffer,
                                        LPDWORD length) {
  return InternetQueryOptionW(internet, option, buffer, length);
}

// GlobalFree returns null on success and the same handle on failure.
HGLOBAL WindowsSystemProxyApi::FreeGlobal(HGLOBAL memory) { return GlobalFree(memory); }

DWORD WindowsSystemProxyApi::EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook,
                                            LPRASENTRYNAMEW entries, LPDWORD bytes, LPDWORD count) {
  return RasEnumEntriesW(reserved, phonebook, entries, bytes, count);
}

LSTATUS WindowsSystemProxyApi::OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                       PHKEY result) {
  return RegOpenKeyExW(key, sub_key, options, access, result);
}

// The size counts bytes, not characters, and a stored string may come back without a terminating
// null.
LSTATUS WindowsSystemProxyApi::QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                          LPBYTE data, LPDWORD size) {
  return RegQueryValueExW(key, name, reserved, type, data, size);
}

LSTATUS WindowsSystemProxyApi::CloseKey(HKEY key) { return RegCloseKey(key); }

}  // namespace proxy
