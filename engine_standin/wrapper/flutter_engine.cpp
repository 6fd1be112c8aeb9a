// The app's engine over the stand-in engine's C interface.
#include "flutter/flutter_engine.h"

#include <flutter_standin_testing.h>

namespace flutter {

FlutterEngine::FlutterEngine() : engine_(FlutterStandinCreateEngine()) {}

#if defined(_WIN32)
FlutterEngine::FlutterEngine(HWND window) : engine_(FlutterStandinCreateEngineWithView(window)) {}
#endif

FlutterEngine::~FlutterEngine() { FlutterStandinDestroyEngine(engine_); }

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  // The engine gets a plain C string, so a name with an embedded null character is cut there. The
  // pointer holds only while plugin_name lives and is unchanged.
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

}  // namespace flutter
