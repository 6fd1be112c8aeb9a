// Reading GNOME's proxy settings.
#include "gsettings_proxy_schema.h"

namespace proxy {
namespace {

std::string GetString(GSettings* settings, const char* key) {
  g_autofree gchar* value = g_settings_get_string(settings, key);
  return value ? value : "";
}

}  // namespace

GSettings* NewProxySettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  g_autoptr(GSettingsSchema) schema =
      g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
  if (schema == nullptr) return nullptr;
  return g_settings_new_full(schema, nullptr, nullptr);
}

static std::string ReadServer(GSettings* root, const char* child) {
  g_autoptr(GSettings) settings = g_settings_get_child(root, child);
  const std::string host = GetString(settings, "host");
  if (host.empty()) return "";
  const std::string port = std::to_string(g_settings_get_int(settings, "port"));
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

std::string ReadHttpServer(GSettings* root) { return ReadServer(root, "http"); }

std::string ReadServerList(GSettings* root) {
  std::string list;
  for (const char* child : {"http", "https", "ftp", "socks"}) {
    const std::string server = ReadServer(root, child);
    if (server.empty()) continue;
    if (!list.empty()) list += ';';
    list += std::string(child) + "=" + server;
  }
  return list;
}

DesktopProxySettings ReadProxySettings(GSettings* root) {
  DesktopProxySettings settings;
  const std::string mode = GetString(root, "mode");
  settings.enabled = mode == "manual";
  settings.server = ReadHttpServer(root);
  g_auto(GStrv) hosts = g_settings_get_strv(root, "ignore-hosts");
  for (gchar** host = hosts; host && *host; ++host) settings.bypass.emplace_back(*host);
  if (mode == "auto") {
    const std::string url = GetString(root, "autoconfig-url");
    if (url.empty()) {
      settings.auto_detect = true;
    } else {
      settings.pac_url = url;
    }
  }
  return settings;
}

}  // namespace proxy
