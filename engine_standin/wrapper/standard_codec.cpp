// The standard message codec: values, method calls and reply envelopes.
#include <cstring>
#include <limits>
#include <type_traits>

#include "flutter/byte_streams.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

// Turns EncodableValue trees into bytes and back, and builds method calls and reply envelopes out
// of such values. The type bytes are the wire format shared by WriteValue and ReadValueAtDepth, so
// a changed number or payload layout has to change on both sides and in the peer. Decoding runs
// over one ByteStreamReader whose failed flag, once set, is not cleared here, so several reads may
// go by before one check. The codecs read their values in order from a single stream and accept a
// message only when nothing is left over.
enum class Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,  // obsolete; no sender writes it any more, so it is rejected
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Deep enough for any real payload, shallow enough that a hostile message
// cannot exhaust the stack.
constexpr int kMaxDepth = 256;

// Copies the number in the host's byte order, which gives the little-endian format on a
// little-endian host. No padding is added; callers that need alignment write it first.
template <typename N>
void WriteNumber(ByteStreamWriter* stream, N value) {
  uint8_t bytes[sizeof(N)];
  std::memcpy(bytes, &value, sizeof(N));
  stream->WriteBytes(bytes, sizeof(N));
}

template <typename N>
N ReadNumber(ByteStreamReader* stream) {
  // Zeroed because ReadBytes leaves the buffer untouched on short data: the result is then 0, and
  // only the stream's failed flag tells it from a real 0.
  uint8_t bytes[sizeof(N)] = {};
  stream->ReadBytes(bytes, sizeof(N));
  N value;
  std::memcpy(&value, bytes, sizeof(N));
  return value;
}

// For example, 253 is the single byte 253, 254 becomes 254, 254, 0, and 300 becomes 254, 44, 1,
// since 300 is 0x012C with the low byte first.
void WriteSize(ByteStreamWriter* stream, size_t size) {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream->WriteByte(254);
    WriteNumber(stream, static_cast<uint16_t>(size));
  } else {
    stream->WriteByte(255);
    WriteNumber(stream, static_cast<uint32_t>(size));
  }
}

// Gives 0 on short data with the stream failed, so callers check failed() before they use the
// size.
size_t ReadSize(ByteStreamReader* stream) {
  const uint8_t first = stream->ReadByte();
  if (first < 254) return first;
  if (first == 254) return ReadNumber<uint16_t>(stream);
  return ReadNumber<uint32_t>(stream);
}

// Reads a size and checks that at least size * unit bytes remain, so that a
// forged size cannot make the reader allocate more than the message holds.
bool ReadCheckedSize(ByteStreamReader* stream, size_t unit, size_t* size) {
  *size = ReadSize(stream);
  // Dividing the remaining bytes avoids the overflow that size * unit could have. With 5 bytes
  // left and a unit of 2, a size of 2 passes and 3 fails.
  if (stream->failed() || *size > stream->remaining() / unit) {
    stream->Fail();
    return false;
  }
  return true;
}

template <typename N>
void WriteTypedList(ByteStreamWriter* stream, Type type, const std::vector<N>& list) {
  stream->WriteByte(static_cast<uint8_t>(type));
  WriteSize(stream, list.size());
  // The padding follows the size, even for an empty list, because ReadTypedList skips it before it
  // looks at the count. An int32 list at the message start has its type at 0 and its size at 1, so
  // two bytes of padding put the first element at 4.
  if (sizeof(N) > 1) stream->WriteAlignment(sizeof(N));
  if (!list.empty()) {
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(list.data()), list.size() * sizeof(N));
  }
}

template <typename N>
std::optional<EncodableValue> ReadTypedList(ByteStreamReader* stream) {
  size_t count = ReadSize(stream);
  if (sizeof(N) > 1) stream->ReadAlignment(sizeof(N));
  // Checked after the alignment, since padding uses up bytes too, and before the vector is
  // allocated. With 10 bytes left, an int32 count of 3 is refused because 10 / 4 is 2.
  if (stream->failed() || count > stream->remaining() / sizeof(N)) return std::nullopt;
  std::vector<N> list(count);
  if (count > 0 && !stream->ReadBytes(reinterpret_cast<uint8_t*>(list.data()), count * sizeof(N))) {
    return std::nullopt;
  }
  return EncodableValue(std::move(list));
}

