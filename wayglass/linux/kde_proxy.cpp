// KDE's backend: line edits of kioslaverc's proxy group.
#include "kde_proxy.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <utility>

#include "change_coalescer.h"
#include "kde_proxy_values.h"
#include "kio_reparse_signal.h"
#include "kioslaverc_file.h"
#include "kioslaverc_text.h"
#include "saved_settings_file.h"
#include "../common/proxy_owner.h"

namespace proxy {
namespace {

std::string FileIn(const char* folder) {
  g_autofree gchar* path = g_build_filename(folder, "kioslaverc", nullptr);
  return path;
}

// The user's file, watched (renames included: KDE and we replace it).
class KdeWatch {
 public:
  KdeWatch(const std::string& path, ChangeCoalescer::Reader reader,
           ChangeCoalescer::Callback on_change)
      : coalescer_(std::move(reader), std::move(on_change)) {
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    monitor_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    if (monitor_ != nullptr) {
      g_signal_connect(monitor_, "changed", G_CALLBACK(OnChanged), &coalescer_);
    }
  }
  ~KdeWatch() {
    if (monitor_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(monitor_, &coalescer_);
    g_file_monitor_cancel(monitor_);
    g_object_unref(monitor_);
  }
  KdeWatch(const KdeWatch&) = delete;
  KdeWatch& operator=(const KdeWatch&) = delete;

 private:
  static void OnChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer coalescer) {
    static_cast<ChangeCoalescer*>(coalescer)->Poke();
  }

  ChangeCoalescer coalescer_;
  GFileMonitor* monitor_ = nullptr;
};

class KdeProxy final : public DesktopProxy {
 public:
  explicit KdeProxy(KdeConfigFiles files) : files_(std::move(files)) {}

  bool StartProxy(int32_t port, const std::vector<std::string>& bypass) override {
    if (port < 1 || port > 65535 || Locked()) return false;
    const auto text = ReadConfigText(files_.user_file);
    if (!text) return false;
    const std::string edited = SetProxyGroupKeys(*text, KdeManualKeys(port, bypass));
    const auto saved = saved_.Load();
    const bool ours_now =
        saved.state != SavedState::kNone &&
        RecordedPortIsOurs(ReadProxyGroupKeys(*text), saved.record ? saved.record->port : port);
    if (!ours_now) {
      // The user's own file, saved before it changes (a crash then still finds it).
      const bool existed = g_file_test(files_.user_file.c_str(), G_FILE_TEST_EXISTS);
      if (!saved_.Store({port, KdeSavedValues(existed, *text, edited)})) return false;
      if (WriteText(*text, edited)) return true;
      saved_.Remove();
      return false;
    }
    if (!WriteText(*text, edited)) return false;
    // Ours replaced ours: the first record stays, for this port and this text.
    if (saved.record) {
      const std::string* existed = FindSavedValue(*saved.record, "existed");
      const std::string* before = FindSavedValue(*saved.record, "before");
      if (existed && before) saved_.Store({port, KdeSavedValues(*existed == "1", *before, edited)});
    }
    return true;
  }

  bool StopProxy(int32_t port) override {
    const auto keys = ReadKeys();
    if (!keys || !IsOwn(*keys, port)) return false;
    return Write({{"ProxyType", "0"}});
  }

  bool RestoreProxy(int32_t port) override {
    const auto text = ReadConfigText(files_.user_file);
    if (!text || !IsOwn(ReadProxyGroupKeys(*text), port)) return false;
    const auto saved = saved_.Load();
    const auto target = saved.record ? KdeRestoreFor(*text, *saved.record) : std::nullopt;
    if (!target || Locked()) return false;
    if (target->remove) {
      if (g_remove(files_.user_file.c_str()) != 0) return false;
      SendKioReparseSignal();
    } else if (!WriteText(*text, target->text)) {
      return false;
    }
    saved_.Remove();
    return true;
  }

  bool HasSavedSettings() override { return saved_.Load().state != SavedState::kNone; }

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
  // Manual, and 127.0.0.1:port or localhost:port as a whole entry of any
  // server we write (the Windows rule).
  static bool IsOwn(const std::map<std::string, std::string>& keys, int32_t port) {
    if (port <= 0) return true;
    return KdeSettingsFromKeys(keys).enabled && NamesOwnProxy(KdeServerList(keys), port);
  }

  // Whether our proxy for a record's port is in place (no port means no test).
  static bool RecordedPortIsOurs(const std::map<std::string, std::string>& keys, int32_t port) {
    return port > 0 && IsOwn(keys, port);
  }

  std::optional<std::map<std::string, std::string>> ReadKeys() const {
    const auto text = ReadConfigText(files_.user_file);
    if (!text) return std::nullopt;
    return ReadProxyGroupKeys(*text);
  }

  // An unreadable system file locks nothing: KDE skips it too.
  bool Locked() const {
    for (const auto& path : files_.system_files) {
      const auto text = ReadConfigText(path);
      if (text && LocksProxyGroup(*text)) return true;
    }
    return false;
  }

  bool Write(const KeyValues& values) const {
    if (Locked()) return false;
    const auto text = ReadConfigText(files_.user_file);
    return text && WriteText(*text, SetProxyGroupKeys(*text, values));
  }

  // Replaces the file's text read as current (unless unchanged) and tells KIO.
  bool WriteText(const std::string& current, const std::string& edited) const {
    if (edited != current && !ReplaceConfigText(files_.user_file, edited)) return false;
    SendKioReparseSignal();
    return true;
  }

  KdeConfigFiles files_;
  SavedSettingsFile saved_{"kde-proxy"};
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

std::unique_ptr<DesktopProxy> CreateKdeProxy(KdeConfigFiles files) {
  return std::make_unique<KdeProxy>(std::move(files));
}

}  // namespace proxy
