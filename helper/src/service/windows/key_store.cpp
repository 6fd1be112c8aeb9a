#include "service/windows/key_store.h"

#include <sddl.h>

#include <memory>

#include "support/utf16.h"

namespace orvik {

const KeyStoreLocation KEY_STORE{HKEY_LOCAL_MACHINE, L"SOFTWARE\\OrvikHelperService", L"AuthKey"};

namespace {

// Protected (nothing inherited), full control for LocalSystem and Administrators only.
constexpr wchar_t kKeyStoreSddl[] = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
using SecurityDescriptor = std::unique_ptr<void, LocalFreeDeleter>;

struct RegKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using RegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

std::expected<SecurityDescriptor, WinError> key_store_security() {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kKeyStoreSddl, SDDL_REVISION_1, &sd, nullptr)) {
        return std::unexpected(WinError{"ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError()});
    }
    return SecurityDescriptor(sd);
}

std::expected<void, WinError> remove_store(const KeyStoreLocation& where) {
    const LSTATUS status = RegDeleteKeyW(where.root, where.path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(WinError{"RegDeleteKeyW", static_cast<DWORD>(status)});
    }
    return {};
}

std::expected<void, WinError> write_store(const std::string& key, const KeyStoreLocation& where) {
    auto sd = key_store_security();
    if (!sd) return std::unexpected(sd.error());
    SECURITY_ATTRIBUTES sa{sizeof sa, sd->get(), FALSE};
    HKEY raw = nullptr;
    LSTATUS status = RegCreateKeyExW(where.root, where.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | WRITE_DAC, &sa, &raw, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(WinError{"RegCreateKeyExW", static_cast<DWORD>(status)});
    const RegKey hkey(raw);
    // A key that existed already keeps its old DACL through RegCreateKeyExW: set ours
    // before the secret goes in.
    status = RegSetKeySecurity(hkey.get(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd->get());
    if (status != ERROR_SUCCESS) return std::unexpected(WinError{"RegSetKeySecurity", static_cast<DWORD>(status)});
    const std::wstring text = utf8_to_utf16<wchar_t>(key);
    status = RegSetValueExW(hkey.get(), where.value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return std::unexpected(WinError{"RegSetValueExW", static_cast<DWORD>(status)});
    return {};
}

}  // namespace

std::expected<void, WinError> store_auth_key(const std::optional<std::string>& key, const KeyStoreLocation& where) {
    return key ? write_store(*key, where) : remove_store(where);
}

std::optional<std::string> read_stored_auth_key(const KeyStoreLocation& where) {
    DWORD bytes = 0;
    LSTATUS status =
        RegGetValueW(where.root, where.path.c_str(), where.value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status =
        RegGetValueW(where.root, where.path.c_str(), where.value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return utf16_to_utf8(std::wstring_view(text));
}

}  // namespace orvik
