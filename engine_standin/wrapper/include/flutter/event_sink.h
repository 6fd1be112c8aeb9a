#ifndef FLUTTER_STANDIN_EVENT_SINK_H_
#define FLUTTER_STANDIN_EVENT_SINK_H_

#include <string>

namespace flutter {

// Where a stream handler sends its events, while the Dart side listens. On
// the platform thread only, as every message to the engine.
template <typename T>
class EventSink {
 public:
  EventSink() = default;
  virtual ~EventSink() = default;
  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  void Success(const T& event) { SuccessInternal(&event); }
  void Success() { SuccessInternal(nullptr); }
  void Error(const std::string& error_code, const std::string& error_message = "",
             const T& error_details = T()) {
    ErrorInternal(error_code, error_message, &error_details);
  }
  void EndOfStream() { EndOfStreamInternal(); }

 protected:
  virtual void SuccessInternal(const T* event) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void EndOfStreamInternal() = 0;
};

}  // namespace flutter

#endif
