// GNOME's backend: one delayed apply per call, so that a watcher sees one
// change; true only once every key reads back.
#include "gnome_proxy.h"

#include <gio/gio.h>

#include <array>
#include <string>
#include <vector>

#include "bypass_patterns.h"
#include "change_coalescer.h"
#include "gsettings_proxy_schema.h"
#include "gsettings_writes.h"
#include "saved_settings_file.h"
#include "../common/proxy_owner.h"

namespace proxy {
namespace {

// The children a manual proxy writes; GNOME has no others.
constexpr std::array<const char*, 4> kChildren = {"http", "https", "ftp", "socks"};

GnomeWrite Set(const char* child, const char* key, GVariant* value) {
  return {child, key, OwnedVariant(value)};
}

// Everything StartProxy writes. Our port speaks HTTP (the form Windows is
// given); ftp and socks are cleared so that no other program's server takes
// the rest meanwhile, and the user's proxy login is switched off, or every
// GIO program would send it to our port.
GnomeWrites ManualWrites(int32_t port, const std::vector<std::string>& bypass) {
  std::vector<const gchar*> hosts;
  const std::vector<std::string> list = DesktopBypassList(bypass, BypassForm::kGnome);
  for (const auto& host : list) hosts.push_back(host.c_str());
  GnomeWrites writes = {
      Set("", "mode", g_variant_new_string("manual")),
      Set("", "ignore-hosts", g_variant_new_strv(hosts.data(), static_cast<gssize>(hosts.size()))),
      Set("http", "use-authentication", g_variant_new_boolean(FALSE)),
  };
  for (const char* child : kChildren) {
    const bool ours = g_str_has_prefix(child, "http");
    writes.push_back(Set(child, "host", g_variant_new_string(ours ? "127.0.0.1" : "")));
    writes.push_back(Set(child, "port", g_variant_new_int32(ours ? port : 0)));
  }
  return writes;
}

GnomeWrites ModeWrites(const char* mode) { return {Set("", "mode", g_variant_new_string(mode))}; }

GnomeWrites PacWrites(const std::string& url) {
  return {Set("", "autoconfig-url", g_variant_new_string(url.c_str())),
          Set("", "mode", g_variant_new_string("auto"))};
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

// Whether the proxy in use is ours: mode manual and 127.0.0.1:port or
// localhost:port as a whole entry of any server we write (the Windows rule).
bool IsOwn(GSettings* root, int32_t port) {
  if (port <= 0) return true;
  g_autofree gchar* mode = g_settings_get_string(root, "mode");
  return g_strcmp0(mode, "manual") == 0 && NamesOwnProxy(ReadServerList(root), port);
}

// Whether our proxy for a record's port is in place (no port means no test).
bool RecordedPortIsOurs(GSettings* root, int32_t port) { return port > 0 && IsOwn(root, port); }

class GnomeProxy final : public DesktopProxy {
 public:
  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr || port < 1 || port > 65535 || !StoresForTheSession()) return false;
    const GnomeWrites writes = ManualWrites(port, bypass);
    const auto saved = saved_.Load();
    const bool ours_now = saved.state != SavedState::kNone &&
                          RecordedPortIsOurs(root, saved.record ? saved.record->port : port);
    if (!ours_now) {
      // The user's own settings, saved before they go, so that a crash right
      // after the write still finds them.
      if (!saved_.Store({port, SaveGnomeKeys(root, writes)})) return false;
      if (ApplyGnomeWrites(root, writes)) return true;
      saved_.Remove();  // nothing changed
      return false;
    }
    if (!ApplyGnomeWrites(root, writes)) return false;
    // Ours replaced ours: the first record stays, now for this port.
    if (saved.record) saved_.Store({port, saved.record->values});
    return true;
  }

  bool StopProxy(int32_t port) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr || !IsOwn(root, port)) return false;
    return ApplyGnomeWrites(root, ModeWrites("none"));
  }

  bool RestoreProxy(int32_t port) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr || !IsOwn(root, port)) return false;
    const auto saved = saved_.Load();
    if (!saved.record) return false;
    const auto writes = RestoreGnomeKeys(root, *saved.record, ManualWrites(1, {}));
    if (!writes || !ApplyGnomeWrites(root, *writes)) return false;
    saved_.Remove();
    return true;
  }

  bool HasSavedSettings() override { return saved_.Load().state != SavedState::kNone; }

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
    return root != nullptr && ApplyGnomeWrites(root, PacWrites(url));
  }

  bool StopPac(const std::string& url) override {
    g_autoptr(GSettings) root = NewProxySettings();
    if (root == nullptr) return false;
    const auto settings = ReadProxySettings(root);
    if (settings.pac_url != url) return false;
    return ApplyGnomeWrites(root, ModeWrites("none"));
  }

  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    watch_.reset();
    g_autoptr(GSettings) root = NewProxySettings();
    if (root != nullptr) watch_ = std::make_unique<GnomeWatch>(root, std::move(on_change));
  }

  void Unwatch() override { watch_.reset(); }

 private:
  SavedSettingsFile saved_{"gnome-proxy"};
  std::unique_ptr<GnomeWatch> watch_;
};

}  // namespace

std::unique_ptr<DesktopProxy> CreateGnomeProxy() { return std::make_unique<GnomeProxy>(); }

}  // namespace proxy
