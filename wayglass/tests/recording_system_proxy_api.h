#ifndef WAYGLASS_TESTS_RECORDING_SYSTEM_PROXY_API_H_
#define WAYGLASS_TESTS_RECORDING_SYSTEM_PROXY_API_H_

#include <cstdint>
#include <map>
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

  // What Windows holds.
  std::vector<std::wstring> ras_entries;
  std::map<int, DWORD> ras_result_on_call;  // 1-based call number, overrides the result
  bool key_exists = true;
  std::map<std::wstring, RegistryValue> values;

  // What happened.
  std::vector<std::string> calls;
  int open_keys = 0;

  void SetDword(const std::wstring& name, DWORD value);
  void SetText(const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ);
  void SetBytes(const std::wstring& name, DWORD type, std::vector<uint8_t> data);

  BOOL SetOption(HINTERNET internet, DWORD option, LPVOID buffer, DWORD length) override;
  DWORD EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook, LPRASENTRYNAMEW entries,
                       LPDWORD bytes, LPDWORD count) override;
  LSTATUS OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                  PHKEY result) override;
  LSTATUS QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                     LPDWORD size) override;
  LSTATUS CloseKey(HKEY key) override;

 private:
  int ras_calls_ = 0;
};

// ASCII as is, every other UTF-16 unit as \uXXXX.
std::string Printable(const std::wstring& text);

}  // namespace proxy

#endif
