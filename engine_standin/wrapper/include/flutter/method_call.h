#ifndef FLUTTER_STANDIN_METHOD_CALL_H_
#define FLUTTER_STANDIN_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

namespace flutter {

// A decoded method call: its name and its optional arguments.
template <typename T>
class MethodCall {
 public:
  MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
      : method_name_(method_name), arguments_(std::move(arguments)) {}

  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  const std::string& method_name() const { return method_name_; }
  // Null when the call carried no arguments at all.
  const T* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<T> arguments_;
};

}  // namespace flutter

#endif
