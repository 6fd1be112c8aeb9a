#include "support/private_tmp.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvik {
namespace {

constexpr std::array<std::string_view, 2> kTemporaryAreas = {"/tmp", "/var/tmp"};

struct MountKey {
    std::string device;
    std::string root;
    bool operator==(const MountKey&) const = default;
};

// The last line (the topmost mount) whose mount point is `folder`. The folders asked
// about hold no character that mountinfo escapes.
std::optional<MountKey> topmost_mount(std::string_view folder, std::string_view mountinfo) {
    std::optional<MountKey> found;
    std::istringstream lines{std::string(mountinfo)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        if (point == folder) found = MountKey{device, root};
    }
    return found;
}

std::optional<std::string> read_all(const char* path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

}  // namespace

bool mounted_differently(std::string_view folder, std::string_view own_mountinfo, std::string_view init_mountinfo) {
    return topmost_mount(folder, own_mountinfo) != topmost_mount(folder, init_mountinfo);
}

bool sees_private(std::string_view folder) {
    const auto own = read_all("/proc/self/mountinfo");
    const auto init = read_all("/proc/1/mountinfo");
    if (!own || !init || own->empty() || init->empty()) return false;
    return mounted_differently(folder, *own, *init);
}

std::optional<std::string_view> temporary_area(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    for (const std::string_view area : kTemporaryAreas) {
        if (normal.size() > area.size() + 1 && normal.starts_with(area) && normal[area.size()] == '/') return area;
    }
    return std::nullopt;
}

}  // namespace orvik
