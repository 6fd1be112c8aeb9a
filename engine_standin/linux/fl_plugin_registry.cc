// The headless engine's registry and the registrars it hands to plug-ins.
#include <flutter_linux/fl_plugin_registrar.h>
#include <flutter_linux_standin_testing.h>

#include "messenger_private.h"

// Models an engine as a registry that owns a messenger and hands registrars to plug-ins.
// fl_standin_registry_new creates the messenger, and each registrar made from that registry takes
// its own reference to the same one, so channels built through different registrars meet there.
// Disposing the registry shuts the messenger down, though a registrar still held keeps the
// messenger object alive.
struct _FlPluginRegistrar {
  GObject parent_instance;
  FlBinaryMessenger* messenger;
};

G_DEFINE_TYPE(FlPluginRegistrar, fl_plugin_registrar, G_TYPE_OBJECT)

static void fl_plugin_registrar_dispose(GObject* object) {
  g_clear_object(&FL_PLUGIN_REGISTRAR(object)->messenger);
  G_OBJECT_CLASS(fl_plugin_registrar_parent_class)->dispose(object);
}

static void fl_plugin_registrar_class_init(FlPluginRegistrarClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_plugin_registrar_dispose;
}

static void fl_plugin_registrar_init(FlPluginRegistrar*) {}

FlBinaryMessenger* fl_plugin_registrar_get_messenger(FlPluginRegistrar* registrar) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRAR(registrar), nullptr);
  return registrar->messenger;
}

struct _FlPluginRegistry {
  GObject parent_instance;
  FlBinaryMessenger* messenger;
};

G_DEFINE_TYPE(FlPluginRegistry, fl_plugin_registry, G_TYPE_OBJECT)

static void fl_plugin_registry_dispose(GObject* object) {
  FlPluginRegistry* self = FL_PLUGIN_REGISTRY(object);
  // Shutdown must come before the reference is dropped: channels hold the messenger and it holds
  // them, so releasing it alone would leave that cycle standing. The null check covers a repeated
  // dispose.
  if (self->messenger != nullptr) fl_standin::Shutdown(self->messenger);
  g_clear_object(&self->messenger);
  G_OBJECT_CLASS(fl_plugin_registry_parent_class)->dispose(object);
}

static void fl_plugin_registry_class_init(FlPluginRegistryClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = fl_plugin_registry_dispose;
}

static void fl_plugin_registry_init(FlPluginRegistry*) {}

FlPluginRegistrar* fl_plugin_registry_get_registrar_for_plugin(FlPluginRegistry* registry,
                                                               const gchar* name) {
  // The name is only checked, not stored; asking twice with the same name gives two separate
  // registrars.
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRY(registry) && name != nullptr, nullptr);
  auto* registrar = FL_PLUGIN_REGISTRAR(g_object_new(fl_plugin_registrar_get_type(), nullptr));
  registrar->messenger = FL_BINARY_MESSENGER(g_object_ref(registry->messenger));
  return registrar;
}

FlPluginRegistry* fl_standin_registry_new(void) {
  auto* registry = FL_PLUGIN_REGISTRY(g_object_new(fl_plugin_registry_get_type(), nullptr));
  // The registry adopts this reference and gives it up in dispose.
  registry->messenger = fl_standin::NewMessenger();
  return registry;
}

FlBinaryMessenger* fl_standin_registry_get_messenger(FlPluginRegistry* registry) {
  g_return_val_if_fail(FL_IS_PLUGIN_REGISTRY(registry), nullptr);
  return registry->messenger;
}
