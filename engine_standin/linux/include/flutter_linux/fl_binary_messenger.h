#ifndef FLUTTER_STANDIN_LINUX_FL_BINARY_MESSENGER_H_
#define FLUTTER_STANDIN_LINUX_FL_BINARY_MESSENGER_H_

#include <glib-object.h>

#include "fl_export.h"

G_BEGIN_DECLS

// The engine's messenger: one per engine, shared by every registrar.
FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlBinaryMessenger, fl_binary_messenger, FL, BINARY_MESSENGER,
                                       GObject)

    G_END_DECLS

#endif
