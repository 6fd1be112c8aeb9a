// Writing GNOME's proxy keys so that success means stored.
#define G_SETTINGS_ENABLE_BACKEND
#include "gsettings_writes.h"

#include <gio/gsettingsbackend.h>

#include <map>

namespace proxy {
namespace {

using Children = std::map<std::string, GSettings*>;

// The settings object of each child, got after g_settings_delay on root when
// root is delayed (the child's writes then wait for root's apply).
class ChildSettings {
 public:
  explicit ChildSettings(GSettings* root) : root_(root) {}
  ~ChildSettings() {
    for (auto& [name, settings] : children_) g_object_unref(settings);
  }
  ChildSettings(const ChildSettings&) = delete;
  ChildSettings& operator=(const ChildSettings&) = delete;

  GSettings* Get(const std::string& child) {
    if (child.empty()) return root_;
    auto& settings = children_[child];
    if (settings == nullptr) settings = g_settings_get_child(root_, child.c_str());
    return settings;
  }

 private:
  GSettings* root_;
  Children children_;
};

std::string RecordName(const GnomeWrite& write) {
  return write.child.empty() ? write.key : write.child + "/" + write.key;
}

bool AllWritable(GSettings* root, const GnomeWrites& writes) {
  ChildSettings children(root);
  for (const auto& write : writes) {
    if (!g_settings_is_writable(children.Get(write.child), write.key.c_str())) return false;
  }
  return true;
}

bool ReadsBack(GSettings* root, const GnomeWrites& writes) {
  ChildSettings children(root);
  for (const auto& write : writes) {
    GSettings* settings = children.Get(write.child);
    if (write.value == nullptr) {
      g_autoptr(GVariant) user = g_settings_get_user_value(settings, write.key.c_str());
      if (user != nullptr) return false;
      continue;
    }
    g_autoptr(GVariant) stored = g_settings_get_value(settings, write.key.c_str());
    if (!g_variant_equal(stored, write.value.get())) return false;
  }
  return true;
}

// The text as a value of the key's type; null when it is not one.
GVariant* ParseForKey(GSettings* settings, const char* key, const char* text) {
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  if (schema == nullptr || !g_settings_schema_has_key(schema, key)) return nullptr;
  g_autoptr(GSettingsSchemaKey) schema_key = g_settings_schema_get_key(schema, key);
  GVariant* value = g_variant_parse(g_settings_schema_key_get_value_type(schema_key), text, nullptr,
                                    nullptr, nullptr);
  if (value != nullptr && !g_settings_schema_key_range_check(schema_key, value)) {
    g_variant_unref(value);
    return nullptr;
  }
  return value;
}

}  // namespace

std::shared_ptr<GVariant> OwnedVariant(GVariant* value) {
  return std::shared_ptr<GVariant>(g_variant_ref_sink(value), g_variant_unref);
}

bool StoresForTheSession() {
  GSettingsBackend* backend = g_settings_backend_get_default();
  const bool dconf = g_strcmp0(G_OBJECT_TYPE_NAME(backend), "DConfSettingsBackend") == 0;
  g_object_unref(backend);
  if (!dconf) return false;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus != nullptr && !g_dbus_connection_is_closed(bus);
}

bool ApplyGnomeWrites(GSettings* root, const GnomeWrites& writes) {
  if (!StoresForTheSession() || !AllWritable(root, writes)) return false;
  g_settings_delay(root);
  bool accepted = true;
  {
    ChildSettings children(root);
    for (const auto& write : writes) {
      GSettings* settings = children.Get(write.child);
      if (write.value == nullptr) {
        g_settings_reset(settings, write.key.c_str());
      } else {
        accepted = accepted && g_settings_set_value(settings, write.key.c_str(), write.value.get());
      }
    }
  }
  if (!accepted) {
    g_settings_revert(root);
    return false;
  }
  g_settings_apply(root);
  // The app may exit right after: the backend has the change once this returns.
  g_settings_sync();
  return ReadsBack(root, writes);
}

std::vector<std::pair<std::string, std::string>> SaveGnomeKeys(GSettings* root,
                                                               const GnomeWrites& keys) {
  ChildSettings children(root);
  std::vector<std::pair<std::string, std::string>> values;
  for (const auto& key : keys) {
    g_autoptr(GVariant) user = g_settings_get_user_value(children.Get(key.child), key.key.c_str());
    if (user == nullptr) {
      values.emplace_back(RecordName(key), "d");
      continue;
    }
    g_autofree gchar* text = g_variant_print(user, FALSE);
    values.emplace_back(RecordName(key), std::string("v") + text);
  }
  return values;
}

std::optional<GnomeWrites> RestoreGnomeKeys(GSettings* root, const SavedRecord& record,
                                            const GnomeWrites& keys) {
  ChildSettings children(root);
  GnomeWrites writes;
  for (const auto& key : keys) {
    const std::string* saved = FindSavedValue(record, RecordName(key));
    if (saved == nullptr || saved->empty()) return std::nullopt;
    GnomeWrite write{key.child, key.key, nullptr};
    if (*saved == "d") {
      writes.push_back(write);
      continue;
    }
    if ((*saved)[0] != 'v') return std::nullopt;
    GVariant* value = ParseForKey(children.Get(key.child), key.key.c_str(), saved->c_str() + 1);
    if (value == nullptr) return std::nullopt;
    write.value = OwnedVariant(value);
    writes.push_back(write);
  }
  return writes;
}

}  // namespace proxy
