#ifndef FLUTTER_STANDIN_LINUX_MESSENGER_PRIVATE_H_
#define FLUTTER_STANDIN_LINUX_MESSENGER_PRIVATE_H_

// What channels use of the messenger: one handler per channel name, answers
// collected per delivered message, and messages sent to Dart.

#include <flutter_linux/fl_binary_messenger.h>

#include "standard_codec.h"

namespace fl_standin {

// Where the answers to one delivered message go. Reference-counted, so that
// a call kept past its delivery still has somewhere to answer.
struct ResponseSlot {
  int references = 1;
  int answers = 0;
  Bytes first;
};
ResponseSlot* RefSlot(ResponseSlot* slot);
void UnrefSlot(ResponseSlot* slot);
// False when the slot was answered before.
bool Answer(ResponseSlot* slot, Bytes bytes);

using MessageHandler = void (*)(const Bytes& message, ResponseSlot* slot, gpointer user_data);

// The messenger holds user_data (destroy_notify frees it) until the handler is
// replaced or removed, or the engine shuts down. NULL handler removes.
void SetHandler(FlBinaryMessenger* messenger, const char* channel, MessageHandler handler,
                gpointer user_data, GDestroyNotify destroy_notify);
void Send(FlBinaryMessenger* messenger, const char* channel, Bytes message);
// Engine shutdown: drops every handler.
void Shutdown(FlBinaryMessenger* messenger);
FlBinaryMessenger* NewMessenger();

}  // namespace fl_standin

#endif
