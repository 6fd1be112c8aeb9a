// Direct registry access to the user's proxy values, for checking and restoring.
#include "internet_settings.h"

#include <utility>

namespace wayglass_test {
namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// The plug-in's own record of the user's settings.
constexpr wchar_t kSavedKey[] = L"Software\\wayglass";
const std::pair<const wchar_t*, const wchar_t*> kNames[] = {{kKey, L"ProxyEnable"},
                                                            {kKey, L"ProxyServer"},
                                                            {kKey, L"ProxyOverride"},
                                                            {kKey, L"AutoConfigURL"},
                                                            {kSavedKey, L"SavedProxy"}};

class Key {
 public:
  explicit Key(REGSAM access, const wchar_t* path = kKey) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool Query(HKEY key, const wchar_t* name, DWORD* type, std::vector<uint8_t>* data) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->assign(size, 0);
  return RegQueryValueExW(key, name, nullptr, type, data->data(), &size) == ERROR_SUCCESS;
}

}  // namespace

ProxyValues ReadProxyValues() {
  ProxyValues values;
  const Key key(KEY_READ);
  DWORD type = 0;
  std::vector<uint8_t> data;
  if (Query(key.get(), L"ProxyEnable", &type, &data) && type == REG_DWORD && data.size() == 4) {
    values.enable = *reinterpret_cast<const DWORD*>(data.data());
  }
  if (Query(key.get(), L"ProxyServer", &type, &data) && type == REG_SZ) {
    data.resize(data.size() + 2, 0);
    values.server = std::wstring(reinterpret_cast<const wchar_t*>(data.data()));
  }
  return values;
}

InternetSettingsGuard::InternetSettingsGuard() {
  for (const auto& [path, name] : kNames) {
    const Key key(KEY_READ, path);
    Saved saved;
    saved.key = path;
    saved.name = name;
    saved.present = Query(key.get(), name, &saved.type, &saved.data);
    saved_.push_back(saved);
  }
}

InternetSettingsGuard::~InternetSettingsGuard() {
  for (const auto& saved : saved_) {
    const Key key(KEY_SET_VALUE, saved.key);
    if (saved.present) {
      RegSetValueExW(key.get(), saved.name.c_str(), 0, saved.type, saved.data.data(),
                     static_cast<DWORD>(saved.data.size()));
    } else {
      RegDeleteValueW(key.get(), saved.name.c_str());
    }
  }
}

}  // namespace wayglass_test
