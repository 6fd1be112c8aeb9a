#pragma once
// Whether a file or folder can be changed only by administrators: the rule over an
// owner and an access list, each SID in its string form ("S-1-5-18"). Platform-neutral
// and header-only, so that the rule is checked against tables of what Windows reports.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

inline constexpr std::string_view SID_SYSTEM = "S-1-5-18";
inline constexpr std::string_view SID_ADMINISTRATORS = "S-1-5-32-544";
inline constexpr std::string_view SID_TRUSTED_INSTALLER =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr std::string_view SID_EVERYONE = "S-1-1-0";

struct AccessEntry {
    enum class Kind { allow, deny, other };
    Kind kind = Kind::allow;
    bool inherit_only = false;  // applies to children only, not to the object itself
    std::uint32_t mask = 0;
    std::string sid;
};

struct ObjectSecurity {
    std::string owner;
    std::optional<std::vector<AccessEntry>> dacl;  // none: no access list at all
};

// Where the object sits relative to the program: the file itself and the folder that
// holds it (its DLLs and the files beside it are looked up there), or a folder above.
enum class PathLevel { file, folder, ancestor };

namespace admin_only_detail {

inline constexpr std::uint32_t kWriteData = 0x2;     // FILE_WRITE_DATA, FILE_ADD_FILE
inline constexpr std::uint32_t kAppendData = 0x4;    // FILE_APPEND_DATA, FILE_ADD_SUBDIRECTORY
inline constexpr std::uint32_t kDeleteChild = 0x40;  // FILE_DELETE_CHILD
inline constexpr std::uint32_t kDelete = 0x10000;
inline constexpr std::uint32_t kWriteDac = 0x40000;
inline constexpr std::uint32_t kWriteOwner = 0x80000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;

// What changes an existing name: rename or delete it or its children, rewrite its
// access list or owner.
inline constexpr std::uint32_t kRenaming = kDeleteChild | kDelete | kWriteDac | kWriteOwner;

// The specific rights a mask grants of those that matter, generic rights mapped as
// for files (generic write: write and append data; generic all: everything).
inline std::uint32_t specific_rights(std::uint32_t mask) {
    std::uint32_t rights = mask & (kWriteData | kAppendData | kRenaming);
    if (mask & kGenericWrite) rights |= kWriteData | kAppendData;
    if (mask & kGenericAll) rights |= kWriteData | kAppendData | kRenaming;
    return rights;
}

// Above the program's folder, adding a new entry changes no existing name (C:\ lets
// every user add a folder); only renaming, deleting and rewriting the access count.
inline std::uint32_t rights_that_matter(PathLevel level) {
    return level == PathLevel::ancestor ? kRenaming : kWriteData | kAppendData | kRenaming;
}

inline bool is_trusted(std::string_view sid, std::span<const std::string> trusted) {
    for (const std::string& t : trusted) {
        if (t == sid) return true;
    }
    return false;
}

inline std::string hex_mask(std::uint32_t mask) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(digits[(mask >> shift) & 0xF]);
    return text;
}

inline constexpr std::uint32_t kReadData = 0x1;  // FILE_READ_DATA
inline constexpr std::uint32_t kGenericRead = 0x80000000;

// The rights that let a SID read or replace a file's content, or give itself them.
inline std::uint32_t reading_rights(std::uint32_t mask) {
    std::uint32_t rights = mask & (kReadData | kWriteData | kAppendData | kWriteDac | kWriteOwner);
    if (mask & (kGenericRead | kGenericAll)) rights |= kReadData;
    if (mask & (kGenericWrite | kGenericAll)) rights |= kWriteData | kAppendData;
    return rights;
}

}  // namespace admin_only_detail

namespace admin_only_detail {

struct Grant {
    std::string sid;
    std::uint32_t rights;
};

// The first untrusted SID that the entries, read in order as the access check does,
// grant any of `rights_of` (a mask's rights that matter): rights a deny entry took from
// a SID (or from Everyone, which every user's token holds) before are not granted to
// it by a later allow entry. Entries that only children inherit do not apply.
template <typename RightsOf>
std::optional<Grant> first_untrusted_grant(const std::vector<AccessEntry>& dacl, std::span<const std::string> trusted,
                                           RightsOf rights_of) {
    std::map<std::string, std::uint32_t, std::less<>> denied;
    for (const AccessEntry& entry : dacl) {
        if (entry.inherit_only) continue;
        const std::uint32_t rights = rights_of(entry.mask);
        if (entry.kind == AccessEntry::Kind::deny) {
            denied[entry.sid] |= rights;
            continue;
        }
        if (entry.kind != AccessEntry::Kind::allow || is_trusted(entry.sid, trusted)) continue;
        std::uint32_t granted = rights;
        if (auto d = denied.find(entry.sid); d != denied.end()) granted &= ~d->second;
        if (auto d = denied.find(SID_EVERYONE); d != denied.end()) granted &= ~d->second;
        if (granted != 0) return Grant{entry.sid, granted};
    }
    return std::nullopt;
}

}  // namespace admin_only_detail

// Nothing when only the `trusted` SIDs can change the object, else why not, naming it
// as `name`. The owner must be trusted: an owner can always rewrite the access list. No
// access list grants everyone everything.
inline std::optional<std::string> unprotected_reason(const ObjectSecurity& security, PathLevel level,
                                                     std::string_view name, std::span<const std::string> trusted) {
    using namespace admin_only_detail;
    const std::string subject(name);
    if (!is_trusted(security.owner, trusted)) return subject + " is owned by " + security.owner;
    if (!security.dacl) return subject + " has no access list, so everyone may change it";
    const std::uint32_t matter = rights_that_matter(level);
    auto grant = first_untrusted_grant(*security.dacl, trusted,
                                       [matter](std::uint32_t mask) { return specific_rights(mask) & matter; });
    if (!grant) return std::nullopt;
    return subject + " grants " + grant->sid + " the right to change it (" + hex_mask(grant->rights) + ")";
}

// Nothing when only the `trusted` SIDs (the file's rightful readers) may read or
// change the object's content, by the same reading of the owner and the entries; else
// why not. A key another user could replace would be a key that user knows.
inline std::optional<std::string> readable_by_others_reason(const ObjectSecurity& security, std::string_view name,
                                                            std::span<const std::string> trusted) {
    using namespace admin_only_detail;
    const std::string subject(name);
    if (!is_trusted(security.owner, trusted)) return subject + " is owned by " + security.owner;
    if (!security.dacl) return subject + " has no access list, so everyone may read it";
    auto grant = first_untrusted_grant(*security.dacl, trusted, reading_rights);
    if (!grant) return std::nullopt;
    return subject + " lets " + grant->sid + " read or change it (" + hex_mask(grant->rights) + ")";
}

}  // namespace orvik
