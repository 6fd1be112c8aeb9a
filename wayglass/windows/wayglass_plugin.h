#ifndef WAYGLASS_WAYGLASS_PLUGIN_H_
#define WAYGLASS_WAYGLASS_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

namespace proxy {

// Answers "StartProxy" and "StopProxy" on the "proxy" channel. Stateless: the
// registrar owns the one instance and deletes it when the engine lets go.
class Wayglass : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  Wayglass() = default;
  ~Wayglass() override;
  Wayglass(const Wayglass&) = delete;
  Wayglass& operator=(const Wayglass&) = delete;

  // Answers the call exactly once, with the real Windows settings.
  void DispatchMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                          std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);
};

}  // namespace proxy

#endif
