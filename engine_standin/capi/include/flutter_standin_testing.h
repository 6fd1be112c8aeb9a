#ifndef FLUTTER_STANDIN_TESTING_H_
#define FLUTTER_STANDIN_TESTING_H_

// Entry points that only the stand-in engine has: they play the engine's part
// (creating a registrar, delivering a message from Dart, shutting down) for
// tests and for the command-line host.

#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrar(void);

// Runs the destruction handler, removes every channel callback and frees the registrar.
FLUTTER_EXPORT void FlutterStandinDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// Delivers one message on the calling thread, as the platform thread would.
// Returns -1 when no callback is set for the channel, otherwise the number of
// responses the handler sent before returning. When it is at least 1, *reply
// receives a copy of the first response (free it with FlutterStandinFreeReply;
// null for an empty response).
FLUTTER_EXPORT int FlutterStandinDeliverMessage(FlutterDesktopPluginRegistrarRef registrar,
                                               const char* channel, const uint8_t* message,
                                               size_t message_size, uint8_t** reply,
                                               size_t* reply_size);

FLUTTER_EXPORT void FlutterStandinFreeReply(uint8_t* reply);

#if defined(__cplusplus)
}
#endif

#endif
