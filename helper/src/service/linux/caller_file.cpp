#include "service/linux/caller_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace orvik {
namespace {

std::optional<gid_t> primary_group(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    return entry.pw_gid;
}

// setfsuid and setfsgid report the previous id, never a failure: ask again to know.
bool set_fs_ids(uid_t uid, gid_t gid) {
    ::setfsgid(gid);
    ::setfsuid(uid);
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == uid &&
           static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == gid;
}

}  // namespace

std::expected<std::optional<CallerIds>, std::string> pkexec_caller(const std::optional<std::string>& pkexec_uid) {
    if (!pkexec_uid) return std::nullopt;
    const std::string& text = *pkexec_uid;
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::unexpected("PKEXEC_UID is not a user id");
    const auto gid = primary_group(uid);
    if (!gid) return std::unexpected("the user pkexec ran this for (uid " + text + ") is unknown");
    return CallerIds{uid, *gid};
}

std::expected<UniqueFd, int> open_as_caller(const std::string& path, int flags, mode_t mode,
                                            const std::optional<CallerIds>& caller) {
    const uid_t own_uid = ::geteuid();
    const gid_t own_gid = ::getegid();
    if (caller && !set_fs_ids(caller->uid, caller->gid)) {
        set_fs_ids(own_uid, own_gid);
        return std::unexpected(EPERM);
    }
    const int fd = ::open(path.c_str(), flags, mode);
    const int error = errno;
    if (caller) set_fs_ids(own_uid, own_gid);
    if (fd < 0) return std::unexpected(error);
    return UniqueFd(fd);
}

}  // namespace orvik
