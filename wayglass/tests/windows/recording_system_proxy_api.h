#ifndef WAYGLASS_TESTS_WINDOWS_RECORDING_SYSTEM_PROXY_API_H_
#define WAYGLASS_TESTS_WINDOWS_RECORDING_SYSTEM_PROXY_API_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "system_proxy_api.h"

namespace proxy {

// Plays Windows for the system proxy operations and writes down every call,
// one line each, with what the call carried at that moment. The RAS
// enumeration and the registry queries behave as Windows documents them
// (ERROR_BUFFER_TOO_SMALL with the needed count and bytes, ERROR_MORE_DATA,
// dwSize checked), which Wine cannot show: its RasEnumEntriesW always reports
// no entries and it ignores pszConnection.
class RecordingSystemProxyApi : public SystemProxyApi {
 public:
  struct RegistryValue {
    DWORD type;
    std::vector<uint8_t> data;
  };
  // What a per-connection query reads back; an absent text comes back as a null pointer.
  struct ConnectionOptions {
    DWORD flags = PROXY_TYPE_DIRECT;
    std::optional<std::wstring> server, bypass, pac_url;
  };

  // What Windows holds.
  std::vector<std::wstring> ras_entries;
  std::map<int, DWORD> ras_result_on_call;  // 1-based call number, overrides the result
  bool key_exists = true;
  std::map<std::wstring, RegistryValue> values;
  std::map<std::wstring, ConnectionOptions> connections;  // L"" is the LAN
  bool query_fails = false;  // the query fails after allocating the strings it filled

  // What happened.
  std::vector<std::string> calls;
  int open_keys = 0;
  std::set<const void*> allocated;  // strings handed out by QueryOption and not yet freed
  int bad_frees = 0;                // frees of anything not allocated (or already freed)

  void SetDword(const std::wstring& name, DWORD value);
  void SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);
  void SetBytes(const std::wstring& name, DWORD type, std::vector<uint8_t> data);

  BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) override;
  BOOL QueryOption(HINTERNET internet, DWORD option, LPVOID buffer, LPDWORD length) override;
  HGLOBAL FreeGlobal(HGLOBAL memory) override;
  DWORD EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries, LPDWORD bytes,
                       LPDWORD count) override;
  LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access, PHKEY result) override;
  LSTATUS QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD size) override;
  LSTATUS CloseKey(HKEY key) override;

 private:
  wchar_t* Allocate(const std::wstring& text);

  int ras_calls_ = 0;
  std::vector<std::unique_ptr<std::wstring>> storage_;
};

// ASCII as is, every other UTF-16 unit as \uXXXX.
std::string Printable(const std::wstring& text);

}  // namespace proxy

#endif
