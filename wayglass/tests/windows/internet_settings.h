#ifndef WAYGLASS_TESTS_WINDOWS_INTERNET_SETTINGS_H_
#define WAYGLASS_TESTS_WINDOWS_INTERNET_SETTINGS_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wayglass_test {

// The proxy values of the current user's Internet Settings, as the test
// prefix's registry holds them.
struct ProxyValues {
  std::optional<DWORD> enable;
  std::optional<std::wstring> server;
  bool operator==(const ProxyValues& other) const {
    return enable == other.enable && server == other.server;
  }
};

ProxyValues ReadProxyValues();

// Saves the user's proxy values (and the plug-in's record of them) on
// construction and puts them back on destruction, so that a test leaves the
// prefix as it found it.
class InternetSettingsGuard {
 public:
  InternetSettingsGuard();
  ~InternetSettingsGuard();
  InternetSettingsGuard(const InternetSettingsGuard&) = delete;
  InternetSettingsGuard& operator=(const InternetSettingsGuard&) = delete;

 private:
  struct Saved {
    const wchar_t* key = nullptr;
    std::wstring name;
    bool present = false;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
  };
  std::vector<Saved> saved_;
};

}  // namespace wayglass_test

#endif
