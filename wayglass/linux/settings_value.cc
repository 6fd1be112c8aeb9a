// The desktop's settings as the channel's map.
#include "settings_value.h"

#include <string>
#include <vector>

#include "../common/proxy_settings_map.h"

namespace proxy {
namespace {

struct FlValueMapBuilder {
  void Bool(const char* key, bool value) { Set(key, fl_value_new_bool(value)); }
  void String(const char* key, const std::string& value) {
    Set(key, fl_value_new_string_sized(value.data(), value.size()));
  }
  void StringList(const char* key, const std::vector<std::string>& values) {
    FlValue* list = fl_value_new_list();
    for (const auto& value : values) {
      fl_value_append_take(list, fl_value_new_string_sized(value.data(), value.size()));
    }
    Set(key, list);
  }
  void Null(const char* key) { Set(key, fl_value_new_null()); }
  void Set(const char* key, FlValue* value) { fl_value_set_string_take(map, key, value); }
  FlValue* map;
};

}  // namespace

FlValue* DesktopSettingsValue(const DesktopProxySettings& settings, std::optional<bool> own,
                              std::optional<bool> saved) {
  SettingsMapFields fields;
  fields.enabled = settings.enabled;
  fields.server = settings.server;
  fields.bypass = settings.bypass;
  fields.pac_url = settings.pac_url;
  fields.auto_detect = settings.auto_detect;
  fields.own = own;
  fields.saved = saved;
  FlValueMapBuilder builder{fl_value_new_map()};
  BuildSettingsMap(fields, builder);
  return builder.map;
}

}  // namespace proxy
