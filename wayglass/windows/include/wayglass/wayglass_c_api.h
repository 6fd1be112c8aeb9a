#ifndef FLUTTER_PLUGIN_WAYGLASS_C_API_H_
#define FLUTTER_PLUGIN_WAYGLASS_C_API_H_

#include <flutter_plugin_registrar.h>

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Registers the "proxy" method channel with the engine's registrar for this plug-in.
FLUTTER_PLUGIN_EXPORT void WayglassCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif
