#ifndef FLUTTER_STANDIN_STANDARD_CODEC_SERIALIZER_H_
#define FLUTTER_STANDIN_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>
#include <optional>

#include "byte_streams.h"
#include "encodable_value.h"

namespace flutter {

// The standard message codec's value encoding: one type byte, then the payload.
// Sizes take one byte below 254, 254 and two bytes up to 0xFFFF, otherwise 255
// and four bytes; all little-endian. Typed lists of 4- and 8-byte numbers and
// doubles are aligned to their element size from the message start.
class StandardCodecSerializer {
 public:
  StandardCodecSerializer() = default;
  virtual ~StandardCodecSerializer() = default;
  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  static const StandardCodecSerializer& GetInstance();

  // Empty when the bytes are not a well-formed value (unknown type, short data,
  // nesting deeper than the reader allows).
  std::optional<EncodableValue> ReadValue(ByteStreamReader* stream) const;
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 private:
  std::optional<EncodableValue> ReadValueAtDepth(ByteStreamReader* stream, int depth) const;
};

}  // namespace flutter

#endif
