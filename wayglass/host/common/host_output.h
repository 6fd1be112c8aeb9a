// What both platforms' wayglass_host share: the "watch" duration, the one
// output line of a reply, and the line of each change event.
#ifndef WAYGLASS_HOST_COMMON_HOST_OUTPUT_H_
#define WAYGLASS_HOST_COMMON_HOST_OUTPUT_H_

#include <flutter/encodable_value.h>
#include <flutter/method_result.h>

#include <cstdio>
#include <string>

#include "json_values.h"

namespace wayglass_host {

// 1 to 86400 seconds, written in decimal digits only.
template <class Char>
bool ParseSeconds(const std::basic_string<Char>& text, unsigned* seconds) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const Char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 86400) return false;
  *seconds = value;
  return true;
}

// Prints the decoded reply as the one output line.
class PrintingResult : public flutter::MethodResult<flutter::EncodableValue> {
 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    const std::string json = FormatJsonValue(result ? *result : flutter::EncodableValue());
    std::printf("success %s\n", json.c_str());
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const flutter::EncodableValue*) override {
    std::printf("error %s %s\n", code.c_str(), message.c_str());
  }
  void NotImplementedInternal() override { std::printf("not implemented\n"); }
};

// Prints a success envelope's event as a JSON line, at once.
class EventPrinter : public flutter::MethodResult<flutter::EncodableValue> {
 protected:
  void SuccessInternal(const flutter::EncodableValue* event) override {
    std::printf("%s\n", FormatJsonValue(event ? *event : flutter::EncodableValue()).c_str());
    std::fflush(stdout);
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const flutter::EncodableValue*) override {
    std::fprintf(stderr, "event error %s %s\n", code.c_str(), message.c_str());
  }
  void NotImplementedInternal() override {}
};

}  // namespace wayglass_host

#endif