void WriteString(ByteStreamWriter* stream, const std::string& text) {
  stream->WriteByte(static_cast<uint8_t>(Type::kString));
  WriteSize(stream, text.size());
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

// The 0 returned at the end of the data is also the type byte of null, so a caller must ask
// failed() to tell them apart.
uint8_t ByteStreamReader::ReadByte() {
  if (position_ >= size_) {
    failed_ = true;
    return 0;
  }
  return bytes_[position_++];
}

bool ByteStreamReader::ReadBytes(uint8_t* destination, size_t length) {
  // Compared with what remains instead of adding to position_, which a huge length could overflow.
  // A failed read moves nothing and copies nothing.
  if (length > remaining()) {
    failed_ = true;
    return false;
  }
  if (length > 0) std::memcpy(destination, bytes_ + position_, length);
  position_ += length;
  return true;
}

void ByteStreamReader::ReadAlignment(size_t alignment) {
  // The outer remainder turns a full step into none: at position 5 with alignment 8 the gap is 3,
  // at position 8 it is 8 % 8 = 0. Positions count from the start of the message, as the writer's
  // padding must.
  const size_t gap = (alignment - position_ % alignment) % alignment;
  if (gap > remaining()) {
    failed_ = true;
    return;
  }
  position_ += gap;
}

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  static const StandardCodecSerializer instance;
  return instance;
}

std::optional<EncodableValue> StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  auto value = ReadValueAtDepth(stream, 0);
  // Catches a failure recorded in the stream, so a caller needs to test only the returned
  // optional.
  if (stream->failed()) return std::nullopt;
  return value;
}

std::optional<EncodableValue> StandardCodecSerializer::ReadValueAtDepth(ByteStreamReader* stream,
                                                                        int depth) const {
  // The outermost value has depth 0, so values at depth 256 are still read and those at 257 are
  // refused. The empty result travels up through each enclosing list or map.
  if (depth > kMaxDepth) return std::nullopt;
  const auto type = static_cast<Type>(stream->ReadByte());
  if (stream->failed()) return std::nullopt;
  std::optional<EncodableValue> value;
  switch (type) {
    case Type::kNull: value = EncodableValue(); break;
    case Type::kTrue: value = EncodableValue(true); break;
    case Type::kFalse: value = EncodableValue(false); break;
    // Integers are read without alignment, unlike a single double or the elements of a typed list;
    // WriteValue makes the same distinction.
    case Type::kInt32: value = EncodableValue(ReadNumber<int32_t>(stream)); break;
    case Type::kInt64: value = EncodableValue(ReadNumber<int64_t>(stream)); break;
    case Type::kFloat64:
      // A double that is the whole message has its type at 0, leaving the position at 1; 7 bytes
      // are skipped and the number starts at 8.
      stream->ReadAlignment(8);
      value = EncodableValue(ReadNumber<double>(stream));
      break;
    case Type::kString: {
      size_t size = 0;
      if (!ReadCheckedSize(stream, 1, &size)) return std::nullopt;
      std::string text(size, '\0');
      if (size > 0) stream->ReadBytes(reinterpret_cast<uint8_t*>(&text[0]), size);
      value = EncodableValue(std::move(text));
      break;
    }
    // ReadTypedList may return an empty optional without failing the stream; it is assigned to
    // value and returned as empty at the end.
    case Type::kUInt8List: value = ReadTypedList<uint8_t>(stream); break;
    case Type::kInt32List: value = ReadTypedList<int32_t>(stream); break;
    case Type::kInt64List: value = ReadTypedList<int64_t>(stream); break;
    case Type::kFloat64List: value = ReadTypedList<double>(stream); break;
    case Type::kFloat32List: value = ReadTypedList<float>(stream); break;
    case Type::kList: {
      size_t count = 0;
      // Each element takes at least its type byte, so the count cannot exceed the bytes left; this
      // bounds the reserve below.
      if (!ReadCheckedSize(stream, 1, &count)) return std::nullopt;
      EncodableList list;
      list.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        auto element = ReadValueAtDepth(stream, depth + 1);
        if (!element) return std::nullopt;
        list.push_back(std::move(*element));
      }
      value = EncodableValue(std::move(list));
      break;
    }
    case Type::kMap: {
      size_t count = 0;
      // The unit is 2 because an entry has at least a type byte for its key and one for its value.
      if (!ReadCheckedSize(stream, 2, &count)) return std::nullopt;
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        auto key = ReadValueAtDepth(stream, depth + 1);
        if (!key) return std::nullopt;
        auto entry = ReadValueAtDepth(stream, depth + 1);
        if (!entry) return std::nullopt;
        // When a key occurs twice, the later entry replaces the earlier one, so the map may end up
        // smaller than count.
        map[std::move(*key)] = std::move(*entry);
      }
      value = EncodableValue(std::move(map));
      break;
    }
    case Type::kLargeInt:
    default: stream->Fail(); return std::nullopt;
  }
  // The number and string cases above do not check their reads; a short one is turned into an
  // empty result here.
  if (stream->failed()) return std::nullopt;
  return value;
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  // The branch is picked at compile time from the type held in the variant. There is no final
  // else, so a new alternative needs its own branch here and a case in ReadValueAtDepth.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kNull));
        } else if constexpr (std::is_same_v<V, bool>) {
          stream->WriteByte(static_cast<uint8_t>(v ? Type::kTrue : Type::kFalse));
        } else if constexpr (std::is_same_v<V, int32_t>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kInt32));
          WriteNumber(stream, v);
        } else if constexpr (std::is_same_v<V, int64_t>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kInt64));
          WriteNumber(stream, v);
        } else if constexpr (std::is_same_v<V, double>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kFloat64));
          stream->WriteAlignment(8);
          WriteNumber(stream, v);
        } else if constexpr (std::is_same_v<V, std::string>) {
          WriteString(stream, v);
        } else if constexpr (std::is_same_v<V, std::vector<uint8_t>>) {
          WriteTypedList(stream, Type::kUInt8List, v);
        } else if constexpr (std::is_same_v<V, std::vector<int32_t>>) {
          WriteTypedList(stream, Type::kInt32List, v);
        } else if constexpr (std::is_same_v<V, std::vector<int64_t>>) {
          WriteTypedList(stream, Type::kInt64List, v);
        } else if constexpr (std::is_same_v<V, std::vector<double>>) {
          WriteTypedList(stream, Type::kFloat64List, v);
        } else if constexpr (std::is_same_v<V, std::vector<float>>) {
          WriteTypedList(stream, Type::kFloat32List, v);
        } else if constexpr (std::is_same_v<V, EncodableList>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kList));
          WriteSize(stream, v.size());
          // Elements go into the same stream, so their alignment still counts from the start of
          // the whole message.
          for (const auto& element : v) WriteValue(element, stream);
        } else if constexpr (std::is_same_v<V, EncodableMap>) {
          stream->WriteByte(static_cast<uint8_t>(Type::kMap));
          WriteSize(stream, v.size());
          for (const auto& [key, entry] : v) {
            WriteValue(key, stream);
            WriteValue(entry, stream);
          }
        }
      },
      value.variant());
}

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  // Only the standard serializer exists in this layer, so every caller shares it.
  (void)serializer;
  static const StandardMethodCodec instance(&StandardCodecSerializer::GetInstance());
  return instance;
}

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCall(
    const uint8_t* message, size_t message_size) const {
  // Both values share one reader: the arguments start where the name ended, and their alignment
  // counts from the start of the message, not of the arguments.
  ByteStreamReader stream(message, message_size);
  auto name = serializer_->ReadValue(&stream);
  if (!name || !std::holds_alternative<std::string>(*name)) return nullptr;
  auto arguments = serializer_->ReadValue(&stream);
  // Arguments must be present, if only as a null value, and bytes after them make the whole call
  // invalid.
  if (!arguments || stream.remaining() != 0) return nullptr;
  return std::make_unique<MethodCall<EncodableValue>>(
      std::get<std::string>(*name), std::make_unique<EncodableValue>(std::move(*arguments)));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCall(
    const MethodCall<EncodableValue>& method_call) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteStreamWriter stream(bytes.get());
  WriteString(&stream, method_call.method_name());
  // Missing arguments are written as a null value, which DecodeMethodCall requires; they come back
  // as a pointer to a null value, not as a null pointer.
  serializer_->WriteValue(method_call.arguments() ? *method_call.arguments() : EncodableValue(),
                          &stream);
  return bytes;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelope(
    const EncodableValue* result) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteStreamWriter stream(bytes.get());
  stream.WriteByte(0);
  // A missing result still writes a null value, giving the bytes 0, 0. The envelope is thus never
  // empty, which would mean not implemented.
  serializer_->WriteValue(result ? *result : EncodableValue(), &stream);
  return bytes;
}

