// wayglass_linux_test_app: what an app's runner does with its plug-ins (an
// engine, the generated fl_register_plugins), then one QueryProxy as Dart
// would send it. Exit 0 when it was answered once with a success envelope.
#include <flutter_linux_standin_testing.h>

#include <cstdio>

#include "generated_plugin_registrant.h"

int main() {
  g_autoptr(FlPluginRegistry) registry = fl_standin_registry_new();
  fl_register_plugins(registry);
  g_autoptr(GBytes) call = fl_standin_encode_method_call("QueryProxy", nullptr);
  GBytes* response = nullptr;
  const int answers = fl_standin_messenger_deliver(fl_standin_registry_get_messenger(registry),
                                                   "proxy", call, &response);
  g_autoptr(GBytes) answer = response;
  gsize size = 0;
  const auto* data =
      answer ? static_cast<const uint8_t*>(g_bytes_get_data(answer, &size)) : nullptr;
  const bool ok = answers == 1 && size > 0 && data[0] == 0;
  std::printf("QueryProxy: %s\n", ok ? "answered" : "not answered");
  return ok ? 0 : 1;
}
