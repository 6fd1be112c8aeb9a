#pragma once
// Whether the service sees a /tmp or /var/tmp of its own (systemd's PrivateTmp=): a file
// a user made there is then not the one the service would open.
#include <optional>
#include <string_view>

namespace orvik {

// Whether the mount over `folder` differs between two /proc/PID/mountinfo texts: the
// topmost mount on that exact point, by device and root, or one has a mount there and
// the other none.
bool mounted_differently(std::string_view folder, std::string_view own_mountinfo, std::string_view init_mountinfo);

// Whether `folder` is mounted here otherwise than for the init process (PID 1), whose
// view a user's session shares. Unreadable counts as not private.
bool sees_private(std::string_view folder);

// /tmp or /var/tmp when `path` (absolute) lies below one of them, or nothing.
std::optional<std::string_view> temporary_area(std::string_view path);

}  // namespace orvik