// The code "E" with no message and no details becomes 1, 7, 1, 69, 0, 0: the error flag, a string
// of one byte, and two nulls.
std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelope(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteStreamWriter stream(bytes.get());
  stream.WriteByte(1);
  WriteString(&stream, error_code);
  // An empty message goes out as null, and decoding turns null back into an empty string.
  if (error_message.empty()) {
    serializer_->WriteValue(EncodableValue(), &stream);
  } else {
    WriteString(&stream, error_message);
  }
  serializer_->WriteValue(error_details ? *error_details : EncodableValue(), &stream);
  return bytes;
}

// Calls exactly one method of result when it returns true, and none when it returns false for a
// malformed envelope.
bool StandardMethodCodec::DecodeAndProcessResponseEnvelope(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
  if (response_size == 0) {
    result->NotImplemented();
    return true;
  }
  ByteStreamReader stream(response, response_size);
  const uint8_t flag = stream.ReadByte();
  if (flag == 0) {
    auto value = serializer_->ReadValue(&stream);
    if (!value || stream.remaining() != 0) return false;
    result->Success(*value);
    return true;
  }
  if (flag != 1) return false;
  // All three are read before any is checked: once the stream has failed, later reads come back
  // empty too, and one empty value rejects the envelope.
  auto code = serializer_->ReadValue(&stream);
  auto message = serializer_->ReadValue(&stream);
  auto details = serializer_->ReadValue(&stream);
  if (!code || !message || !details || stream.remaining() != 0) return false;
  const auto* code_text = std::get_if<std::string>(&*code);
  const auto* message_text = std::get_if<std::string>(&*message);
  // The code must be a string, while the message may be a string or null; any other type is
  // refused.
  if (code_text == nullptr || (message_text == nullptr && !message->IsNull())) return false;
  // The details pointer refers to a local value, so it is valid only during this call. Absent
  // details arrive as a pointer to a null value.
  result->Error(*code_text, message_text ? *message_text : std::string(), &*details);
  return true;
}

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  (void)serializer;
  static const StandardMessageCodec instance(&StandardCodecSerializer::GetInstance());
  return instance;
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessage(
    const EncodableValue& message) const {
  auto bytes = std::make_unique<std::vector<uint8_t>>();
  ByteStreamWriter stream(bytes.get());
  serializer_->WriteValue(message, &stream);
  return bytes;
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessage(const uint8_t* message,
                                                                    size_t message_size) const {
  // An empty message gives null, because reading the type byte already fails; an encoded null
  // value is one byte and gives a pointer to a null value.
  ByteStreamReader stream(message, message_size);
  auto value = serializer_->ReadValue(&stream);
  if (!value || stream.remaining() != 0) return nullptr;
  return std::make_unique<EncodableValue>(std::move(*value));
}

}  // namespace flutter
