#pragma once
// KEY_STORE: the authentication key kept between "install" and each service start, in
// a registry key of its own under HKLM (not below the service's key, which DeleteService
// removes) whose protected DACL admits SYSTEM and the Administrators group only.
#include <windows.h>

#include <expected>
#include <optional>
#include <string>

#include "service/windows/win_error.h"

namespace orvik {

struct KeyStoreLocation {
    HKEY root;
    std::wstring path;   // below root
    std::wstring value;  // REG_SZ holding the key text
};

extern const KeyStoreLocation KEY_STORE;

// With a key: the store holds exactly that text. Without: the store's key is removed.
std::expected<void, WinError> store_auth_key(const std::optional<std::string>& key,
                                             const KeyStoreLocation& where = KEY_STORE);

// Nothing when the store is missing, empty or unreadable.
std::optional<std::string> read_stored_auth_key(const KeyStoreLocation& where = KEY_STORE);

}  // namespace orvik
