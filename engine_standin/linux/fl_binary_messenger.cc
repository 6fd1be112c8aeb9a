// The engine's messenger: channel handlers by name, and what went to Dart.
#include <flutter_linux/fl_binary_messenger.h>
#include <flutter_linux_standin_testing.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "messenger_private.h"

namespace {

// Stands between test code and the Linux channels: it maps channel names to handlers and records
// what was sent to Dart until a test takes it. A delivery copies the message, runs the channel's
// handler with a counted response slot and returns how many answers came in. A handler's user data
// is released through its destroy notify when the handler is replaced, removed or dropped at
// shutdown.
struct Handler {
  fl_standin::MessageHandler callback = nullptr;
  gpointer user_data = nullptr;
  GDestroyNotify destroy_notify = nullptr;
};

// Does nothing for a default Handler, which lets SetHandler call it even when the channel had
// none.
void Release(Handler& handler) {
  if (handler.destroy_notify != nullptr) handler.destroy_notify(handler.user_data);
}

}  // namespace

// The maps are held by pointer because GObject allocates the instance as raw zeroed memory and
// runs no C++ constructors. The init function creates them and finalize deletes them.
struct _FlBinaryMessenger {
  GObject parent_instance;
  std::map<std::string, Handler>* handlers;
  std::map<std::string, std::vector<fl_standin::Bytes>>* sent;
};

G_DEFINE_TYPE(FlBinaryMessenger, fl_binary_messenger, G_TYPE_OBJECT)

static void fl_binary_messenger_dispose(GObject* object) {
  // Dispose may run more than once; a repeat finds no handlers left. The maps themselves survive
  // until finalize, so destroy notifies can still call into the messenger.
  fl_standin::Shutdown(FL_BINARY_MESSENGER(object));
  G_OBJECT_CLASS(fl_binary_messenger_parent_class)->dispose(object);
}

static void fl_binary_messenger_finalize(GObject* object) {
  FlBinaryMessenger* self = FL_BINARY_MESSENGER(object);
  delete self->handlers;
  delete self->sent;
  G_OBJECT_CLASS(fl_binary_messenger_parent_class)->finalize(object);
}

static void fl_binary_messenger_class_init(FlBinaryMessengerClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_binary_messenger_dispose;
  G_OBJECT_CLASS(klass)->finalize = fl_binary_messenger_finalize;
}

static void fl_binary_messenger_init(FlBinaryMessenger* self) {
  self->handlers = new std::map<std::string, Handler>;
  self->sent = new std::map<std::string, std::vector<fl_standin::Bytes>>;
}

namespace fl_standin {

// Whoever keeps a slot beyond the current call takes a reference, so that a late answer still
// writes to live memory.
ResponseSlot* RefSlot(ResponseSlot* slot) {
  ++slot->references;
  return slot;
}

void UnrefSlot(ResponseSlot* slot) {
  if (--slot->references == 0) delete slot;
}

// Repeats are counted but their bytes are dropped: after two answers the count is 2 and the first
// one's bytes remain.
bool Answer(ResponseSlot* slot, Bytes bytes) {
  if (slot->answers++ > 0) return false;
  slot->first = std::move(bytes);
  return true;
}

void SetHandler(FlBinaryMessenger* messenger, const char* channel, MessageHandler handler,
                gpointer user_data, GDestroyNotify destroy_notify) {
  auto& handlers = *messenger->handlers;
  Handler old;
  const auto found = handlers.find(channel);
  if (found != handlers.end()) {
    old = found->second;
    handlers.erase(found);
  }
  if (handler != nullptr) handlers[channel] = Handler{handler, user_data, destroy_notify};
  // Last: the old user_data's destroy may reach back into the messenger.
  Release(old);
}

void Send(FlBinaryMessenger* messenger, const char* channel, Bytes message) {
  (*messenger->sent)[channel].push_back(std::move(message));
}

// An event channel and the messenger hold references to each other while its handler is set, so
// dropping outside references alone does not reach dispose. Releasing the handlers here breaks
// that cycle.
void Shutdown(FlBinaryMessenger* messenger) {
  // Moved out first: a destroy notify may remove or set handlers.
  std::map<std::string, Handler> handlers;
  handlers.swap(*messenger->handlers);
  for (auto& entry : handlers) Release(entry.second);
}

FlBinaryMessenger* NewMessenger() {
  return FL_BINARY_MESSENGER(g_object_new(fl_binary_messenger_get_type(), nullptr));
}

}  // namespace fl_standin

int fl_standin_messenger_deliver(FlBinaryMessenger* messenger, const gchar* channel,
                                 GBytes* message, GBytes** response) {
  g_return_val_if_fail(FL_IS_BINARY_MESSENGER(messenger), -1);
  const auto found = messenger->handlers->find(channel);
  // Returns before touching the response, so the caller should initialise it.
  if (found == messenger->handlers->end()) return -1;
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
  const fl_standin::Bytes bytes(data, data + size);
  auto* slot = new fl_standin::ResponseSlot;
  // A copy: the handler may replace itself while it runs.
  const Handler handler = found->second;
  handler.callback(bytes, slot, handler.user_data);
  // Read before the reference is dropped, since that may delete the slot. An answer given later
  // through another reference is not in this count.
  const int answers = slot->answers;
  // The caller owns the new GBytes. An empty answer yields one of size 0, not null.
  if (answers > 0 && response != nullptr) {
    *response = g_bytes_new(slot->first.data(), slot->first.size());
  }
  fl_standin::UnrefSlot(slot);
  return answers;
}

// Hands over the recorded messages in sending order and forgets them, so a second call returns an
// empty array. The array is never null and unrefs its elements when freed.
GPtrArray* fl_standin_messenger_take_sent(FlBinaryMessenger* messenger, const gchar* channel) {
  GPtrArray* messages =
      g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  const auto found = messenger->sent->find(channel);
  if (found == messenger->sent->end()) return messages;
  for (const auto& bytes : found->second) {
    g_ptr_array_add(messages, g_bytes_new(bytes.data(), bytes.size()));
  }
  messenger->sent->erase(found);
  return messages;
}
