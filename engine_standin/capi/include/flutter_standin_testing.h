#ifndef FLUTTER_STANDIN_TESTING_H_
#define FLUTTER_STANDIN_TESTING_H_

// Entry points that only the stand-in engine has: they play the engine's part
// (creating an engine or a registrar, delivering a message from Dart, showing
// what plug-ins send to Dart, the top-level window's messages, shutting down)
// for tests, the command-line host and the test app.

#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"
#include "flutter_windows.h"

#if defined(__cplusplus)
extern "C" {
#endif

// A headless engine. Destroying it runs every registrar's destruction
// handler, then frees the registrars and the engine.
FLUTTER_EXPORT FlutterDesktopEngineRef FlutterStandinCreateEngine(void);
FLUTTER_EXPORT void FlutterStandinDestroyEngine(FlutterDesktopEngineRef engine);

// A headless engine with one registrar, for a single plug-in; destroying the
// registrar destroys that engine.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrar(void);
FLUTTER_EXPORT void FlutterStandinDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar);

FLUTTER_EXPORT FlutterDesktopEngineRef
FlutterStandinRegistrarGetEngine(FlutterDesktopPluginRegistrarRef registrar);

// Delivers one message on the calling thread, as the platform thread would.
// Returns -1 when no callback is set for the channel, otherwise the number of
// responses the handler sent before returning. When it is at least 1, *reply
// receives a copy of the first response (free it with FlutterStandinFreeReply;
// null for an empty response).
FLUTTER_EXPORT int FlutterStandinDeliverMessage(FlutterDesktopPluginRegistrarRef registrar,
                                                const char* channel, const uint8_t* message,
                                                size_t message_size, uint8_t** reply,
                                                size_t* reply_size);
FLUTTER_EXPORT int FlutterStandinEngineDeliverMessage(FlutterDesktopEngineRef engine,
                                                      const char* channel, const uint8_t* message,
                                                      size_t message_size, uint8_t** reply,
                                                      size_t* reply_size);

FLUTTER_EXPORT void FlutterStandinFreeReply(uint8_t* reply);

// Called for every message a plug-in sends to Dart, on the sending thread,
// with that thread's identifier (GetCurrentThreadId on Windows). A null
// callback stops it.
typedef void (*FlutterStandinSentMessageCallback)(const char* channel, const uint8_t* message,
                                                  size_t message_size, uint64_t thread,
                                                  void* user_data);
FLUTTER_EXPORT void FlutterStandinSetSentMessageCallback(FlutterDesktopEngineRef engine,
                                                         FlutterStandinSentMessageCallback callback,
                                                         void* user_data);

// The identifier the sent-message callback reports for the calling thread.
FLUTTER_EXPORT uint64_t FlutterStandinCurrentThread(void);

#if defined(_WIN32)
// An engine whose view is the given window: the app's top-level window, which
// passes each of its messages to FlutterStandinHandleTopLevelWindowMessage.
FLUTTER_EXPORT FlutterDesktopEngineRef FlutterStandinCreateEngineWithView(HWND window);
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrarWithView(HWND window);

// Offers one message of the top-level window to the delegates of every
// registrar, in registration order; the first that handles it ends it.
FLUTTER_EXPORT bool FlutterStandinHandleTopLevelWindowMessage(FlutterDesktopEngineRef engine,
                                                              HWND window, UINT message,
                                                              WPARAM wparam, LPARAM lparam,
                                                              LRESULT* result);

// A message-only window (never shown, needs no display, its own top-level
// window) playing the app's top-level window: each of its messages goes to
// FlutterStandinHandleTopLevelWindowMessage of the engine attached to it, and
// to DefWindowProcW when none handles it. Null when it cannot be created.
FLUTTER_EXPORT HWND FlutterStandinCreateTopLevelWindow(void);
// Attaches an engine to such a window, or detaches it (null).
FLUTTER_EXPORT void FlutterStandinAttachEngineToWindow(HWND window, FlutterDesktopEngineRef engine);
#endif

#if defined(__cplusplus)
}
#endif

#endif
