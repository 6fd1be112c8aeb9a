/*
 * Adapts two callables to the StreamHandler interface, so that a plug-in can serve an event
 * channel without a subclass of its own. OnListen and OnCancel of the base class reach them
 * through the overrides, which pass back the callable's error, or null for success.
 */
#ifndef FLUTTER_STANDIN_EVENT_STREAM_HANDLER_FUNCTIONS_H_
#define FLUTTER_STANDIN_EVENT_STREAM_HANDLER_FUNCTIONS_H_

#include <functional>
#include <memory>
#include <utility>

#include "event_sink.h"
#include "event_stream_handler.h"

namespace flutter {

template <typename T>
using StreamHandlerListen = std::function<std::unique_ptr<StreamHandlerError<T>>(
    const T* arguments, std::unique_ptr<EventSink<T>>&& events)>;
template <typename T>
using StreamHandlerCancel =
    std::function<std::unique_ptr<StreamHandlerError<T>>(const T* arguments)>;

// A stream handler made of two callables; an empty one succeeds doing nothing.
template <typename T>
class StreamHandlerFunctions : public StreamHandler<T> {
 public:
  StreamHandlerFunctions(StreamHandlerListen<T> on_listen, StreamHandlerCancel<T> on_cancel)
      : on_listen_(std::move(on_listen)), on_cancel_(std::move(on_cancel)) {}

 protected:
  std::unique_ptr<StreamHandlerError<T>> OnListenInternal(
      const T* arguments, std::unique_ptr<EventSink<T>>&& events) override {
    // With no callable, events is not moved from, so the sink stays with the caller; EventChannel
    // passes a temporary, which then dies right after the call.
    return on_listen_ ? on_listen_(arguments, std::move(events)) : nullptr;
  }
  std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) override {
    return on_cancel_ ? on_cancel_(arguments) : nullptr;
  }

 private:
  StreamHandlerListen<T> on_listen_;
  StreamHandlerCancel<T> on_cancel_;
};

}  // namespace flutter

#endif
