#ifndef FLUTTER_STANDIN_STANDARD_METHOD_CODEC_H_
#define FLUTTER_STANDIN_STANDARD_METHOD_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encodable_value.h"
#include "method_codec.h"
#include "standard_codec_serializer.h"

namespace flutter {

// A method call is the name (a string value) followed by the arguments value.
// A success envelope is the byte 0 and the result; an error envelope is the
// byte 1, the code (string), the message (string or null) and the details.
// An empty reply means the method is not implemented.
class StandardMethodCodec : public MethodCodec<EncodableValue> {
 public:
  // One instance per serializer, alive for the whole process; null means the
  // standard serializer.
  static const StandardMethodCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  explicit StandardMethodCodec(const StandardCodecSerializer* serializer)
      : serializer_(serializer) {}

  std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCall(const uint8_t* message,
                                                               size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCall(
      const MethodCall<EncodableValue>& method_call) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelope(
      const EncodableValue* result = nullptr) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelope(
      const std::string& error_code, const std::string& error_message = "",
      const EncodableValue* error_details = nullptr) const override;
  bool DecodeAndProcessResponseEnvelope(const uint8_t* response, size_t response_size,
                                        MethodResult<EncodableValue>* result) const override;

 private:
  const StandardCodecSerializer* serializer_;
};

// The plain message codec: one value per message.
class StandardMessageCodec {
 public:
  static const StandardMessageCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  explicit StandardMessageCodec(const StandardCodecSerializer* serializer)
      : serializer_(serializer) {}
  StandardMessageCodec(const StandardMessageCodec&) = delete;
  StandardMessageCodec& operator=(const StandardMessageCodec&) = delete;

  std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const EncodableValue& message) const;
  // Null when the bytes are not exactly one well-formed value.
  std::unique_ptr<EncodableValue> DecodeMessage(const uint8_t* message, size_t message_size) const;

 private:
  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif
