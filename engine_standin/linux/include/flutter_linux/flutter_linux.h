#ifndef FLUTTER_STANDIN_LINUX_FLUTTER_LINUX_H_
#define FLUTTER_STANDIN_LINUX_FLUTTER_LINUX_H_

// The part of the Linux engine's client API that our plug-ins use, in one
// header as apps include it.

#include "fl_value.h"
#include "fl_binary_messenger.h"
#include "fl_method_codec.h"
#include "fl_method_channel.h"
#include "fl_event_channel.h"
#include "fl_plugin_registrar.h"

#endif
