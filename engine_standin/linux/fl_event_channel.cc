// An event channel: Dart's listen and cancel calls, and events sent as
// success envelopes.
#include <flutter_linux/fl_event_channel.h>

#include <string>

#include "channels_private.h"

// Turns Dart's listen and cancel calls into calls of the plug-in's two handlers, and sends events
// as success envelopes through the messenger. Creating a channel registers OnMessage under its
// name with an extra reference to the channel, which is given back when the messenger releases
// that handler. The stream handlers share one user data pointer, whose destroy notify runs when
// they are replaced or the channel closes.
struct _FlEventChannel {
  GObject parent_instance;
  FlBinaryMessenger* messenger;
  gchar* name;
  FlEventChannelHandler listen_handler;
  FlEventChannelHandler cancel_handler;
  gpointer user_data;
  GDestroyNotify destroy_notify;
};

G_DEFINE_TYPE(FlEventChannel, fl_event_channel, G_TYPE_OBJECT)

namespace {

// The fields are emptied before the notify runs, so a nested or repeated call finds nothing and
// the data is destroyed once. Closing, disposing and setting new handlers all rely on this.
void ClearHandlers(FlEventChannel* self) {
  GDestroyNotify destroy = self->destroy_notify;
  gpointer data = self->user_data;
  self->listen_handler = nullptr;
  self->cancel_handler = nullptr;
  self->user_data = nullptr;
  self->destroy_notify = nullptr;
  if (destroy != nullptr) destroy(data);
}

// As for method channels: engine shutdown drops the handlers and the
// messenger's reference.
void ChannelClosed(gpointer data) {
  auto* self = FL_EVENT_CHANNEL(data);
  // Comes before the unref, which may free the channel.
  ClearHandlers(self);
  g_object_unref(self);
}

// A handler returns null to accept and an error to refuse; the error is freed here after encoding.
// With no handler set the call succeeds, so Dart can listen before the plug-in has installed any.
fl_standin::Bytes Run(FlEventChannel* self, FlEventChannelHandler handler, FlValue* args) {
  if (handler == nullptr) return fl_standin::EncodeSuccess(nullptr);
  g_autoptr(FlMethodErrorResponse) refused = handler(self, args, self->user_data);
  if (refused != nullptr) return fl_standin::EncodeErrorResponse(refused);
  return fl_standin::EncodeSuccess(nullptr);
}

void OnMessage(const fl_standin::Bytes& message, fl_standin::ResponseSlot* slot,
               gpointer user_data) {
  auto* self = FL_EVENT_CHANNEL(user_data);
  std::string name;
  FlValue* args = nullptr;
  if (!fl_standin::DecodeMethodCall(message, &name, &args)) {
    fl_standin::Answer(slot, fl_standin::EncodeError("bad_call", "undecodable call", nullptr));
    return;
  }
  // Takes over the decoded arguments, which are released on return; handlers only borrow them and
  // need their own reference to keep them.
  g_autoptr(FlValue) owned_args = args;
  if (name == "listen") {
    fl_standin::Answer(slot, Run(self, self->listen_handler, owned_args));
  } else if (name == "cancel") {
    fl_standin::Answer(slot, Run(self, self->cancel_handler, owned_args));
  } else {
    // An empty reply is how Flutter's method channels signal that a method is not implemented.
    fl_standin::Answer(slot, fl_standin::Bytes());
  }
}

}  // namespace

static void fl_event_channel_dispose(GObject* object) {
  FlEventChannel* self = FL_EVENT_CHANNEL(object);
  ClearHandlers(self);
  // Also sets the pointer to null, which fl_event_channel_send tests to refuse events on a
  // disposed channel.
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(fl_event_channel_parent_class)->dispose(object);
}

static void fl_event_channel_finalize(GObject* object) {
  g_free(FL_EVENT_CHANNEL(object)->name);
  G_OBJECT_CLASS(fl_event_channel_parent_class)->finalize(object);
}

static void fl_event_channel_class_init(FlEventChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_event_channel_dispose;
  G_OBJECT_CLASS(klass)->finalize = fl_event_channel_finalize;
}

// Nothing to do: GObject zeroes the instance, so handlers and pointers start out null.
static void fl_event_channel_init(FlEventChannel*) {}

FlEventChannel* fl_event_channel_new(FlBinaryMessenger* messenger, const gchar* name,
                                     FlMethodCodec* codec) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger) && name != nullptr, nullptr);
  // The codec is only checked, not stored, because messages are encoded and decoded by the shared
  // standard-codec functions.
  g_return_val_if_fail(FL_IS_STANDARD_METHOD_CODEC(codec), nullptr);
  auto* self = FL_EVENT_CHANNEL(g_object_new(fl_event_channel_get_type(), nullptr));
  self->messenger = FL_BINARY_MESSENGER(g_object_ref(messenger));
  self->name = g_strdup(name);
  // The caller gets one reference and the messenger this second one, so the channel keeps
  // answering after the caller lets go. A new channel under a name already in use closes the
  // earlier one.
  fl_standin::SetHandler(messenger, name, OnMessage, g_object_ref(self), ChannelClosed);
  return self;
}

void fl_event_channel_set_stream_handlers(FlEventChannel* channel,
                                          FlEventChannelHandler listen_handler,
                                          FlEventChannelHandler cancel_handler, gpointer user_data,
                                          GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_EVENT_CHANNEL(channel));
  // The old user data is destroyed before the new values are stored, so the new data must not
  // depend on the old surviving. Passing null handlers simply removes the previous ones.
  ClearHandlers(channel);
  channel->listen_handler = listen_handler;
  channel->cancel_handler = cancel_handler;
  channel->user_data = user_data;
  channel->destroy_notify = destroy_notify;
}

gboolean fl_event_channel_send(FlEventChannel* channel, FlValue* event, GCancellable*,
                               GError** error) {
  g_return_val_if_fail(FL_IS_EVENT_CHANNEL(channel) && event != nullptr, FALSE);
  if (channel->messenger == nullptr) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_CLOSED, "the channel is closed");
    return FALSE;
  }
  // Sends whether or not Dart has listened; keeping events to the time between listen and cancel
  // is up to the plug-in.
  fl_standin::Send(channel->messenger, channel->name, fl_standin::EncodeSuccess(event));
  return TRUE;
}
