#ifndef WAYGLASS_WAYGLASS_PLUGIN_H_
#define WAYGLASS_WAYGLASS_PLUGIN_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

#include "proxy_changes.h"
#include "saved_settings_store.h"
#include "system_proxy_api.h"
#include "watch_api.h"

namespace proxy {

// Answers the methods of the "proxy" channel and feeds "proxy/changes". The
// registrar owns the one instance and deletes it when the engine lets go
// (engine shutdown, on the platform thread); that stops a running watcher and
// destroys the plug-in's message-only window. Needs no view.
class Wayglass : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  explicit Wayglass(flutter::PluginRegistrarWindows* registrar);
  ~Wayglass() override;
  Wayglass(const Wayglass&) = delete;
  Wayglass& operator=(const Wayglass&) = delete;

  // Answers the call exactly once, with the real Windows settings.
  void DispatchMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                          std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

  ProxyChanges& changes() { return changes_; }

 private:
  WindowsSystemProxyApi proxy_api_;
  RegistrySavedSettings saved_;
  WindowsWatchApi watch_api_;
  ProxyChanges changes_;
};

}  // namespace proxy

#endif
