#ifndef FLUTTER_STANDIN_METHOD_CODEC_H_
#define FLUTTER_STANDIN_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "method_call.h"
#include "method_result.h"

namespace flutter {

// Turns method calls and their answers into bytes and back.
// Decoding failures are null results or false, never exceptions.
template <typename T>
class MethodCodec {
 public:
  MethodCodec() = default;
  virtual ~MethodCodec() = default;
  MethodCodec(const MethodCodec&) = delete;
  MethodCodec& operator=(const MethodCodec&) = delete;

  virtual std::unique_ptr<MethodCall<T>> DecodeMethodCall(const uint8_t* message,
                                                          size_t message_size) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> EncodeMethodCall(
      const MethodCall<T>& method_call) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelope(
      const T* result = nullptr) const = 0;
  virtual std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelope(
      const std::string& error_code, const std::string& error_message = "",
      const T* error_details = nullptr) const = 0;
  // Hands a reply to result: success, error, or not implemented for an empty reply.
  // False when the reply is malformed (result is then not answered).
  virtual bool DecodeAndProcessResponseEnvelope(const uint8_t* response, size_t response_size,
                                                MethodResult<T>* result) const = 0;
};

}  // namespace flutter

#endif
