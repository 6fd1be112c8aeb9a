#include "service/linux/placement_check.h"

#include <sys/stat.h>

#include <cerrno>

#include "support/errno_text.h"

namespace orvik {
namespace {

std::optional<std::string> entry_problem(const std::string& path, bool is_folder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "lstat " + path + ": " + errno_text(errno);
    if (st.st_uid != 0) return path + " is owned by uid " + std::to_string(st.st_uid);
    const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (others_write && !(is_folder && (st.st_mode & S_ISVTX) != 0)) return path + " is writable by group or others";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> placement_problem(const std::string& path) {
    if (!path.starts_with("/")) return path + " is not an absolute path";
    if (auto problem = entry_problem(path, false)) return problem;
    std::string folder = path;
    while (folder.size() > 1) {
        folder.resize(folder.rfind('/') == 0 ? 1 : folder.rfind('/'));
        if (auto problem = entry_problem(folder, true)) return problem;
    }
    return std::nullopt;
}

std::string placement_refusal(const std::string& reason) {
    return "helper must be installed where only root can change it (such as /usr/local/sbin): " + reason;
}

}  // namespace orvik
