#ifndef FLUTTER_STANDIN_LINUX_FL_PLUGIN_REGISTRAR_H_
#define FLUTTER_STANDIN_LINUX_FL_PLUGIN_REGISTRAR_H_

#include <glib-object.h>

#include "fl_binary_messenger.h"
#include "fl_export.h"

G_BEGIN_DECLS

FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlPluginRegistrar, fl_plugin_registrar, FL, PLUGIN_REGISTRAR,
                                       GObject)
// What an app's generated registrant is given: the engine, headless here.
FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlPluginRegistry, fl_plugin_registry, FL, PLUGIN_REGISTRY,
                                       GObject)

// Borrowed: the engine's messenger.
FL_STANDIN_EXPORT FlBinaryMessenger* fl_plugin_registrar_get_messenger(
    FlPluginRegistrar* registrar);
// A new registrar for the named plug-in (transfer full).
FL_STANDIN_EXPORT FlPluginRegistrar* fl_plugin_registry_get_registrar_for_plugin(
    FlPluginRegistry* registry, const gchar* name);

G_END_DECLS

#endif
