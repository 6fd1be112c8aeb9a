// GNOME's backend: one delayed apply per call, so that a watcher sees one change.
#include "gnome_proxy.h"

#include <gio/gio.h>

#include <array>
#include <string>
#include <vector>

#include "bypass_patterns.h"
#include "change_coalescer.h"
#include "gsettings_proxy_schema.h"
#include "../common/proxy_owner.h"

namespace proxy {
namespace {

// The children a manual proxy writes; GNOME has no others.
constexpr std::array<const char*, 4> kChildren = {"http", "https", "ftp", "socks"};

// Sets a server child; false when the key is not writable (locked).
bool SetServer(GSettings* root, const char* child, const char* host, int port) {
  // Got after g_settings_delay on root: the child's writes wait for root's apply.
  g_autoptr(GSettings) settings = g_settings_get_child(root, child);
  return g_settings_set_string(settings, "host", host) &&
         g_settings_set_int(settings, "port", port);
}

// Applies root's delayed writes when every one was accepted, and waits until
// the backend has them (the app may exit right after).
bool Finish(GSettings* root, bool accepted) {
  if (!accepted) {
    g_settings_revert(root);
    return false;
  }
  g_settings_apply(root);
  g_settings_sync();
  return true;
}

bool WriteManual(GSettings* root, int32_t port, const std::vector<std::string>& bypass) {
  g_settings_delay(root);
  const std::vector<std::string> hosts = DesktopBypassList(bypass, BypassForm::kGnome);
  std::vector<const gchar*> strv;
  for (const auto& host : hosts) strv.push_back(host.c_str());
  strv.push_back(nullptr);
  // Our port speaks HTTP (the form Windows is given); ftp and socks are
  // cleared so that no other program's server takes the rest meanwhile.
  const bool accepted = SetServer(root, "http", "127.0.0.1", port) &&
                        SetServer(root, "https", "127.0.0.1", port) &&
                        SetServer(root, "ftp", "", 0) && SetServer(root, "socks", "", 0) &&
                        g_settings_set_strv(root, "ignore-hosts", strv.data()) &&
                        g_settings_set_string(root, "mode", "manual");
  return Finish(root, accepted);
}

bool WriteMode(GSettings* root, const char* mode) {
  g_settings_delay(root);
  return Finish(root, g_settings_set_string(root, "mode", mode));
}

bool WritePac(GSettings* root, const std::string& url) {
  g_settings_delay(root);
  return Finish(root, g_settings_set_string(root, "autoconfig-url", url.c_str()) &&
                          g_settings_set_string(root, "mode", "auto"));
}

void OnChanged(GSettings*, gchar*, gpointer coalescer) {
  static_cast<ChangeCoalescer*>(coalescer)->Poke();
}

// GSettings signals a key only once it has been read with a handler connected.
void ReadEveryKey(GSettings* settings) {
  g_autoptr(GSettingsSchema) schema = nullptr;
  g_object_get(settings, "settings-schema", &schema, nullptr);
  g_auto(GStrv) keys = g_settings_schema_list_keys(schema);
  for (gchar** key = keys; key && *key; ++key) {
    g_autoptr(GVariant) value = g_settings_get_value(settings, *key);
  }
}

// The settings objects watched (root and children) and their handlers.
class GnomeWatch {
 public:
  GnomeWatch(GSettings* root, ChangeCoalescer::Callback on_change)
      : coalescer_([root] { return ReadProxySettings(root); }, std::move(on_change)) {
    watched_.push_back(G_SETTINGS(g_object_ref(root)));
    for (const char* child : kChildren) watched_.push_back(g_settings_get_child(root, child));
    for (GSettings* settings : watched_) {
      handlers_.push_back(
          g_signal_connect(settings, "changed", G_CALLBACK(OnChanged), &coalescer_));
      ReadEveryKey(settings);
    }
  }
  ~GnomeWatch() {
    for (size_t i = 0; i < watched_.size(); ++i) {
      g_signal_handler_disconnect(watched_[i], handlers_[i]);
      g_object_unref(watched_[i]);
    }
  }
  GnomeWatch(const GnomeWatch&) = delete;
  GnomeWatch& operator=(const GnomeWatch&) = delete;

 private:
  ChangeCoalescer coalescer_;
  std::vector<GSettings*> watched_;
  std::vector<gulong> handlers_;
};

class GnomeProxy final : public DesktopProxy {
 public:
  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr || port < 1 || port > 65535) return false;
    return WriteManual(root, port, bypass);
  }

  bool StopProxy(int32_t port) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr || !IsOwn(root, port)) return false;
    return WriteMode(root, "none");
  }

  std::optional<DesktopProxySettings> QueryProxy() override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr) return std::nullopt;
    return ReadProxySettings(root);
  }

  bool IsOwnProxy(int32_t port) override {
    if (port <= 0) return true;
    g_autoptr(GSettings) root = NewProxySettings();
    return root != nullptr && IsOwn(root, port);
  }

  bool StartPac(const std::string& url) override {
    g_autoptr(GSettings) root = NewProxySettings();
    return root != nullptr && WritePac(root, url);
  }

  bool StopPac(const std::string& url) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr) return false;
    const auto settings = ReadProxySettings(root);
    if (settings.pac_url != url) return false;
    return WriteMode(root, "none");
  }

  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    watch_.reset();
    g_autoptr(GSettings) root = NewProxySettings();
    if (root != nullptr) watch_ = std::make_unique<GnomeWatch>(root, std::move(on_change));
  }

  void Unwatch() override { watch_.reset(); }

 private:
  static bool IsOwn(GSettings* root, int32_t port) {
    if (port <= 0) return true;
    g_autofree gchar* mode = g_settings_get_string(root, "mode");
    return g_strcmp0(mode, "manual") == 0 && NamesOwnProxy(ReadHttpServer(root), port);
  }

  std::unique_ptr<GnomeWatch> watch_;
};

}  // namespace

std::unique_ptr<DesktopProxy> CreateGnomeProxy() { return std::make_unique<GnomeProxy>(); }

}  // namespace proxy
