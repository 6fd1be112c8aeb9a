// The plug-in object: owns the desktop and both channels, and hands their
// calls on.
#include "wayglass_plugin_private.h"

#include "desktop_method_call.h"
#include "settings_value.h"

G_DECLARE_FINAL_TYPE(WayglassPlugin, wayglass_plugin, WAYGLASS, PLUGIN, GObject)

struct _WayglassPlugin {
  GObject parent_instance;
  proxy::DesktopProxy* desktop;
  FlMethodChannel* methods;
  FlEventChannel* changes;
  bool watching;
};

G_DEFINE_TYPE(WayglassPlugin, wayglass_plugin, G_TYPE_OBJECT)

namespace {

void StopWatching(WayglassPlugin* self) {
  if (self->watching && self->desktop != nullptr) self->desktop->Unwatch();
  self->watching = false;
}

void OnMethodCall(FlMethodChannel*, FlMethodCall* method_call, gpointer user_data) {
  proxy::HandleDesktopMethodCall(WAYGLASS_PLUGIN(user_data)->desktop, method_call);
}

// Every change as one event: QueryProxy's map, "own" null.
void SendChange(WayglassPlugin* self, const proxy::DesktopProxySettings& settings) {
  g_autoptr(FlValue) event = proxy::DesktopSettingsValue(settings, std::nullopt);
  fl_event_channel_send(self->changes, event, nullptr, nullptr);
}

// A second listen only replaces the watch's callback, as DesktopProxy allows.
FlMethodErrorResponse* OnListen(FlEventChannel*, FlValue*, gpointer user_data) {
  auto* self = WAYGLASS_PLUGIN(user_data);
  if (self->desktop == nullptr) return nullptr;
  // The plug-in ends the watch before it goes, so the pointer outlives it.
  self->desktop->Watch(
      [self](const proxy::DesktopProxySettings& settings) { SendChange(self, settings); });
  self->watching = true;
  return nullptr;
}

FlMethodErrorResponse* OnCancel(FlEventChannel*, FlValue*, gpointer user_data) {
  StopWatching(WAYGLASS_PLUGIN(user_data));
  return nullptr;
}

}  // namespace

static void wayglass_plugin_dispose(GObject* object) {
  WayglassPlugin* self = WAYGLASS_PLUGIN(object);
  // Leaves the desktop's proxy as it is: the setting outlives the app by design.
  StopWatching(self);
  delete self->desktop;
  self->desktop = nullptr;
  g_clear_object(&self->methods);
  g_clear_object(&self->changes);
  G_OBJECT_CLASS(wayglass_plugin_parent_class)->dispose(object);
}

static void wayglass_plugin_class_init(WayglassPluginClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = wayglass_plugin_dispose;
}

static void wayglass_plugin_init(WayglassPlugin*) {}

namespace proxy {

void RegisterWayglassPlugin(FlPluginRegistrar* registrar, DesktopProxyFactory factory) {
  g_autoptr(WayglassPlugin) plugin =
      WAYGLASS_PLUGIN(g_object_new(wayglass_plugin_get_type(), nullptr));
  plugin->desktop = factory != nullptr ? factory().release() : nullptr;
  FlBinaryMessenger* messenger = fl_plugin_registrar_get_messenger(registrar);
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  plugin->methods = fl_method_channel_new(messenger, "proxy", FL_METHOD_CODEC(codec));
  plugin->changes = fl_event_channel_new(messenger, "proxy/changes", FL_METHOD_CODEC(codec));
  // Each handler holds a reference: the engine drops them at shutdown, and the
  // last one disposes the plug-in.
  fl_method_channel_set_method_call_handler(plugin->methods, OnMethodCall, g_object_ref(plugin),
                                            g_object_unref);
  fl_event_channel_set_stream_handlers(plugin->changes, OnListen, OnCancel, g_object_ref(plugin),
                                       g_object_unref);
}

}  // namespace proxy
