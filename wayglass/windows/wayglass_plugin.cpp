// Registration of the "proxy" and "proxy/changes" channels and the hand-over of their calls.
#include "wayglass_plugin.h"

#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <memory>
#include <utility>

#include "proxy_method_call.h"

namespace proxy {

using flutter::EncodableValue;

void Wayglass::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  const auto* codec = &flutter::StandardMethodCodec::GetInstance();
  auto channel = std::make_unique<flutter::MethodChannel<EncodableValue>>(registrar->messenger(),
                                                                          "proxy", codec);
  auto events = std::make_unique<flutter::EventChannel<EncodableValue>>(registrar->messenger(),
                                                                        "proxy/changes", codec);
  auto plugin = std::make_unique<Wayglass>(registrar);
  // The registrar owns the plug-in and both handlers, so the pointer cannot dangle.
  Wayglass* instance = plugin.get();
  channel->SetMethodCallHandler([instance](const auto& call, auto result) {
    instance->DispatchMethodCall(call, std::move(result));
  });
  events->SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<EncodableValue>>(
      [instance](const EncodableValue*, std::unique_ptr<flutter::EventSink<EncodableValue>>&& sink)
          -> std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> {
        instance->changes().Listen(std::move(sink));
        return nullptr;
      },
      [instance](
          const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<EncodableValue>> {
        instance->changes().Cancel();
        return nullptr;
      }));
  registrar->AddPlugin(std::move(plugin));
}

Wayglass::Wayglass(flutter::PluginRegistrarWindows*) : changes_(watch_api_, proxy_api_) {}

// Leaves the system proxy as it is: the setting outlives the app by design.
Wayglass::~Wayglass() {}

void Wayglass::DispatchMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& method_call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  HandleProxyMethodCall(proxy_api_, saved_, method_call, std::move(result));
}

}  // namespace proxy
