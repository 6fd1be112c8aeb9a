/*
 * Declares a channel type for streaming events to Dart: a plug-in creates it on a messenger under
 * a name, sets handlers for listen and cancel, and sends events through it.
 */
#ifndef FLUTTER_STANDIN_LINUX_FL_EVENT_CHANNEL_H_
#define FLUTTER_STANDIN_LINUX_FL_EVENT_CHANNEL_H_

#include <gio/gio.h>
#include <glib-object.h>

#include "fl_binary_messenger.h"
#include "fl_export.h"
#include "fl_method_channel.h"
#include "fl_method_codec.h"
#include "fl_value.h"

// Gives the functions C linkage when compiled as C++, so C and C++ plug-ins link to the same
// unmangled names.
G_BEGIN_DECLS

FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlEventChannel, fl_event_channel, FL, EVENT_CHANNEL, GObject)

    // Called for Dart's listen and cancel; NULL accepts, an error response
    // (transfer full) refuses.
    typedef FlMethodErrorResponse* (*FlEventChannelHandler)(FlEventChannel* channel, FlValue* args,
                                                            gpointer user_data);

FL_STANDIN_EXPORT FlEventChannel* fl_event_channel_new(FlBinaryMessenger* messenger,
                                                       const gchar* name, FlMethodCodec* codec);
// One user_data and one destroy_notify are shared by both handlers, so state set up on listen can
// be reached again on cancel.
FL_STANDIN_EXPORT void fl_event_channel_set_stream_handlers(FlEventChannel* channel,
                                                            FlEventChannelHandler listen_handler,
                                                            FlEventChannelHandler cancel_handler,
                                                            gpointer user_data,
                                                            GDestroyNotify destroy_notify);
FL_STANDIN_EXPORT gboolean fl_event_channel_send(FlEventChannel* channel, FlValue* event,
                                                 GCancellable* cancellable, GError** error);

G_END_DECLS

#endif
