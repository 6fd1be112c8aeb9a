// The Linux host's engine side: the stand-in's registry, the Windows
// stand-in's codec for the bytes (the same bytes, a test checks), and a GLib
// main loop playing the platform thread.
#include "plugin_call.h"

#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <flutter_linux_standin_testing.h>

#include <cstdio>
#include <memory>

#include "../common/host_output.h"
#include "../common/json_values.h"

namespace wayglass_host {
namespace {

GBytes* ToGBytes(const std::vector<uint8_t>& bytes) {
  return g_bytes_new(bytes.data(), bytes.size());
}

std::vector<uint8_t> FromGBytes(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return std::vector<uint8_t>(data, data + size);
}

int Deliver(FlPluginRegistry* registry, const char* channel, const std::string& method,
            const flutter::EncodableValue& arguments, std::vector<uint8_t>* reply) {
  const flutter::MethodCall<flutter::EncodableValue> call(
      method, std::make_unique<flutter::EncodableValue>(arguments));
  g_autoptr(GBytes) message =
      ToGBytes(*flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call));
  GBytes* response = nullptr;
  const int answers = fl_standin_messenger_deliver(fl_standin_registry_get_messenger(registry),
                                                   channel, message, &response);
  if (response != nullptr) {
    if (reply != nullptr) *reply = FromGBytes(response);
    g_bytes_unref(response);
  }
  return answers;
}

// Prints what the plug-in sent since the last look; every 50 ms while watching.
gboolean PrintEvents(gpointer user_data) {
  auto* registry = static_cast<FlPluginRegistry*>(user_data);
  g_autoptr(GPtrArray) sent =
      fl_standin_messenger_take_sent(fl_standin_registry_get_messenger(registry), "proxy/changes");
  for (guint i = 0; i < sent->len; ++i) {
    const auto bytes = FromGBytes(static_cast<GBytes*>(g_ptr_array_index(sent, i)));
    EventPrinter printer;
    flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
        bytes.data(), bytes.size(), &printer);
  }
  return G_SOURCE_CONTINUE;
}

gboolean QuitLoop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

std::vector<uint8_t> CallLinuxPlugin(LinuxRegisterFunction register_plugin,
                                     const std::string& method,
                                     const flutter::EncodableValue& arguments, bool* answered) {
  g_autoptr(FlPluginRegistry) registry = fl_standin_registry_new();
  {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "WayglassPlugin");
    register_plugin(registrar);
  }
  std::vector<uint8_t> reply;
  *answered = Deliver(registry, "proxy", method, arguments, &reply) >= 1;
  return reply;
}

int WatchLinuxProxyChanges(LinuxRegisterFunction register_plugin, unsigned seconds) {
  g_autoptr(FlPluginRegistry) registry = fl_standin_registry_new();
  {
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "WayglassPlugin");
    register_plugin(registrar);
  }
  if (Deliver(registry, "proxy/changes", "listen", flutter::EncodableValue(), nullptr) != 1) {
    std::fprintf(stderr, "listen was not answered\n");
    return 4;
  }
  std::fprintf(stderr, "watching\n");
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  const guint printer = g_timeout_add(50, PrintEvents, registry);
  g_timeout_add_seconds(seconds, QuitLoop, loop);
  g_main_loop_run(loop);
  g_source_remove(printer);
  PrintEvents(registry);
  Deliver(registry, "proxy/changes", "cancel", flutter::EncodableValue(), nullptr);
  return 0;
}

}  // namespace wayglass_host
