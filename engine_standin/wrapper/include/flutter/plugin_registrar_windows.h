#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>

#include "plugin_registrar.h"

namespace flutter {

// The registrar of the Windows embedding: adds the view, when the engine has one.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar)
      : PluginRegistrar(core_registrar), view_(FlutterDesktopPluginRegistrarGetView(core_registrar)) {}

  // Null for an engine without a view.
  FlutterDesktopViewRef GetView() const { return view_; }

 private:
  FlutterDesktopViewRef view_;
};

}  // namespace flutter

#endif
