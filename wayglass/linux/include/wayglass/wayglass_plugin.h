#ifndef WAYGLASS_LINUX_WAYGLASS_PLUGIN_H_
#define WAYGLASS_LINUX_WAYGLASS_PLUGIN_H_

// What an app's generated registrant calls: registers the "proxy" and
// "proxy/changes" channels on the registrar's messenger.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define FLUTTER_PLUGIN_EXPORT
#endif

FLUTTER_PLUGIN_EXPORT void wayglass_plugin_register_with_registrar(FlPluginRegistrar* registrar);

G_END_DECLS

#endif
