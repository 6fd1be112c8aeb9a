#ifndef FLUTTER_STANDIN_FLUTTER_WINDOWS_H_
#define FLUTTER_STANDIN_FLUTTER_WINDOWS_H_

#include <stdbool.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// One running engine; its registrars, one per plug-in name, share its messenger.
typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;

// The registrar for the named plug-in, created on first use; the engine owns it.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name);

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);

// Null when the engine runs without a view (headless).
FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);

#if defined(_WIN32)
// The view's window.
FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Called with every message of the app's top-level window, on the platform
// thread, before the window handles it. Returning true (with *result) ends
// the message there.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam, void* user_data, LRESULT* result);

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data);

// Removes every registration of the delegate made through this registrar.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate);
#endif

#if defined(__cplusplus)
}
#endif

#endif
