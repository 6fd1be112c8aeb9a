#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRY_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRY_H_

#include <flutter_plugin_registrar.h>

#include <string>

namespace flutter {

// What an app's generated plug-in registrant is written against: one
// registrar per plug-in name.
class PluginRegistry {
 public:
  PluginRegistry() = default;
  virtual ~PluginRegistry() = default;
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The registrar for the named plug-in, created on first use; owned by the engine.
  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& plugin_name) = 0;
};

}  // namespace flutter

#endif
