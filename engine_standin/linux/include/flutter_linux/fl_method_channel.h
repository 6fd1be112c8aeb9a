#ifndef FLUTTER_STANDIN_LINUX_FL_METHOD_CHANNEL_H_
#define FLUTTER_STANDIN_LINUX_FL_METHOD_CHANNEL_H_

#include <glib-object.h>

#include "fl_binary_messenger.h"
#include "fl_export.h"
#include "fl_method_codec.h"
#include "fl_value.h"

G_BEGIN_DECLS

FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlMethodCall, fl_method_call, FL, METHOD_CALL, GObject)
FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlMethodChannel, fl_method_channel, FL, METHOD_CHANNEL,
                                       GObject)
// What a stream handler returns to refuse a listen or cancel.
FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlMethodErrorResponse, fl_method_error_response, FL,
                                       METHOD_ERROR_RESPONSE, GObject)

    // The handler borrows the call; it may keep a reference to answer later.
    typedef void (*FlMethodChannelMethodCallHandler)(FlMethodChannel* channel,
                                                     FlMethodCall* method_call, gpointer user_data);

FL_STANDIN_EXPORT FlMethodChannel* fl_method_channel_new(FlBinaryMessenger* messenger,
                                                         const gchar* name, FlMethodCodec* codec);
// Replaces the handler; the previous user_data gets its destroy_notify. The
// engine drops the handler (and its user_data) when it shuts down.
FL_STANDIN_EXPORT void fl_method_channel_set_method_call_handler(
    FlMethodChannel* channel, FlMethodChannelMethodCallHandler handler, gpointer user_data,
    GDestroyNotify destroy_notify);

FL_STANDIN_EXPORT const gchar* fl_method_call_get_name(FlMethodCall* method_call);
// Never NULL: absent arguments are a null value. Borrowed.
FL_STANDIN_EXPORT FlValue* fl_method_call_get_args(FlMethodCall* method_call);
// Each call is answered once; a second answer fails with an error.
FL_STANDIN_EXPORT gboolean fl_method_call_respond_success(FlMethodCall* method_call,
                                                          FlValue* result, GError** error);
FL_STANDIN_EXPORT gboolean fl_method_call_respond_error(FlMethodCall* method_call,
                                                        const gchar* code, const gchar* message,
                                                        FlValue* details, GError** error);
FL_STANDIN_EXPORT gboolean fl_method_call_respond_not_implemented(FlMethodCall* method_call,
                                                                  GError** error);

FL_STANDIN_EXPORT FlMethodErrorResponse* fl_method_error_response_new(const gchar* code,
                                                                      const gchar* message,
                                                                      FlValue* details);

G_END_DECLS

#endif
