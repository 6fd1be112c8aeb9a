// Proxy settings as a standard codec map.
#include "proxy_settings_value.h"

#include <string>

#include "wide_text.h"

namespace proxy {

flutter::EncodableValue ProxySettingsValue(const ProxySettings& settings, std::optional<bool> own) {
  using flutter::EncodableValue;
  flutter::EncodableList bypass;
  bypass.reserve(settings.bypass.size());
  for (const auto& entry : settings.bypass) bypass.emplace_back(WideToUtf8(entry));

  flutter::EncodableMap map;
  map[EncodableValue("enabled")] = EncodableValue(settings.enabled);
  map[EncodableValue("server")] = EncodableValue(WideToUtf8(settings.server));
  map[EncodableValue("bypass")] = EncodableValue(std::move(bypass));
  map[EncodableValue("pacUrl")] =
      settings.pac_url ? EncodableValue(WideToUtf8(*settings.pac_url)) : EncodableValue();
  map[EncodableValue("autoDetect")] = EncodableValue(settings.auto_detect);
  map[EncodableValue("own")] = own ? EncodableValue(*own) : EncodableValue();
  return EncodableValue(std::move(map));
}

}  // namespace proxy
