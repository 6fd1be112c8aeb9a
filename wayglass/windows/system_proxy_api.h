#ifndef WAYGLASS_SYSTEM_PROXY_API_H_
#define WAYGLASS_SYSTEM_PROXY_API_H_

// clang-format off
#include <windows.h>
#include <wininet.h>
#include <ras.h>
#include <raserror.h>
// clang-format on

namespace proxy {

// The Windows calls the system proxy operations make, one method each with the
// call's own arguments, so that a test can put a recording fake in their place.
class SystemProxyApi {
 public:
  virtual ~SystemProxyApi() = default;

  virtual BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) = 0;
  virtual BOOL QueryOption(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) = 0;
  // Frees what QueryOption allocated for a string option.
  virtual HGLOBAL FreeGlobal(HGLOBAL memory) = 0;
  virtual DWORD EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries,
                               LPDWORD bytes, LPDWORD count) = 0;
  virtual LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                          PHKEY result) = 0;
  virtual LSTATUS QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD size) = 0;
  virtual LSTATUS CloseKey(HKEY key) = 0;
};

// The real calls: InternetSetOptionW, InternetQueryOptionW, GlobalFree,
// RasEnumEntriesW, RegOpenKeyExW, RegQueryValueExW and RegCloseKey. Stateless.
class WindowsSystemProxyApi : public SystemProxyApi {
 public:
  BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) override;
  BOOL QueryOption(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) override;
  HGLOBAL FreeGlobal(HGLOBAL memory) override;
  DWORD EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD bytes,
                       LPDWORD count) override;
  LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result) override;
  LSTATUS QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD size) override;
  LSTATUS CloseKey(HKEY key) override;
};

}  // namespace proxy

#endif
