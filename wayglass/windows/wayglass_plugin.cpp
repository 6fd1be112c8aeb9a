// Registration of the "proxy" channel and the hand-over of its calls.
#include "wayglass_plugin.h"

#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <memory>
#include <utility>

#include "proxy_method_call.h"
#include "system_proxy_api.h"

namespace proxy {

void Wayglass::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  auto channel = std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
      registrar->messenger(), "proxy", &flutter::StandardMethodCodec::GetInstance());
  auto plugin = std::make_unique<Wayglass>();
  // The registrar owns both the plug-in and the handler, so the pointer cannot dangle.
  Wayglass* instance = plugin.get();
  channel->SetMethodCallHandler([instance](const auto& call, auto result) {
    instance->DispatchMethodCall(call, std::move(result));
  });
  registrar->AddPlugin(std::move(plugin));
}

// Leaves the system proxy as it is: the setting outlives the app by design.
Wayglass::~Wayglass() {}

void Wayglass::DispatchMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& method_call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  WindowsSystemProxyApi api;
  HandleProxyMethodCall(api, method_call, std::move(result));
}

}  // namespace proxy
