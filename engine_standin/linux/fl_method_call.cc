// One incoming call and its single answer; error responses of stream handlers.
#include <flutter_linux/fl_method_channel.h>

#include <gio/gio.h>

#include <string>

#include "channels_private.h"

// Carries one incoming call from delivery to its answer. NewMethodCall builds the object around a
// name, its arguments and a shared response slot; the respond functions encode an outcome and pass
// the bytes through Respond, where the slot decides whether an answer is still accepted. The call
// holds its own references to the slot and arguments, so a handler that keeps it can answer after
// delivery has returned. The error response type is a separate holder of code, message and
// details, which EncodeErrorResponse turns into the same encoding as a call's error answer.
struct _FlMethodCall {
  GObject parent_instance;
  gchar* name;
  FlValue* args;
  fl_standin::ResponseSlot* slot;
};

G_DEFINE_TYPE(FlMethodCall, fl_method_call, G_TYPE_OBJECT)

static void fl_method_call_finalize(GObject* object) {
  FlMethodCall* self = FL_METHOD_CALL(object);
  g_free(self->name);
  // Needs no null check because NewMethodCall fills in args; fl_value_unref rejects null with a
  // critical log.
  fl_value_unref(self->args);
  fl_standin::UnrefSlot(self->slot);
  G_OBJECT_CLASS(fl_method_call_parent_class)->finalize(object);
}

static void fl_method_call_class_init(FlMethodCallClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = fl_method_call_finalize;
}

static void fl_method_call_init(FlMethodCall*) {}

namespace {

// The slot, not the call, remembers whether an answer was given. The first answer returns TRUE; a
// later one leaves FALSE and an error naming the method. A null error pointer is fine, since
// g_set_error then does nothing.
gboolean Respond(FlMethodCall* call, fl_standin::Bytes bytes, GError** error) {
  if (fl_standin::Answer(call->slot, std::move(bytes))) return TRUE;
  g_set_error(error, G_IO_ERROR, G_IO_ERROR_FAILED, "the call to %s was answered before",
              call->name);
  return FALSE;
}

}  // namespace

const gchar* fl_method_call_get_name(FlMethodCall* method_call) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(method_call), nullptr);
  return method_call->name;
}

FlValue* fl_method_call_get_args(FlMethodCall* method_call) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(method_call), nullptr);
  return method_call->args;
}

gboolean fl_method_call_respond_success(FlMethodCall* method_call, FlValue* result,
                                        GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(method_call), FALSE);
  return Respond(method_call, fl_standin::EncodeSuccess(result), error);
}

gboolean fl_method_call_respond_error(FlMethodCall* method_call, const gchar* code,
                                      const gchar* message, FlValue* details, GError** error) {
  // A failed check here returns FALSE without setting error and leaves the slot unanswered, so the
  // call can still be answered afterwards.
  g_return_val_if_fail(FL_IS_METHOD_CALL(method_call) && code != nullptr, FALSE);
  return Respond(method_call, fl_standin::EncodeError(code, message, details), error);
}

gboolean fl_method_call_respond_not_implemented(FlMethodCall* method_call, GError** error) {
  g_return_val_if_fail(FL_IS_METHOD_CALL(method_call), FALSE);
  // Empty bytes, with no envelope, mark the method as not implemented. This still uses up the
  // call's one answer.
  return Respond(method_call, fl_standin::Bytes(), error);
}

struct _FlMethodErrorResponse {
  GObject parent_instance;
  gchar* code;
  gchar* message;
  FlValue* details;
};

G_DEFINE_TYPE(FlMethodErrorResponse, fl_method_error_response, G_TYPE_OBJECT)

static void fl_method_error_response_finalize(GObject* object) {
  FlMethodErrorResponse* self = FL_METHOD_ERROR_RESPONSE(object);
  g_free(self->code);
  g_free(self->message);
  // Guarded, unlike args in a call, because details are optional.
  if (self->details != nullptr) fl_value_unref(self->details);
  G_OBJECT_CLASS(fl_method_error_response_parent_class)->finalize(object);
}

static void fl_method_error_response_class_init(FlMethodErrorResponseClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = fl_method_error_response_finalize;
}

static void fl_method_error_response_init(FlMethodErrorResponse*) {}

FlMethodErrorResponse* fl_method_error_response_new(const gchar* code, const gchar* message,
                                                    FlValue* details) {
  g_return_val_if_fail(code != nullptr, nullptr);
  auto* self = FL_METHOD_ERROR_RESPONSE(g_object_new(fl_method_error_response_get_type(), nullptr));
  self->code = g_strdup(code);
  // g_strdup returns null for null, so a response may go without a message.
  self->message = g_strdup(message);
  self->details = details != nullptr ? fl_value_ref(details) : nullptr;
  return self;
}

namespace fl_standin {

// The caller owns the returned reference. The name is copied because the channel passes a pointer
// into a local string; args must not be null, as fl_value_ref refuses it.
FlMethodCall* NewMethodCall(const char* name, FlValue* args, ResponseSlot* slot) {
  auto* call = FL_METHOD_CALL(g_object_new(fl_method_call_get_type(), nullptr));
  call->name = g_strdup(name);
  call->args = fl_value_ref(args);
  call->slot = RefSlot(slot);
  return call;
}

Bytes EncodeErrorResponse(FlMethodErrorResponse* response) {
  return EncodeError(response->code, response->message, response->details);
}

}  // namespace fl_standin
