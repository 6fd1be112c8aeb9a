/*
 * Carries events to Dart over a binary messenger. SetStreamHandler registers a callback that
 * decodes each incoming call, passes it to the stream handler and replies with an envelope. A
 * "listen" also gives the handler a new Sink, which later sends events under the same channel
 * name. Callback and sinks keep plain pointers to the messenger and the codec, so both must
 * outlive them.
 */
#ifndef FLUTTER_STANDIN_EVENT_CHANNEL_H_
#define FLUTTER_STANDIN_EVENT_CHANNEL_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binary_messenger.h"
#include "event_sink.h"
#include "event_stream_handler.h"
#include "method_codec.h"

namespace flutter {

// A named channel of events to Dart. Dart sends the method calls "listen" and
// "cancel"; each event goes out as a success envelope, an error as an error
// envelope, the end of the stream as an empty message. Like a method
// channel's handler, the stream handler is registered with the messenger and
// outlives this object.
template <typename T>
class EventChannel {
 public:
  EventChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
      : messenger_(messenger), name_(name), codec_(codec) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  void SetStreamHandler(std::unique_ptr<StreamHandler<T>> handler) const {
    if (!handler) {
      messenger_->SetMessageHandler(name_, nullptr);
      return;
    }
    // A std::function must be copyable, and a lambda holding a unique_ptr is not; shared ownership
    // lets every copy of the callback use one handler.
    std::shared_ptr<StreamHandler<T>> shared = std::move(handler);
    // Copied into locals so that the lambda does not capture this, which may be gone when a
    // message arrives.
    BinaryMessenger* messenger = messenger_;
    const std::string name = name_;
    const MethodCodec<T>* codec = codec_;
    messenger_->SetMessageHandler(name, [shared, messenger, name, codec](const uint8_t* message,
                                                                         size_t message_size,
                                                                         BinaryReply reply) {
      auto call = codec->DecodeMethodCall(message, message_size);
      if (!call) {
        reply(nullptr, 0);
        return;
      }
      std::unique_ptr<StreamHandlerError<T>> error;
      if (call->method_name() == "listen") {
        // Each "listen" builds a fresh sink, even with no "cancel" in between, so a handler can
        // get two in a row.
        error = shared->OnListen(call->arguments(), std::make_unique<Sink>(messenger, name, codec));
      } else if (call->method_name() == "cancel") {
        error = shared->OnCancel(call->arguments());
      } else {
        reply(nullptr, 0);
        return;
      }
      // A null error means success, answered with an envelope that has no result.
      const auto answer = error
                              ? codec->EncodeErrorEnvelope(error->error_code, error->error_message,
                                                           error->error_details.get())
                              : codec->EncodeSuccessEnvelope();
      reply(answer->data(), answer->size());
    });
  }

 private:
  class Sink : public EventSink<T> {
   public:
    Sink(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
        : messenger_(messenger), name_(name), codec_(codec) {}

   protected:
    void SuccessInternal(const T* event) override { Send(*codec_->EncodeSuccessEnvelope(event)); }
    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
      Send(*codec_->EncodeErrorEnvelope(error_code, error_message, error_details));
    }
    // Null with size 0 bypasses the codec, which keeps the end of the stream apart from Success()
    // without an event, still sent as an envelope.
    void EndOfStreamInternal() override { messenger_->Send(name_, nullptr, 0); }

   private:
    void Send(const std::vector<uint8_t>& bytes) {
      messenger_->Send(name_, bytes.data(), bytes.size());
    }
    BinaryMessenger* messenger_;
    std::string name_;
    const MethodCodec<T>* codec_;
  };

  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec<T>* codec_;
};

}  // namespace flutter

#endif
