#include "support/admin_only_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "support/utf16.h"

namespace orvik {
namespace {

struct LocalFreed {
    void operator()(void* p) const { LocalFree(p); }
};

std::string sid_text(PSID sid) {
    wchar_t* text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return "(unreadable SID)";
    const std::unique_ptr<wchar_t, LocalFreed> owned(text);
    return utf16_to_utf8(std::wstring_view(text)).value_or("(unreadable SID)");
}

// The SID of an access entry, for the allow and deny forms that carry one where the
// plain form does; the object forms have it after the GUIDs their flags announce.
PSID entry_sid(ACE_HEADER* header) {
    switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: return &reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart;
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
            auto* object = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(header);
            auto* at = reinterpret_cast<unsigned char*>(&object->ObjectType);
            if (object->Flags & ACE_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
            if (object->Flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) at += sizeof(GUID);
            return at;
        }
        default: return nullptr;
    }
}

// Every allowing form counts as an allow (a condition may hold); only the plain deny
// counts as a deny (a conditional one may not apply).
AccessEntry::Kind entry_kind(BYTE type) {
    switch (type) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: return AccessEntry::Kind::allow;
        case ACCESS_DENIED_ACE_TYPE: return AccessEntry::Kind::deny;
        default: return AccessEntry::Kind::other;
    }
}

std::vector<AccessEntry> entries_of(ACL* dacl) {
    std::vector<AccessEntry> entries;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.kind = entry_kind(header->AceType);
        entry.inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
        // The mask sits right after the header in every form.
        entry.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
        entry.sid = sid_text(entry_sid(header));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::string> own_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    const OwnedHandle token(raw);
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
    return sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

std::optional<std::string> system_folder_owner() {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    const auto held = open_held_folder(folder);
    if (!held) return std::nullopt;
    auto security = read_object_security(held->get());
    if (!security) return std::nullopt;
    return security->owner;
}

std::optional<std::string> unprotected(HANDLE object, PathLevel level, const std::wstring& name,
                                       std::span<const std::string> trusted) {
    const std::string subject = utf16_to_utf8(std::wstring_view(name)).value_or("(unnamed)");
    const auto security = read_object_security(object);
    if (!security)
        return "the access list of " + subject + " could not be read (os error " + std::to_string(security.error()) +
               ")";
    return unprotected_reason(*security, level, subject, trusted);
}

}  // namespace

std::expected<ObjectSecurity, DWORD> read_object_security(HANDLE object) {
    PSID owner = nullptr;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return std::unexpected(status);
    const std::unique_ptr<void, LocalFreed> owned(descriptor);
    ObjectSecurity security;
    security.owner = sid_text(owner);
    if (dacl != nullptr) security.dacl = entries_of(dacl);
    return security;
}

std::expected<OwnedHandle, DWORD> open_held_folder(const std::wstring& path) {
    // Listing and traversal, not only the attributes: an open for attributes or the
    // security alone takes no part in the sharing check, and would hold nothing.
    OwnedHandle folder(
        CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!folder) return std::unexpected(GetLastError());
    return folder;
}

std::vector<std::wstring> folders_above(std::wstring_view path) {
    std::vector<std::wstring> folders;
    // The root is the first separator after the drive ("\\?\C:\" or "C:\").
    const std::size_t colon = path.find(L':');
    if (colon == std::wstring_view::npos || colon + 1 >= path.size()) return folders;
    const std::size_t root_end = colon + 2;
    for (std::size_t at = path.find(L'\\', root_end); at != std::wstring_view::npos; at = path.find(L'\\', at + 1)) {
        folders.emplace_back(path.substr(0, at));
    }
    folders.insert(folders.begin(), std::wstring(path.substr(0, root_end)));
    return folders;
}

std::optional<std::string> process_user_sid() { return own_user_sid(); }

std::vector<std::string> trusted_sids(bool own_user) {
    std::vector<std::string> sids{std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS),
                                  std::string(SID_TRUSTED_INSTALLER)};
    if (auto owner = system_folder_owner()) sids.push_back(*owner);
    if (own_user) {
        if (auto user = own_user_sid()) sids.push_back(*user);
    }
    return sids;
}

std::optional<std::string> unprotected_placement(const std::wstring& path, std::span<const std::string> trusted) {
    const std::string named = utf16_to_utf8(std::wstring_view(path)).value_or("?");
    const OwnedHandle file(CreateFileW(path.c_str(), READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!file) return "the file " + named + " could not be opened (os error " + std::to_string(GetLastError()) + ")";
    // The folders where the file really is, links on the way resolved.
    std::wstring resolved(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(file.get(), resolved.data(), static_cast<DWORD>(resolved.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= resolved.size()) {
        return "the path of " + named + " could not be resolved (os error " + std::to_string(GetLastError()) + ")";
    }
    resolved.resize(n);
    const std::vector<std::wstring> folders = folders_above(resolved);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto held = open_held_folder(folders[i]);
        if (!held) {
            return "the folder " + utf16_to_utf8(std::wstring_view(folders[i])).value_or("?") +
                   " could not be opened (os error " + std::to_string(held.error()) + ")";
        }
        const PathLevel level = i + 1 == folders.size() ? PathLevel::folder : PathLevel::ancestor;
        if (auto reason = unprotected(held->get(), level, folders[i], trusted)) return reason;
    }
    return unprotected(file.get(), PathLevel::file, resolved, trusted);
}

}  // namespace orvik
