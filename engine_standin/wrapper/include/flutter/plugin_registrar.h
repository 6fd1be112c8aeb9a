#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_H_

#include <flutter_plugin_registrar.h>

#include <map>
#include <memory>
#include <set>

#include "binary_messenger.h"

namespace flutter {

// Base of every plug-in; the registrar owns its plug-ins.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The C++ face of one engine registrar: its messenger and the plug-ins it owns.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  virtual ~PluginRegistrar();
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }
  FlutterDesktopTextureRegistrarRef texture_registrar() const { return texture_registrar_; }

  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }
  // Deletes the plug-ins now; a derived registrar calls it first in its
  // destructor, so that plug-ins can still use what it adds while they go.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  FlutterDesktopTextureRegistrarRef texture_registrar_;
  // Declared last so that plug-ins go before the messenger they may use.
  std::set<std::unique_ptr<Plugin>> plugins_;
};

// The process-wide table of registrars, keyed by the engine's handle. An entry
// is removed, and with it its plug-ins, when the engine destroys the registrar.
// Used only on the platform thread.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    auto found = registrars_.find(registrar_ref);
    if (found != registrars_.end()) return static_cast<T*>(found->second.get());
    auto registrar = std::make_unique<T>(registrar_ref);
    T* raw = registrar.get();
    registrars_[registrar_ref] = std::move(registrar);
    FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref, &OnRegistrarDestroyed);
    return raw;
  }

  // Drops every registrar without the engine's involvement (tests).
  void Reset() { registrars_.clear(); }

 private:
  PluginRegistrarManager() = default;
  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref);

  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace flutter

#endif
