/*
 * Lets one method call be answered at most once. Each public answer method first claims the turn
 * through TakeTurn and only then forwards to its protected virtual counterpart, where a subclass
 * does the sending.
 */
#ifndef FLUTTER_STANDIN_METHOD_RESULT_H_
#define FLUTTER_STANDIN_METHOD_RESULT_H_

#include <string>

namespace flutter {

// The answer to one method call. Only the first answer counts; later ones are dropped.
template <typename T>
class MethodResult {
 public:
  MethodResult() = default;
  virtual ~MethodResult() = default;
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  void Success(const T& result) {
    if (TakeTurn()) SuccessInternal(&result);
  }
  void Success() {
    if (TakeTurn()) SuccessInternal(nullptr);
  }
  void Error(const std::string& error_code, const std::string& error_message = "",
             const T& error_details = T()) {
    if (TakeTurn()) ErrorInternal(error_code, error_message, &error_details);
  }
  // Details may be null here, meaning none; the overload above passes a default-constructed T when
  // they are left out.
  void Error(const std::string& error_code, const std::string& error_message,
             const T* error_details) {
    if (TakeTurn()) ErrorInternal(error_code, error_message, error_details);
  }
  void NotImplemented() {
    if (TakeTurn()) NotImplementedInternal();
  }

 protected:
  bool answered() const { return answered_; }

  virtual void SuccessInternal(const T* result) = 0;
  virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                             const T* error_details) = 0;
  virtual void NotImplementedInternal() = 0;

 private:
  // The flag is set before the virtual call runs, so an answer made from inside that call is
  // dropped too.
  bool TakeTurn() {
    if (answered_) return false;
    answered_ = true;
    return true;
  }

  bool answered_ = false;
};

}  // namespace flutter

#endif
