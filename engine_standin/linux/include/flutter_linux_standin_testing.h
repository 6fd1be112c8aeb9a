#ifndef FLUTTER_LINUX_STANDIN_TESTING_H_
#define FLUTTER_LINUX_STANDIN_TESTING_H_

// Entry points only the stand-in has: they play the engine's part (an engine,
// a message from Dart, what plug-ins send to Dart, shutdown) for tests and
// the command-line host, and the standard codec's bytes.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

// A headless engine: its registry and messenger. Unreffing the registry is
// engine shutdown: every channel handler is dropped (their destroy notifies
// run), then the messenger goes.
FL_STANDIN_EXPORT FlPluginRegistry* fl_standin_registry_new(void);
FL_STANDIN_EXPORT FlBinaryMessenger* fl_standin_registry_get_messenger(FlPluginRegistry* registry);

// Delivers one message from Dart on the calling thread. Returns -1 when no
// handler is set on the channel, otherwise the number of times the handler
// answered before returning (a second answer is refused, but counted, so that
// tests see it); when at least 1, *response receives the first (transfer
// full; an empty GBytes for "not implemented").
FL_STANDIN_EXPORT int fl_standin_messenger_deliver(FlBinaryMessenger* messenger,
                                                   const gchar* channel, GBytes* message,
                                                   GBytes** response);

// Takes the messages plug-ins sent to Dart on the channel since the last call,
// oldest first (a GPtrArray of GBytes, transfer full).
FL_STANDIN_EXPORT GPtrArray* fl_standin_messenger_take_sent(FlBinaryMessenger* messenger,
                                                            const gchar* channel);

// The standard codec's bytes for a value, a method call and a success
// envelope, and back; decoding gives NULL for malformed bytes.
FL_STANDIN_EXPORT GBytes* fl_standin_encode_value(FlValue* value);
FL_STANDIN_EXPORT FlValue* fl_standin_decode_value(GBytes* message);
FL_STANDIN_EXPORT GBytes* fl_standin_encode_method_call(const gchar* name, FlValue* args);
FL_STANDIN_EXPORT GBytes* fl_standin_encode_success_envelope(FlValue* result);

G_END_DECLS

#endif
