#ifndef FLUTTER_STANDIN_LINUX_CHANNELS_PRIVATE_H_
#define FLUTTER_STANDIN_LINUX_CHANNELS_PRIVATE_H_

// What the channels share: making a call that answers into a delivery's
// slot, and the parts of an error response.

#include <flutter_linux/fl_method_channel.h>

#include "messenger_private.h"

namespace fl_standin {

// Takes its own references to args and slot.
FlMethodCall* NewMethodCall(const char* name, FlValue* args, ResponseSlot* slot);
Bytes EncodeErrorResponse(FlMethodErrorResponse* response);

}  // namespace fl_standin

#endif
