#ifndef FLUTTER_STANDIN_FLUTTER_ENGINE_H_
#define FLUTTER_STANDIN_FLUTTER_ENGINE_H_

#include <flutter_windows.h>

#include <string>

#include "binary_messenger.h"
#include "plugin_registry.h"

namespace flutter {

// The app's engine: runs from construction to destruction, hands out one
// registrar per plug-in and shuts them all down when it goes.
class FlutterEngine : public PluginRegistry {
 public:
  // A headless engine.
  FlutterEngine();
#if defined(_WIN32)
  // An engine whose view is the given top-level window.
  explicit FlutterEngine(HWND window);
#endif
  ~FlutterEngine() override;

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // The engine's C handle, for the stand-in's own entry points (delivering a
  // message from Dart, window messages).
  FlutterDesktopEngineRef engine() const { return engine_; }

 private:
  FlutterDesktopEngineRef engine_;
};

}  // namespace flutter

#endif
