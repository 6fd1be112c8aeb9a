// KDE's backend: line edits of kioslaverc's proxy group.
#include "kde_proxy.h"

#include <gio/gio.h>

#include <utility>

#include "change_coalescer.h"
#include "kde_proxy_values.h"
#include "kio_reparse_signal.h"
#include "kioslaverc_file.h"
#include "kioslaverc_text.h"
#include "../common/proxy_owner.h"

namespace proxy {
namespace {

std::string FileIn(const char* folder) {
  g_autofree gchar* path = g_build_filename(folder, "kioslaverc", nullptr);
  return path;
}

// The user's file and, when it is a link, the file it leads to, where KDE
// writes (renames included: KDE and we replace it).
class KdeWatch {
 public:
  KdeWatch(const std::string& path, ChangeCoalescer::Reader reader,
           ChangeCoalescer::Callback on_change)
      : coalescer_(std::move(reader), std::move(on_change)) {
    Monitor(path);
    const auto target = ConfigFileTarget(path);
    if (target && *target != path) Monitor(*target);
  }
  ~KdeWatch() {
    for (GFileMonitor* monitor : monitors_) {
      g_signal_handlers_disconnect_by_data(monitor, &coalescer_);
      g_file_monitor_cancel(monitor);
      g_object_unref(monitor);
    }
  }
  KdeWatch(const KdeWatch&) = delete;
  KdeWatch& operator=(const KdeWatch&) = delete;

 private:
  static void OnChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer coalescer) {
    static_cast<ChangeCoalescer*>(coalescer)->Poke();
  }

  void Monitor(const std::string& path) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    if (monitor == nullptr) return;
    g_signal_connect(monitor, "changed", G_CALLBACK(OnChanged), &coalescer_);
    monitors_.push_back(monitor);
  }

  ChangeCoalescer coalescer_;
  std::vector<GFileMonitor*> monitors_;
};

class KdeProxy final : public DesktopProxy {
 public:
  KdeProxy(KdeConfigFiles files, ConfigWriteOptions options)
      : files_(std::move(files)), options_(std::move(options)) {}

  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    if (port < 1 || port > 65535) return false;
    return Write(KdeManualKeys(port, bypass));
  }

  bool StopProxy(int32_t port) override {
    const auto keys = ReadKeys();
    if (!keys || !IsOwn(*keys, port)) return false;
    return Write({{"ProxyType", "0"}});
  }

  std::optional<DesktopProxySettings> QueryProxy() override {
    const auto keys = ReadKeys();
    if (!keys) return std::nullopt;
    return KdeSettingsFromKeys(*keys);
  }

  bool IsOwnProxy(int32_t port) override {
    if (port <= 0) return true;
    const auto keys = ReadKeys();
    return keys && IsOwn(*keys, port);
  }

  bool StartPac(const std::string& url) override {
    return Write({{"ProxyType", "2"}, {"Proxy Config Script", url}});
  }

  bool StopPac(const std::string& url) override {
    const auto keys = ReadKeys();
    if (!keys || KdeSettingsFromKeys(*keys).pac_url != url) return false;
    return Write({{"ProxyType", "0"}});
  }

  void Watch(std::function<void(const DesktopProxySettings&)> on_change) override {
    watch_.reset();
    watch_ = std::make_unique<KdeWatch>(
        files_.user_file, [this] { return QueryProxy(); }, std::move(on_change));
  }

  void Unwatch() override { watch_.reset(); }

 private:
  static bool IsOwn(const std::map<std::string, std::string>& keys, int32_t port) {
    if (port <= 0) return true;
    const auto settings = KdeSettingsFromKeys(keys);
    return settings.enabled && NamesOwnProxy(settings.server, port);
  }

  std::optional<std::map<std::string, std::string>> ReadKeys() const {
    const auto text = ReadConfigText(files_.user_file);
    if (!text) return std::nullopt;
    return ReadProxyGroupKeys(*text);
  }

  // An unreadable system file locks nothing: KDE skips it too.
  bool SystemLocked(const std::vector<std::string>& keys) const {
    for (const auto& path : files_.system_files) {
      const auto text = ReadConfigText(path);
      if (text && ProxyKeysLocked(*text, keys)) return true;
    }
    return false;
  }

  bool Write(const KeyValues& values) const {
    return Update(KeysOf(values), [&](const std::string& text) -> std::optional<std::string> {
      return SetProxyGroupKeys(text, values);
    });
  }

  // KConfig's read-modify-write of the user's file, then the signal to KIO.
  // Refused, as kwriteconfig5 refuses, when a system file or the user's own
  // locks one of the keys (the user's read under KConfig's lock).
  bool Update(const std::vector<std::string>& keys, const ConfigEdit& edit) const {
    if (SystemLocked(keys)) return false;
    const std::string failure = UpdateConfigFile(
        files_.user_file,
        [&](const std::string& text) -> std::optional<std::string> {
          if (ProxyKeysLocked(text, keys)) return std::nullopt;
          return edit(text);
        },
        options_);
    if (!failure.empty()) return false;
    SendKioReparseSignal();
    return true;
  }

  KdeConfigFiles files_;
  ConfigWriteOptions options_;
  std::unique_ptr<KdeWatch> watch_;
};

}  // namespace

KdeConfigFiles KdeConfigFilesFromEnvironment() {
  KdeConfigFiles files;
  const char* config_home = g_getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && g_path_is_absolute(config_home)) {
    files.user_file = FileIn(config_home);
  } else {
    g_autofree gchar* folder = g_build_filename(g_get_home_dir(), ".config", nullptr);
    files.user_file = FileIn(folder);
  }
  const char* config_dirs = g_getenv("XDG_CONFIG_DIRS");
  if (config_dirs == nullptr || *config_dirs == '\0') config_dirs = "/etc/xdg";
  g_auto(GStrv) dirs = g_strsplit(config_dirs, ":", -1);
  for (gchar** dir = dirs; *dir; ++dir) {
    if (g_path_is_absolute(*dir)) files.system_files.push_back(FileIn(*dir));
  }
  return files;
}

std::unique_ptr<DesktopProxy> CreateKdeProxy(KdeConfigFiles files, ConfigWriteOptions options) {
  return std::make_unique<KdeProxy>(std::move(files), std::move(options));
}

}  // namespace proxy
