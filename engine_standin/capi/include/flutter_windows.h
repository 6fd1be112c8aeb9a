#ifndef FLUTTER_STANDIN_FLUTTER_WINDOWS_H_
#define FLUTTER_STANDIN_FLUTTER_WINDOWS_H_

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopView* FlutterDesktopViewRef;

// Null when the engine runs without a view, as the stand-in always does.
FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
