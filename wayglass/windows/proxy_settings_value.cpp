// Proxy settings as a standard codec map.
#include "proxy_settings_value.h"

#include <string>
#include <utility>
#include <vector>

#include "../common/proxy_settings_map.h"
#include "wide_text.h"

namespace proxy {

namespace {

using flutter::EncodableValue;

struct EncodableMapBuilder {
  void Bool(const char* key, bool value) { map[EncodableValue(key)] = EncodableValue(value); }
  void String(const char* key, const std::string& value) {
    map[EncodableValue(key)] = EncodableValue(value);
  }
  void StringList(const char* key, const std::vector<std::string>& values) {
    flutter::EncodableList list(values.begin(), values.end());
    map[EncodableValue(key)] = EncodableValue(std::move(list));
  }
  void Null(const char* key) { map[EncodableValue(key)] = EncodableValue(); }
  flutter::EncodableMap map;
};

}  // namespace

EncodableValue ProxySettingsValue(const ProxySettings& settings, std::optional<bool> own,
                                  std::optional<bool> saved) {
  SettingsMapFields fields;
  fields.enabled = settings.enabled;
  fields.server = WideToUtf8(settings.server);
  fields.bypass.reserve(settings.bypass.size());
  for (const auto& entry : settings.bypass) fields.bypass.push_back(WideToUtf8(entry));
  if (settings.pac_url) fields.pac_url = WideToUtf8(*settings.pac_url);
  fields.auto_detect = settings.auto_detect;
  fields.own = own;
  fields.saved = saved;
  EncodableMapBuilder builder;
  BuildSettingsMap(fields, builder);
  return EncodableValue(std::move(builder.map));
}

}  // namespace proxy
