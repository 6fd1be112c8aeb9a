// The saved settings in the registry, under the package's own name.
#include <windows.h>

#include <string>

#include "saved_settings_store.h"

namespace proxy {
namespace {

constexpr wchar_t kKey[] = L"Software\\wayglass";
constexpr wchar_t kValue[] = L"SavedProxy";
// Far above any record (a few entries per connection); a larger value is no record of ours.
constexpr DWORD kMaxRecordBytes = 1 << 20;

// Closes the key on every path.
class OpenKey {
 public:
  OpenKey(REGSAM access, bool create) {
    const LSTATUS status =
        create ? RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 access, nullptr, &key_, nullptr)
               : RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, access, &key_);
    status_ = status;
    if (status != ERROR_SUCCESS) key_ = nullptr;
  }
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return key_; }
  LSTATUS status() const { return status_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace

LoadedRecord RegistrySavedSettings::Load() {
  const OpenKey key(KEY_READ, false);
  if (key.get() == nullptr) {
    if (key.status() == ERROR_FILE_NOT_FOUND) return {};
    return {SavedState::kDamaged, std::nullopt};
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key.get(), kValue, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return {};
  if (status != ERROR_SUCCESS || type != REG_BINARY || size > kMaxRecordBytes) {
    return {SavedState::kDamaged, std::nullopt};
  }
  std::string text(size, '\0');
  status = RegQueryValueExW(key.get(), kValue, nullptr, &type,
                            reinterpret_cast<LPBYTE>(text.data()), &size);
  if (status != ERROR_SUCCESS || type != REG_BINARY) return {SavedState::kDamaged, std::nullopt};
  text.resize(size);
  return LoadedFromText(text);
}

bool RegistrySavedSettings::Store(const SavedRecord& record) {
  const std::string text = EncodeSavedRecord(record);
  const OpenKey key(KEY_SET_VALUE, true);
  return key.get() != nullptr && RegSetValueExW(key.get(), kValue, 0, REG_BINARY,
                                                reinterpret_cast<const BYTE*>(text.data()),
                                                static_cast<DWORD>(text.size())) == ERROR_SUCCESS;
}

bool RegistrySavedSettings::Remove() {
  const OpenKey key(KEY_SET_VALUE, false);
  if (key.get() == nullptr) return key.status() == ERROR_FILE_NOT_FOUND;
  const LSTATUS status = RegDeleteValueW(key.get(), kValue);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace proxy
