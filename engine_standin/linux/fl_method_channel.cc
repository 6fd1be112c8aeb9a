// A method channel: decodes each delivered call and hands it to the handler.
#include <flutter_linux/fl_method_channel.h>

#include <string>

#include "channels_private.h"

// Connects one named channel on a messenger to a replaceable handler. Construction registers
// OnMessage and gives the messenger a reference to the channel; each message is then decoded,
// wrapped in a call object and passed to the handler, which answers through that call. Channel and
// messenger refer to each other, so a channel stays alive after its creator lets go, until the
// messenger releases it through ChannelClosed.
struct _FlMethodChannel {
  GObject parent_instance;
  FlBinaryMessenger* messenger;
  gchar* name;
  FlMethodChannelMethodCallHandler handler;
  gpointer user_data;
  GDestroyNotify destroy_notify;
};

G_DEFINE_TYPE(FlMethodChannel, fl_method_channel, G_TYPE_OBJECT)

namespace {

// Empties the fields before running the notify, so a notify that re-enters the channel finds no
// handler and the data is released once. Calling it again does nothing.
void ClearHandler(FlMethodChannel* self) {
  GDestroyNotify destroy = self->destroy_notify;
  gpointer data = self->user_data;
  self->handler = nullptr;
  self->user_data = nullptr;
  self->destroy_notify = nullptr;
  if (destroy != nullptr) destroy(data);
}

// The messenger's reference to the channel ends at engine shutdown, and with
// it the handler's user_data: that breaks the cycle plug-in -> channel ->
// handler data -> plug-in.
void ChannelClosed(gpointer data) {
  auto* self = FL_METHOD_CHANNEL(data);
  // Gives back the reference taken in fl_method_channel_new. It comes last because it may free
  // self.
  ClearHandler(self);
  g_object_unref(self);
}

void OnMessage(const fl_standin::Bytes& message, fl_standin::ResponseSlot* slot,
               gpointer user_data) {
  auto* self = FL_METHOD_CHANNEL(user_data);
  std::string name;
  FlValue* args = nullptr;
  if (!fl_standin::DecodeMethodCall(message, &name, &args)) {
    // Answers on the slot directly, since no call object exists yet.
    fl_standin::Answer(slot, fl_standin::EncodeError("bad_call", "undecodable call", nullptr));
    return;
  }
  // The decoded arguments carry a reference that is released on return; the call takes its own.
  g_autoptr(FlValue) owned_args = args;
  g_autoptr(FlMethodCall) call = fl_standin::NewMethodCall(name.c_str(), owned_args, slot);
  if (self->handler == nullptr) {
    fl_method_call_respond_not_implemented(call, nullptr);
    return;
  }
  self->handler(self, call, self->user_data);
}

}  // namespace

static void fl_method_channel_dispose(GObject* object) {
  FlMethodChannel* self = FL_METHOD_CHANNEL(object);
  ClearHandler(self);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(fl_method_channel_parent_class)->dispose(object);
}

static void fl_method_channel_finalize(GObject* object) {
  g_free(FL_METHOD_CHANNEL(object)->name);
  G_OBJECT_CLASS(fl_method_channel_parent_class)->finalize(object);
}

static void fl_method_channel_class_init(FlMethodChannelClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_method_channel_dispose;
  G_OBJECT_CLASS(klass)->finalize = fl_method_channel_finalize;
}

static void fl_method_channel_init(FlMethodChannel*) {}

FlMethodChannel* fl_method_channel_new(FlBinaryMessenger* messenger, const gchar* name,
                                       FlMethodCodec* codec) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger) && name != nullptr, nullptr);
  // The codec's type is checked but the object is not kept: messages go through the fl_standin
  // coding functions whichever instance is passed.
  g_return_val_if_fail(FL_IS_STANDARD_METHOD_CODEC(codec), nullptr);
  auto* self = FL_METHOD_CHANNEL(g_object_new(fl_method_channel_get_type(), nullptr));
  self->messenger = FL_BINARY_MESSENGER(g_object_ref(messenger));
  self->name = g_strdup(name);
  // Registered last, once the fields OnMessage and dispose rely on are in place.
  fl_standin::SetHandler(messenger, name, OnMessage, g_object_ref(self), ChannelClosed);
  return self;
}

void fl_method_channel_set_method_call_handler(FlMethodChannel* channel,
                                               FlMethodChannelMethodCallHandler handler,
                                               gpointer user_data, GDestroyNotify destroy_notify) {
  g_return_if_fail(FL_IS_METHOD_CHANNEL(channel));
  // The old notify runs before the new fields are stored, so the new user_data must not depend on
  // the old one surviving. A null handler leaves the channel registered, with decodable calls
  // answered as not implemented.
  ClearHandler(channel);
  channel->handler = handler;
  channel->user_data = user_data;
  channel->destroy_notify = destroy_notify;
}
