#ifndef WAYGLASS_LINUX_SETTINGS_VALUE_H_
#define WAYGLASS_LINUX_SETTINGS_VALUE_H_

#include <flutter_linux/flutter_linux.h>

#include <optional>

#include "desktop_proxy.h"

namespace proxy {

// The shared settings map (common/proxy_settings_map.h) as an FlValue
// (transfer full); "own" null unless given.
FlValue* DesktopSettingsValue(const DesktopProxySettings& settings, std::optional<bool> own,
                              std::optional<bool> saved = std::nullopt);

}  // namespace proxy

#endif
