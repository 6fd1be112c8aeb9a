#ifndef WAYGLASS_LINUX_DESKTOP_PROXY_H_
#define WAYGLASS_LINUX_DESKTOP_PROXY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace proxy {

// The user's proxy as the Linux desktop keeps it (GNOME's settings, KDE's
// kioslaverc), in the shape the "proxy" channel answers on every platform.
// Text is UTF-8.
struct DesktopProxySettings {
  bool enabled = false;                // a manual proxy is in use
  std::string server;                  // "127.0.0.1:7890"; empty when none is stored
  std::vector<std::string> bypass;     // in the desktop's own form, in order
  std::optional<std::string> pac_url;  // only while an auto-config URL is in use
  bool auto_detect = false;            // GNOME's mode "auto" with no URL; KDE's type 3

  bool operator==(const DesktopProxySettings&) const = default;
};

// What the plug-in class calls; the backends (GNOME, KDE, or both, chosen by
// the desktop) implement it. Used on the platform thread (the GLib main
// context) only. Every call reads what it needs and keeps nothing but the
// watch.
class DesktopProxy {
 public:
  virtual ~DesktopProxy() = default;

  // Points the desktop's proxy at 127.0.0.1:port except for the bypass
  // entries (the Windows forms, translated), after saving the settings it
  // replaces when they are not ours (a record that is kept while ours are in
  // place). True only when every key reads back as written; false, with
  // nothing changed, when anything could not be set (no schema, no session
  // store, a lock, a failed write, the record not stored).
  virtual bool StartProxy(int32_t port, const std::vector<std::string>& bypass) = 0;
  // Switches to direct when port <= 0 or the proxy set is ours. True when switched.
  virtual bool StopProxy(int32_t port) = 0;
  // As StopProxy, but puts the saved settings back instead and deletes the
  // record; false, with nothing changed, when there is none or it cannot be read.
  virtual bool RestoreProxy(int32_t port) = 0;
  // Whether a record of the user's own settings is kept (readable or not).
  virtual bool HasSavedSettings() = 0;
  // The settings, or empty when none can be read.
  virtual std::optional<DesktopProxySettings> QueryProxy() = 0;
  // Whether the proxy in use names 127.0.0.1:port or localhost:port; true for port <= 0.
  virtual bool IsOwnProxy(int32_t port) = 0;
  // Points the desktop at the auto-config script at url (already checked).
  virtual bool StartPac(const std::string& url) = 0;
  // Switches to direct only when the auto-config URL in use equals url.
  virtual bool StopPac(const std::string& url) = 0;

  // Calls on_change on the platform thread with the new settings whenever
  // they differ from the last ones passed (coalesced: one write of several
  // keys gives one call). One watch at a time; a second Watch replaces the
  // callback. Unwatch stops watching.
  virtual void Watch(std::function<void(const DesktopProxySettings&)> on_change) = 0;
  virtual void Unwatch() = 0;
};

// The backend for the desktop the app runs on (XDG_CURRENT_DESKTOP): GNOME's
// settings; on KDE both KDE's file and GNOME's settings. Never null: with
// neither available, every call answers false or empty.
std::unique_ptr<DesktopProxy> CreateDesktopProxy();

}  // namespace proxy

#endif
