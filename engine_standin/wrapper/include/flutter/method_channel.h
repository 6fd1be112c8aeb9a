#ifndef FLUTTER_STANDIN_METHOD_CHANNEL_H_
#define FLUTTER_STANDIN_METHOD_CHANNEL_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "binary_messenger.h"
#include "engine_method_result.h"
#include "method_call.h"
#include "method_codec.h"
#include "method_result.h"

namespace flutter {

template <typename T>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

// A named channel of method calls. The handler is registered with the
// messenger and outlives this object; it stays until replaced or until the
// messenger goes away.
template <typename T>
class MethodChannel {
 public:
  MethodChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  void SetMethodCallHandler(MethodCallHandler<T> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    const MethodCodec<T>* codec = codec_;
    messenger_->SetMessageHandler(
        name_, [call_handler = std::move(handler), codec](const uint8_t* message,
                                                          size_t message_size, BinaryReply reply) {
          auto call = codec->DecodeMethodCall(message, message_size);
          if (!call) {
            // Undecodable: answered as not implemented rather than left hanging.
            reply(nullptr, 0);
            return;
          }
          call_handler(*call, std::make_unique<EngineMethodResult<T>>(std::move(reply), codec));
        });
  }

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif
