#ifndef WAYGLASS_PROXY_SETTINGS_VALUE_H_
#define WAYGLASS_PROXY_SETTINGS_VALUE_H_

#include <flutter/encodable_value.h>

#include <optional>

#include "proxy_settings.h"

namespace proxy {

// The channel's form of the settings, the answer of "QueryProxy" and each
// event of "proxy/changes": {"enabled": bool, "server": String, "bypass":
// [String], "pacUrl": String or null, "autoDetect": bool, "own": bool or null}.
flutter::EncodableValue ProxySettingsValue(const ProxySettings& settings, std::optional<bool> own,
                                           std::optional<bool> saved = std::nullopt);

}  // namespace proxy

#endif
