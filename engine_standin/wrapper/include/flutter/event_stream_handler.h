#ifndef FLUTTER_STANDIN_EVENT_STREAM_HANDLER_H_
#define FLUTTER_STANDIN_EVENT_STREAM_HANDLER_H_

#include <memory>
#include <string>
#include <utility>

#include "event_sink.h"

namespace flutter {

// What a refused "listen" or "cancel" answers: the Dart side gets an error.
template <typename T>
struct StreamHandlerError {
  StreamHandlerError(const std::string& error_code, const std::string& error_message,
                     std::unique_ptr<T> error_details)
      : error_code(error_code),
        error_message(error_message),
        error_details(std::move(error_details)) {}

  const std::string error_code;
  const std::string error_message;
  const std::unique_ptr<T> error_details;
};

// The plug-in's side of an event channel: told when Dart starts and stops listening.
template <typename T>
class StreamHandler {
 public:
  StreamHandler() = default;
  virtual ~StreamHandler() = default;
  StreamHandler(const StreamHandler&) = delete;
  StreamHandler& operator=(const StreamHandler&) = delete;

  // Null for success. The sink stays valid until the matching OnCancel, or
  // until the next OnListen hands over another one.
  std::unique_ptr<StreamHandlerError<T>> OnListen(const T* arguments,
                                                  std::unique_ptr<EventSink<T>>&& events) {
    return OnListenInternal(arguments, std::move(events));
  }
  std::unique_ptr<StreamHandlerError<T>> OnCancel(const T* arguments) {
    return OnCancelInternal(arguments);
  }

 protected:
  virtual std::unique_ptr<StreamHandlerError<T>> OnListenInternal(
      const T* arguments, std::unique_ptr<EventSink<T>>&& events) = 0;
  virtual std::unique_ptr<StreamHandlerError<T>> OnCancelInternal(const T* arguments) = 0;
};

}  // namespace flutter

#endif
